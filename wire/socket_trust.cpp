#include "wire/socket_trust.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wire/socket_path.h"

namespace wire {

std::string folder_of(const std::string &socketPath) {
    const auto slash = socketPath.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : socketPath.substr(0, slash);
}

std::string socket_folder_problem(const std::string &socketPath) {
    const std::string folder = folder_of(socketPath);
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        return errno == ENOENT ? std::string{}
                               : "cannot examine folder " + folder + ": " + std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return "folder " + folder + " is a link, not a directory";
    }
    if (!S_ISDIR(st.st_mode)) {
        return "folder " + folder + " is not a directory";
    }
    if (st.st_uid != geteuid()) {
        return "folder " + folder + " belongs to another user (uid " + std::to_string(st.st_uid) +
               ")";
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "folder " + folder + " is open to others (chmod 700 it, or choose another)";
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
               std::to_string(peer.pid) + ")";
    }
    return {};
}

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
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval tv = to_timeval(sendTimeout);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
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

}  // namespace wire
