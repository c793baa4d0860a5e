/*
 * Decides whether a client may talk to the router behind a socket path, and opens the connection
 * when it may. The socket's folder is examined before connecting and the process at the other end
 * after, both against the effective user id. Each check returns its objection as text, with an
 * empty string for none. The connecting function keeps such an objection apart from a plain errno,
 * and the last function turns either into one line for the user.
 */
#include "wire/socket_trust.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wire/socket_path.h"

namespace wire {

// "router.sock" gives "." and "/run/x/router.sock" gives "/run/x"; "/router.sock" needs its own
// case, as cutting at position 0 would leave an empty name.
std::string folder_of(const std::string &socketPath) {
    const auto slash = socketPath.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : socketPath.substr(0, slash);
}

namespace {

// The prefix is made to end in a slash, so that "/tmp" matches "/tmp/a" but neither "/tmpx" nor
// "/tmp" itself. An unset, relative or bare "/" folder matches nothing.
bool strictly_below(const std::string &path, const char *folder) {
    if (folder == nullptr || folder[0] != '/' || folder[1] == '\0') {
        return false;
    }
    std::string prefix = folder;
    if (prefix.back() != '/') {
        prefix += '/';
    }
    return path.size() > prefix.size() && path.starts_with(prefix);
}

// Whether to advise closing the folder with chmod 700: only for a folder
// of the user's own that nobody else may need as it is. A shared folder
// (sticky, as /tmp) never; for root, whose folders the system's are too
// (/, /etc), only one below its home or below /tmp.
bool safe_to_close(const std::string &folder, const struct stat &st) {
    if (st.st_uid != geteuid() || (st.st_mode & S_ISVTX) != 0) {
        return false;
    }
    if (geteuid() != 0) {
        return true;
    }
    // The comparison below is of text alone, so links and ".." must be resolved first; realpath
    // allocates the result, which is freed once copied.
    char *resolved = realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) {
        return false;
    }
    const std::string real = resolved;
    std::free(resolved);
    return strictly_below(real, std::getenv("HOME")) ||  // NOLINT(concurrency-mt-unsafe)
           strictly_below(real, "/tmp");
}

}  // namespace

std::string socket_folder_problem(const std::string &socketPath) {
    const std::string folder = folder_of(socketPath);
    struct stat st {};
    // lstat, unlike stat, does not follow a link in the last place, which the link test below
    // relies on. A missing folder is no objection: connecting then fails with ENOENT, reported as
    // no router running.
    if (lstat(folder.c_str(), &st) != 0) {
        return errno == ENOENT ? std::string{}
                               : "cannot examine folder " + folder + " (" + std::strerror(errno) +
                                     "): " + CHOOSE_OWN_FOLDER;
    }
    if (S_ISLNK(st.st_mode)) {
        return "folder " + folder + " is a link, not a directory: " + CHOOSE_OWN_FOLDER;
    }
    if (!S_ISDIR(st.st_mode)) {
        return folder + " is not a directory: " + CHOOSE_OWN_FOLDER;
    }
    if (st.st_uid != geteuid()) {
        return "folder " + folder + " belongs to another user (uid " + std::to_string(st.st_uid) +
               "): " + CHOOSE_OWN_FOLDER;
    }
    // Any single bit for group or others is enough: mode 0750 leaves 0050 here and is refused.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "folder " + folder +
               " is open to others: " + (safe_to_close(folder, st) ? "chmod 700 it, or " : "") +
               CHOOSE_OWN_FOLDER;
    }
    return {};
}

std::string peer_problem(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return std::string("cannot tell who is at the other end: ") + std::strerror(errno);
    }
    if (peer.uid != geteuid()) {
        return "the other end runs as another user (uid " + std::to_string(peer.uid) + ", pid " +
               std::to_string(peer.pid) + "): " + CHOOSE_OWN_FOLDER;
    }
    return {};
}

// 1500 ms becomes 1 s and 500000 us.
timeval to_timeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

TrustedConnection connect_trusted(const std::string &socketPath,
                                  std::chrono::milliseconds sendTimeout) {
    TrustedConnection result;
    result.distrust = socket_folder_problem(socketPath);
    if (!result.distrust.empty()) {
        return result;
    }
    sockaddr_un addr{};
    if (!unix_address(socketPath, addr)) {
        result.error = ENAMETOOLONG;
        return result;
    }
    // A zero SO_SNDTIMEO means waiting without limit, so a zero timeout is met with a non-blocking
    // socket instead.
    const bool atOnce = sendTimeout.count() == 0;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (atOnce ? SOCK_NONBLOCK : 0), 0);
    const timeval tv = to_timeval(sendTimeout);
    // The send timeout also bounds a blocking connect on a Unix socket, so it has to be set before
    // it.
    if (fd < 0 || (!atOnce && setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) ||
        connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        // Saved before close, which may overwrite errno.
        result.error = errno;
        if (fd >= 0) {
            close(fd);
        }
        return result;
    }
    result.distrust = peer_problem(fd);
    if (!result.distrust.empty()) {
        close(fd);
        return result;
    }
    result.fd = fd;
    return result;
}

// Meant for a failed connection; distrust is looked at first, since error is not set on that path.
std::string connection_problem(const std::string &socketPath, const TrustedConnection &connection) {
    if (!connection.distrust.empty()) {
        return "not trusting the router at " + socketPath + ": " + connection.distrust;
    }
    const int error = connection.error;
    if (error == ENAMETOOLONG) {
        return path_too_long(socketPath);
    }
    const std::string why = std::string(" (") + std::strerror(error) + ")";
    if (error == ENOENT || error == ECONNREFUSED) {
        return "no router running at " + socketPath + why + ": start one with plcsim serve";
    }
    if (error == EACCES || error == EPERM) {
        return "permission denied at " + socketPath + why + ": " + CHOOSE_OWN_FOLDER;
    }
    return "cannot connect to the router at " + socketPath + why;
}

}  // namespace wire
