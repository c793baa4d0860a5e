// The commands that steer a running router from another terminal: status
// and fail. Each sends one frame and prints what it answers.
#pragma once

#include <cstdint>
#include <string>

namespace plcsim {

// Each returns the exit status: 0, or 1 with one line on standard error
// when the router cannot be reached or refuses the request.
int print_status(const std::string &socketPath);
int inject_failure(const std::string &socketPath, std::uint32_t group, std::int32_t status,
                   std::uint32_t count);

}  // namespace plcsim
