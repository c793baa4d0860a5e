// Only the user's own router is trusted: its socket must sit in a folder
// that nobody else can enter or replace, and the process at the other end
// of a connection must run as this user. The library, the router and its
// commands all apply the same rule.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <string>

namespace wire {

// The way on from a socket that may not be used.
inline constexpr const char *CHOOSE_OWN_FOLDER =
    "choose a socket path in a folder that is yours alone (mode 700)";

// The folder that holds socketPath ("." for a bare name).
std::string folder_of(const std::string &socketPath);

// Empty when the folder of socketPath is a real directory (not a link)
// owned by this user with no group or other access, or does not exist
// (then nothing listens there either); else one line saying what is wrong
// and what to do, which never is to change a folder of someone else's or
// of the system's.
std::string socket_folder_problem(const std::string &socketPath);

// Empty when the peer of the connected Unix socket fd runs as this user;
// else one line saying who it is.
std::string peer_problem(int fd);

// A socket time-out of ms.
timeval to_timeval(std::chrono::milliseconds ms);

// A connection to the router at socketPath under the rule above. The send
// time-out also bounds connect(): a router too busy to accept makes it
// wait for room in its backlog. A time-out of 0 is a socket that never
// waits, for an event loop: connect() fails at once (EAGAIN) then. On
// failure fd is -1 and either distrust says why the router is not trusted
// or error holds the errno of the connect (ENAMETOOLONG for a path that no
// socket address holds).
struct TrustedConnection {
    int fd = -1;
    std::string distrust;
    int error = 0;
};
TrustedConnection connect_trusted(const std::string &socketPath,
                                  std::chrono::milliseconds sendTimeout);

// One line for a connection that failed: what went wrong at socketPath,
// and what to do about it.
std::string connection_problem(const std::string &socketPath, const TrustedConnection &connection);

}  // namespace wire
