// The report plcsim run prints once the run is over: each expectation's
// verdict with its evidence, how the command ended, the seed, and one
// summary line a reader of a CI log finds at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plcsim/scenario/expectations.h"

namespace plcsim::scenario {

// Its lines, each ending in a newline, a blank one first.
std::string report_text(const std::vector<Verdict> &verdicts, const CommandEnd &end,
                        std::uint64_t seed, const std::string &file);

}  // namespace plcsim::scenario
