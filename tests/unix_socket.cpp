/*
 * Opens a close-on-exec stream socket and binds or connects it through one shared helper, so that
 * a caller gets either a descriptor it must close itself or -1 with nothing left open.
 */
#include "tests/unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "wire/socket_path.h"

namespace testing_support {

namespace {

constexpr int BACKLOG = 16;

// A socket at path, given to attach() (bind or connect); -1 when it fails.
template <typename Attach>
int socket_at(const std::string &path, Attach attach) {
    sockaddr_un addr{};
    if (!wire::unix_address(path, addr)) {
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // When socket() fails, attach is skipped and the negative result is returned as it is; when
    // attach fails, the descriptor is closed here because the caller gets only -1.
    if (fd >= 0 && attach(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int bound_socket(const std::string &path) { return socket_at(path, ::bind); }

int listening_socket(const std::string &path) {
    const int fd = bound_socket(path);
    if (fd >= 0 && listen(fd, BACKLOG) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connected_socket(const std::string &path) { return socket_at(path, ::connect); }

}  // namespace testing_support
