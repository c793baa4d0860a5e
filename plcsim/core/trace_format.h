// The lines of a trace, as a person reads them or as a tool takes them
// (one JSON object a line).
#pragma once

#include <cstdint>
#include <string>

#include "plcsim/core/trace_event.h"

namespace plcsim {

// pid is the client's process, as its socket's peer credentials tell it.
std::string format_trace(const TraceEvent &event, std::int64_t pid, TraceFormat format);

// The line that tells a reader how many lines it lost by falling behind.
std::string format_lost(std::uint64_t lines, TraceFormat format);

// The name a request group goes by, empty for a group the PLC does not know.
const char *group_name(std::uint32_t group);

}  // namespace plcsim
