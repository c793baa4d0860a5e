// Who is at the other end of a loopback TCP connection. A Unix socket tells
// its peer's credentials itself; a TCP socket does not, but on loopback the
// other end is a socket of this machine, and the kernel's socket table
// (sock_diag, as ss(8) reads it) names the user that owns it.
#pragma once

#include <sys/types.h>

namespace plcsim {

// What the kernel says of the other end of a connection.
struct LoopbackPeer {
    enum class Known {
        // A process of uid holds the socket at the other end.
        USER,
        // Nobody is there any more: the connection was reset (the socket
        // has no peer to name), or the other end was closed by its process
        // (the kernel alone still holds it, and names no user of it but
        // root, whoever it was), or its socket is gone from the table while
        // this end is in it. Nobody can read an answer, nor be told apart.
        GONE,
        // The kernel will not say: no socket table to ask, or this end is
        // not in it either.
        UNTOLD,
    };
    Known known = Known::UNTOLD;
    uid_t uid = 0;  // of USER only
};

// The other end of the connected TCP socket fd, when it is on this machine.
LoopbackPeer loopback_peer(int fd);

}  // namespace plcsim
