#include "wire/socket_path.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace wire {

std::string router_socket_path() {
    // Read once per call, not cached: tests steer it per process.
    const char *explicitPath = std::getenv("KIV_ROUTER_SOCKET");  // NOLINT(concurrency-mt-unsafe)
    if (explicitPath != nullptr && *explicitPath != '\0') {
        return explicitPath;
    }
    // A relative runtime folder is no runtime folder: it would name a
    // different socket from every working directory.
    const char *runtimeDir = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe)
    if (runtimeDir != nullptr && *runtimeDir == '/') {
        return std::string(runtimeDir) + "/kivrouter/router.sock";
    }
    return "/tmp/kivrouter-" + std::to_string(geteuid()) + "/router.sock";
}

std::string path_too_long(const std::string &path) {
    return "socket path too long: " + path + " (" + std::to_string(path.size()) +
           " bytes, a socket path holds at most " +
           std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + "): choose a shorter one";
}

bool unix_address(const std::string &path, sockaddr_un &addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace wire
