// A scenario's expect lines checked against what the clients did (the
// engine's record) and what the command did: each holds or not, with the
// evidence a reader of the report needs to see why.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plcsim/plc/symbol_table.h"
#include "plcsim/scenario/scenario_engine.h"
#include "plcsim/scenario/scenario_file.h"

namespace plcsim::scenario {

// What the command under test did, as plcsim run saw it.
struct CommandEnd {
    bool ran = false;              // false: the scenario was run with no command
    int waitStatus = 0;            // as waitpid gives it
    std::vector<std::string> out;  // its standard output, a line each
    std::vector<std::string> err;
};

// "exited 0", "ended by signal 9 (Killed)", or "no command was run".
std::string end_text(const CommandEnd &end);

struct Verdict {
    const Expectation *expectation = nullptr;
    bool holds = false;
    // What it matched; for one that fails, the nearest records or lines
    // and, last, what was missing.
    std::vector<std::string> evidence;
};

// Each expectation of the scenario in its order. symbols: the table the
// scenario ran on, which gives the values' bytes.
std::vector<Verdict> check_expectations(const Scenario &scenario, const Engine &engine,
                                        SymbolTable &symbols, const CommandEnd &end);

}  // namespace plcsim::scenario
