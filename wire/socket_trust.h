// Only the user's own router is trusted: its socket must sit in a folder
// that nobody else can enter or replace, and the process at the other end
// of a connection must run as this user. The library, the router and its
// commands all apply the same rule.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <string>

namespace wire {

// The folder that holds socketPath ("." for a bare name).
std::string folder_of(const std::string &socketPath);

// Empty when the folder of socketPath is a real directory (not a link)
// owned by this user with no group or other access, or does not exist
// (then nothing listens there either); else one line saying what is wrong.
std::string socket_folder_problem(const std::string &socketPath);

// Empty when the peer of the connected Unix socket fd runs as this user;
// else one line saying who it is.
std::string peer_problem(int fd);

// A socket time-out of ms.
timeval to_timeval(std::chrono::milliseconds ms);

// A connection to the router at socketPath under the rule above. The send
// time-out also bounds connect(): a router too busy to accept makes it
// wait for room in its backlog. On failure fd is -1 and either distrust
// says why the router is not trusted or error holds the errno of the
// connect (ENAMETOOLONG for a path that no socket address holds).
struct TrustedConnection {
    int fd = -1;
    std::string distrust;
    int error = 0;
};
TrustedConnection connect_trusted(const std::string &socketPath,
                                  std::chrono::milliseconds sendTimeout);

}  // namespace wire
