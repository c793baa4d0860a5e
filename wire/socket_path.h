// Where the router listens, so that the library, the router and its
// command-line tools all find the same socket without being told.
#pragma once

#include <sys/un.h>

#include <string>

namespace wire {

// KIV_ROUTER_SOCKET when set and not empty; else kivrouter/router.sock in
// XDG_RUNTIME_DIR when that is set; else /tmp/kivrouter-<uid>/router.sock.
std::string router_socket_path();

// Fills addr for path; false when the path is too long for it.
bool unix_address(const std::string &path, sockaddr_un &addr);

}  // namespace wire
