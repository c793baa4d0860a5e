// One router per socket path, and the socket for its owner alone: before
// a router listens it makes the socket's folder safe, takes the lock that
// says it serves there, makes sure no router listens at the socket (one
// whose lock file was removed) and clears a socket a dead router left; at
// its end it removes its own socket only, then lets the lock go.
#pragma once

#include <sys/types.h>

#include <string>

namespace plcsim {

// The file a router bound, told apart from one put in its place later.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// The folder made safe, the lock taken, no live router found at the socket,
// a stale socket cleared: the lock's descriptor, held for the router's
// life, or -1 after one line saying why the router cannot serve, and
// whether that is another router serving there.
struct Claim {
    int lockFd = -1;
    bool anotherRouterServes = false;
};
Claim claim_socket(const std::string &path);

// The non-blocking listening socket at the claimed path, readable and
// writable by its owner only; -1 after one line saying why not.
int listen_at(const std::string &path, FileIdentity &bound);

// Removes the socket at exit only if it is still the one this router bound.
void remove_own_socket(const std::string &path, const FileIdentity &own);

}  // namespace plcsim
