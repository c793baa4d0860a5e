// Only the user's own router is trusted: its socket must sit in a folder
// that nobody else can enter or replace, and the process at the other end
// of a connection must run as this user. The library, the router and its
// commands all apply the same rule.
#pragma once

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

}  // namespace wire
