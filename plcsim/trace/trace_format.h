// The lines of a trace, as a person reads them or as a tool takes them
// (one JSON object a line), or the records of a reader that makes its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plcsim/trace/trace_event.h"

namespace plcsim {

// The names of the handles freed with a client that a line lists; a client
// may hold thousands, and a line must stay far below what a frame carries.
inline constexpr std::size_t TRACE_NAMES_SHOWN = 16;

// pid is the client's process, as its socket's peer credentials tell it.
std::string format_trace(const TraceEvent &event, std::int64_t pid, TraceFormat format);

// An event's text line, the one rendering of it (plcsim trace prints it,
// the page shows it), and where in it the name of the symbol it names
// stands, when it names one.
struct TraceText {
    std::string line;
    std::size_t symbolAt = 0;
    std::size_t symbolLength = 0;  // 0: no symbol named
};
TraceText trace_text(const TraceEvent &event, std::int64_t pid);

// The event for the page: its JSON line's fields, and its text line as
// "line" with its symbol's place as "symbol_at": [start, length].
std::string page_line(const TraceEvent &event, std::int64_t pid);

// The line that tells a reader how many lines it lost by falling behind.
std::string format_lost(std::uint64_t lines, TraceFormat format);

// The name a request group goes by, empty for a group the PLC does not know.
const char *group_name(std::uint32_t group);

}  // namespace plcsim
