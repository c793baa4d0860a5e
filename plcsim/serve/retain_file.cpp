/*
 * Reads and replaces a small text file so that a crash leaves either the old text or the new one
 * under its name. Writing goes through a temporary file beside the target: fill it, flush it,
 * rename it over the target, then flush the folder. Failures come back as text built from errno.
 */
#include "plcsim/serve/retain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plcsim/plc/descriptor.h"

namespace plcsim {

namespace {

std::string error_text() { return std::strerror(errno); }

// Gives the folder whose entry the rename changes: "a" gives ".", "/a" gives "/", "/x/a" gives
// "/x".
std::string folder_of(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// write may take only part of the text, so what it took is cut off the front and the rest is tried
// again.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Parsed<std::optional<std::string>> read_retain_file(const std::string &path) {
    using Result = Parsed<std::optional<std::string>>;
    // Not through a link: the file is replaced by a rename, which would
    // put a file in the link's place, and what was read would not be what
    // is written.
    const Descriptor file(
        open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        // A missing file is a success with no text, which callers can tell from an empty file,
        // whose result holds an empty string.
        if (errno == ENOENT) {
            return Result(std::nullopt);
        }
        if (errno == ELOOP) {
            return Result::failure("it is a symbolic link; give the file it points to");
        }
        return Result::failure("cannot read it: " + error_text());
    }
    struct stat st {};
    if (fstat(file.get(), &st) != 0) {
        return Result::failure("cannot read it: " + error_text());
    }
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; it is
    // then refused here, before any read.
    if (!S_ISREG(st.st_mode)) {
        return Result::failure("it is no regular file");
    }
    std::string text;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = read(file.get(), chunk, sizeof chunk);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Result::failure("cannot read it: " + error_text());
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return Result(std::optional<std::string>(std::move(text)));
}

// Returns an empty string on success, otherwise the reason.
std::string write_retain_file(const std::string &path, std::string_view text) {
    const std::string temporary = path + ".tmp";
    // What a router killed while writing left behind; a link there is
    // removed, never followed.
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        return "cannot remove " + temporary + ": " + error_text();
    }
    // O_EXCL makes the open fail if the name has been taken again since the unlink, and 0600 keeps
    // the file to its owner.
    const Descriptor file(
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        return "cannot make " + temporary + ": " + error_text();
    }
    // The flush must precede the rename, or a crash could leave the final name on a file whose
    // data never reached the disk.
    if (!write_all(file.get(), text) || fsync(file.get()) != 0) {
        // Built before the unlink, which may overwrite errno.
        std::string why = "cannot write " + temporary + ": " + error_text();
        unlink(temporary.c_str());
        return why;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        std::string why = "cannot rename " + temporary + " to " + path + ": " + error_text();
        unlink(temporary.c_str());
        return why;
    }
    // The rename is itself a change to the folder, so it lasts through a power loss only once the
    // folder is flushed. A failure here is reported although path already holds the new text.
    const std::string folder = folder_of(path);
    const Descriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || fsync(dir.get()) != 0) {
        return "cannot flush the folder " + folder + ": " + error_text();
    }
    return "";
}

}  // namespace plcsim
