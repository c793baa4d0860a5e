// The router commands beside status and fail (commands.h): the symbols
// and their typed values, a slow PLC on demand, a watch on values and a
// live trace of the traffic, each steering a running router from another
// terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/frame.h"
#include "wire/messages.h"

namespace plcsim {

// Each returns the exit status: 0, or nonzero with one line on standard
// error when the router cannot be reached or refuses the request.
int get_value(const std::string &socketPath, const std::string &name);
// 2 when the text is no value of the symbol's type.
int set_value(const std::string &socketPath, const std::string &name, const std::string &text);
int list_symbols(const std::string &socketPath);
// Holds the symbol at the value; 2 when the text is no value of its type.
int force_value(const std::string &socketPath, const std::string &name, const std::string &text);
// Lets the symbol go; all (an empty name) lets every forced one go.
int unforce_value(const std::string &socketPath, const std::string &name);
int inject_delay(const std::string &socketPath, std::uint32_t group, std::uint32_t ms,
                 std::uint32_t count);
// A cut, a drop or a garble (see wire::Fault).
int inject_fault(const std::string &socketPath, const wire::Fault &fault);

// Until the process is interrupted or the router goes away (then 1).
int watch_values(const std::string &socketPath, const std::vector<std::string> &names,
                 std::chrono::milliseconds interval);
int print_trace(const std::string &socketPath, wire::TraceFormat format);

}  // namespace plcsim
