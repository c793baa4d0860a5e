// Who is at the other end of a loopback TCP connection. A Unix socket tells
// its peer's credentials itself; a TCP socket does not, but on loopback the
// other end is a socket of this machine, and the kernel's socket table
// (sock_diag, as ss(8) reads it) names the user that owns it.
#pragma once

#include <sys/types.h>

#include <optional>

namespace plcsim {

// The uid owning the socket at the other end of the connected TCP socket
// fd, when that end is on this machine and the kernel says; nullopt when
// it cannot be told.
std::optional<uid_t> loopback_peer_uid(int fd);

}  // namespace plcsim
