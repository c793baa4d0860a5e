// Where the router listens, so that the library, the router and its
// command-line tools all find the same socket without being told.
#pragma once

#include <sys/un.h>

#include <string>

namespace wire {

// KIV_ROUTER_SOCKET when set and not empty; else kivrouter/router.sock in
// XDG_RUNTIME_DIR when that is an absolute path; else
// /tmp/kivrouter-<uid>/router.sock.
std::string router_socket_path();

// The line for a path that no socket address holds, with what to do.
std::string path_too_long(const std::string &path);

// Fills addr for path; false when the path is too long for it.
bool unix_address(const std::string &path, sockaddr_un &addr);

}  // namespace wire
