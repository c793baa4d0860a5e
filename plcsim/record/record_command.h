// plcsim record: a session beside a running router, written as a scenario
// when the recording ends (see session_recording.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plcsim {

// Records until SIGINT or SIGTERM, then writes the scenario to file whole
// (a file beside it, renamed over it): 0 then; 1 when the router cannot be
// reached, or goes away (what was recorded is written all the same), or
// the file cannot be written.
int record_session(const std::string &socketPath, const std::string &file,
                   std::optional<std::int64_t> expected);

// The scenario's text written to path whole, or not at all: why not.
std::optional<std::string> write_whole(const std::string &path, const std::string &text);

}  // namespace plcsim
