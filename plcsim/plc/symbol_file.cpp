/*
 * Reads a symbol file whole into a string, refusing what is not a regular file or exceeds the size
 * limit. The path is opened first, and kind and size are asked of the descriptor, so the answers
 * concern the very file that is then read. Reading goes on to the end of the file whatever size
 * was reported.
 */
#include "plcsim/plc/symbol_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "plcsim/plc/descriptor.h"

namespace plcsim {

namespace {

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO (named pipe)";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "no regular file";
}

std::string limit() {
    // The shift by 20 divides by 1048576, giving "268435456 bytes (256 MiB)".
    return std::to_string(MAX_SYMBOL_FILE_SIZE) + " bytes (" +
           std::to_string(MAX_SYMBOL_FILE_SIZE >> 20U) + " MiB)";
}

std::string too_large(const std::string &path, std::uintmax_t size) {
    return "the symbol file " + path + " has " + std::to_string(size) + " bytes, more than the " +
           limit() + " a symbol file may have";
}

}  // namespace

Parsed<std::string> read_symbol_file(const std::string &path) {
    using Result = Parsed<std::string>;
    const std::string cannot = "cannot read the symbol file " + path + ": ";
    // Opened without waiting: a FIFO with no writer, or a device that
    // waits for a line, must not hold serve before it can be refused.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        return Result::failure(cannot + std::strerror(errno));
    }
    struct stat st {};
    if (fstat(file.get(), &st) != 0) {
        return Result::failure(cannot + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return Result::failure(cannot + "it is " + kind_of(st.st_mode) + ", not a regular file");
    }
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > MAX_SYMBOL_FILE_SIZE) {
        return Result::failure(too_large(path, static_cast<std::uintmax_t>(st.st_size)));
    }
    // The size is checked again while reading, for a file that grows
    // meanwhile: one byte past the limit is enough to know.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    // Counts the bytes filled so far. The buffer has one byte more than the reported size, so a
    // file of 100 bytes that stays as it is leaves room for the read that returns 0, and no
    // enlarging is needed.
    std::size_t have = 0;
    for (;;) {
        if (have == text.size()) {
            // A full buffer of this size holds one byte past the limit, which proves the file too
            // large.
            if (text.size() > MAX_SYMBOL_FILE_SIZE) {
                return Result::failure("the symbol file " + path + " grew past the " + limit() +
                                       " a symbol file may have while it was read");
            }
            // The buffer starts at 1 byte or more, so doubling always enlarges it.
            text.resize(std::min(text.size() * 2, MAX_SYMBOL_FILE_SIZE + 1));
        }
        const ssize_t n = read(file.get(), text.data() + have, text.size() - have);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            // A signal interrupted the read before any byte came; have is unchanged and the same
            // read is tried again.
            if (errno == EINTR) {
                continue;
            }
            return Result::failure(cannot + std::strerror(errno));
        }
        have += static_cast<std::size_t>(n);
    }
    // Cuts off the unused NUL bytes, also when the file shrank after its size was taken.
    text.resize(have);
    return text;
}

}  // namespace plcsim
