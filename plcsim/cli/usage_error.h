// A usage mistake as plcsim says it: what is wrong in one line, and where
// to look, with an exit status of its own for a script to tell apart.
#pragma once

#include <string>

namespace plcsim::cli {

inline constexpr int USAGE_ERROR = 2;

// Says what on standard error and returns USAGE_ERROR.
int usage_error(const std::string &what);

}  // namespace plcsim::cli
