// A scenario checked against the symbols it is to run on, before anything
// runs: its file reads the same whatever PLC it is run with, and only here
// do its names and values meet a table.
#pragma once

#include <string>
#include <vector>

#include "plcsim/plc/symbol_table.h"
#include "plcsim/scenario/scenario_file.h"

namespace plcsim::scenario {

// The faults of the scenario on the symbols: an unknown name, a value its
// type does not take, an order on a type without one, a change of a
// constant; a line each, "FILE:LINE: what is wrong".
std::vector<std::string> check_against(const Scenario &scenario, SymbolTable &symbols);

}  // namespace plcsim::scenario
