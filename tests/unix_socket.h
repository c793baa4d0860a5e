// Unix stream sockets at a path, for tests that play a router or a client
// by hand: -1 when the path is too long or the call fails.
#pragma once

#include <string>

namespace testing_support {

// Bound to path, not yet listening (a stale socket file, or one put in a
// router's place).
int bound_socket(const std::string &path);
int listening_socket(const std::string &path);
int connected_socket(const std::string &path);

}  // namespace testing_support
