#include "plcsim/serve/socket_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "plcsim/serve/router_log.h"
#include "plcsim/serve/socket_folder.h"
#include "wire/socket_path.h"

namespace plcsim {

namespace {

// Which router serves at a socket is decided by an exclusive flock on a
// lock file beside it, held for the router's whole life: the kernel drops
// it when the router ends however it ends, so a lock that can be taken
// means no router is left, and of two routers starting at once only one
// can take it. Probing the socket instead would race and could block.
std::string lock_path_of(const std::string &socketPath) { return socketPath + ".lock"; }

// Who holds the lock, by the pid it wrote into it, and what to do.
std::string holder_of(int lockFd, const std::string &socketPath) {
    char text[32] = {};
    const ssize_t n = pread(lockFd, text, sizeof text - 1, 0);
    std::string pid = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "";
    pid = pid.substr(0, pid.find('\n'));
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
        return "another router is already serving at " + socketPath +
               ": stop it first, or use that one";
    }
    return "another router (pid " + pid + ") is already serving at " + socketPath +
           ": stop it first (kill " + pid + "), or use that one";
}

// The descriptor that holds the lock for this router's life; -1 with the
// reason in problem when another router holds it or it cannot be had.
int take_socket_lock(const std::string &socketPath, std::string &problem) {
    const std::string lockPath = lock_path_of(socketPath);
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        problem = "cannot open lock file " + lockPath + ": " + std::strerror(errno);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        problem = errno == EWOULDBLOCK ? holder_of(fd, socketPath)
                                       : "cannot lock " + lockPath + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        problem = "cannot write lock file " + lockPath + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// With the lock held, a socket file at the path is one a router left
// when it died: it is taken over. Anything that is not a socket is not.
std::string clear_stale_socket(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return {};
    }
    if (!S_ISSOCK(st.st_mode)) {
        return path + " exists and is not a socket: choose another socket path";
    }
    if (unlink(path.c_str()) != 0) {
        return "cannot remove the stale socket " + path + ": " + std::strerror(errno);
    }
    return {};
}

std::optional<FileIdentity> identity_of(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace

void remove_own_socket(const std::string &path, const FileIdentity &own) {
    const auto now = identity_of(path);
    if (now && now->device == own.device && now->inode == own.inode) {
        unlink(path.c_str());
    }
}

int listen_at(const std::string &path, FileIdentity &bound) {
    sockaddr_un addr{};
    if (!wire::unix_address(path, addr)) {
        log_line(wire::path_too_long(path));
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The socket is created owner-only; the chmod makes it so whatever the umask.
    const mode_t oldMask = umask(S_IRWXG | S_IRWXO);
    const bool isBound =
        fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    umask(oldMask);
    const auto identity = isBound ? identity_of(path) : std::nullopt;
    if (!identity || chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || listen(fd, SOMAXCONN) != 0) {
        log_line("cannot listen at " + path + ": " + std::strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    bound = *identity;
    return fd;
}

int claim_socket(const std::string &path) {
    // A path too long is refused before its folder is made.
    sockaddr_un addr{};
    std::string problem =
        wire::unix_address(path, addr) ? prepare_socket_folder(path) : wire::path_too_long(path);
    int lockFd = -1;
    if (problem.empty()) {
        lockFd = take_socket_lock(path, problem);
    }
    if (problem.empty()) {
        problem = clear_stale_socket(path);
    }
    if (!problem.empty()) {
        log_line(problem);
        if (lockFd >= 0) {
            close(lockFd);
        }
        return -1;
    }
    return lockFd;
}

}  // namespace plcsim
