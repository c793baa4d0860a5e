// The router's log: one line on standard error for each thing that
// happens to it, "plcsim: <line>".
#pragma once

#include <cstdio>
#include <string>

namespace plcsim {

inline void log_line(const std::string &line) {
    std::fprintf(stderr, "plcsim: %s\n", line.c_str());
}

}  // namespace plcsim
