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
#include "wire/socket_trust.h"

namespace plcsim {

namespace {

// Which router serves at a socket is decided by an exclusive flock on a
// lock file beside it, held for the router's whole life: the kernel drops
// it when the router ends however it ends, so a lock that can be taken
// means no router is left, and of two routers starting at once only one
// can take it. Only a lock file that someone removed (a cleaner of /tmp)
// leaves a router unseen by it; the router that takes the new lock
// therefore also asks the socket whether anyone listens there before it
// takes it over.
std::string lock_path_of(const std::string &socketPath) { return socketPath + ".lock"; }

// Why the router cannot serve at a path, in one line; empty when it can.
struct Refusal {
    Refusal(std::string why = {}, bool served = false)  // NOLINT(google-explicit-constructor)
        : line(std::move(why)), anotherRouterServes(served) {}
    bool empty() const { return line.empty(); }
    std::string line;
    bool anotherRouterServes = false;  // rather than a path or a folder that will not do
};

// A socket path must name a file in its folder: "DIR/" (or "DIR/.") names
// the folder, and its lock file would be DIR/.lock.
std::string file_name_problem(const std::string &socketPath) {
    const auto slash = socketPath.find_last_of('/');
    const std::string name = slash == std::string::npos ? socketPath : socketPath.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        const std::string folder = wire::folder_of(socketPath + "x");
        return "the socket path " + socketPath +
               " names a folder, not a socket in it: add the socket's name, as in " +
               (folder == "/" ? "" : folder) + "/router.sock";
    }
    return {};
}

// The router already serving at path (by its pid, when known), and what to
// do; why says what is odd about it, if anything.
Refusal already_serving(const std::string &path, const std::string &pid, const std::string &why) {
    const std::string who = pid.empty() ? "another router" : "another router (pid " + pid + ")";
    const std::string stop = pid.empty() ? "stop it first" : "stop it first (kill " + pid + ")";
    return {who + " is already serving at " + path + why + ": " + stop + ", or use that one", true};
}

// Who holds the lock, by the pid it wrote into it, and what to do.
Refusal holder_of(int lockFd, const std::string &socketPath) {
    char text[32] = {};
    const ssize_t n = pread(lockFd, text, sizeof text - 1, 0);
    std::string pid = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "";
    pid = pid.substr(0, pid.find('\n'));
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
        pid.clear();
    }
    return already_serving(socketPath, pid, "");
}

// The descriptor that holds the lock for this router's life; -1 with the
// reason in problem when another router holds it or it cannot be had.
int take_socket_lock(const std::string &socketPath, Refusal &problem) {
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
    return fd;
}

// The lock file names the router that holds it, once it is sure to serve.
std::string write_pid(int lockFd, const std::string &socketPath) {
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lockFd, 0) != 0 || pwrite(lockFd, pid.data(), pid.size(), 0) < 0) {
        return "cannot write lock file " + lock_path_of(socketPath) + ": " + std::strerror(errno);
    }
    return {};
}

// Whether a router listens at the socket though nobody held its lock: a
// connect that does not wait tells, even when that router is stopped
// (the kernel takes the connection for it) or its queue is full. Empty
// when nobody listens.
Refusal live_router_at(const std::string &path) {
    sockaddr_un addr{};
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || !wire::unix_address(path, addr)) {
        const std::string why = std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return "cannot tell whether a router listens at " + path + ": " + why;
    }
    const int connected = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    const int error = errno;
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool known =
        connected == 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    close(fd);
    if (connected != 0 && (error == ECONNREFUSED || error == ENOENT)) {
        return {};
    }
    if (connected != 0 && error != EAGAIN && error != EINPROGRESS) {
        return "cannot tell whether a router listens at " + path + ": " + std::strerror(error);
    }
    return already_serving(path, known ? std::to_string(peer.pid) : "",
                           ", though its lock file " + lock_path_of(path) + " was removed");
}

// With the lock held, a socket file at the path that nobody listens at is
// one a router left when it died: it is taken over. Anything that is not a
// socket is not.
Refusal clear_stale_socket(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return {};
    }
    if (!S_ISSOCK(st.st_mode)) {
        return path + " exists and is not a socket: choose another socket path";
    }
    if (Refusal live = live_router_at(path); !live.empty()) {
        return live;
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

Claim claim_socket(const std::string &path) {
    // A path too long, or one that names a folder, is refused before its
    // folder is made.
    sockaddr_un addr{};
    Refusal problem =
        wire::unix_address(path, addr) ? file_name_problem(path) : wire::path_too_long(path);
    if (problem.empty()) {
        problem = prepare_socket_folder(path);
    }
    int lockFd = -1;
    if (problem.empty()) {
        lockFd = take_socket_lock(path, problem);
    }
    if (problem.empty()) {
        problem = clear_stale_socket(path);
    }
    if (problem.empty()) {
        problem = write_pid(lockFd, path);
    }
    if (!problem.empty()) {
        log_line(problem.line);
        if (lockFd >= 0) {
            close(lockFd);
        }
        return {-1, problem.anotherRouterServes};
    }
    return {lockFd, false};
}

}  // namespace plcsim
