// plcsim run: a scenario and the command under test together, against a
// router of their own in this process, at a private socket in a private
// folder (never the user's own router), on the router's clock. Each step is
// printed as it runs; then every expectation's verdict with its evidence,
// the command's end, the seed and a summary line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plcsim/scenario/plc_commands.h"

namespace plcsim::scenario {

// plcsim run's exit statuses beside 0 (every expectation holds).
inline constexpr int EXPECTATION_FAILED = 1;
inline constexpr int CANNOT_RUN = 2;  // the scenario unreadable, the command not started

struct RunOptions {
    std::string scenario;                  // its file
    std::vector<std::string> symbolFiles;  // as serve --symbols takes them
    std::string junit;                     // the JUnit file to write; empty: none
    std::optional<std::uint64_t> seed;     // over the scenario's own
    std::vector<std::string> command;      // empty: serve until end after
    CommandCheck check = nullptr;          // of a step's command: the command line's
};

int run_scenario(const RunOptions &options);

}  // namespace plcsim::scenario
