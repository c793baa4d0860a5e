// A step's change to the PLC as the frame plcsim's own command sends for
// it, so that the router makes it, answers it and traces it as it does any
// change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plcsim/plc/symbol_table.h"
#include "plcsim/scenario/scenario_file.h"

namespace plcsim::scenario {

// The frame, of that sequence number; nullopt, with why, when the words
// name no change it can make (a name the table lacks, a value its type
// does not take).
std::optional<std::vector<std::uint8_t>> step_frame(const PlcCommand &command, SymbolTable &symbols,
                                                    std::uint32_t sequence, std::string &why);

}  // namespace plcsim::scenario
