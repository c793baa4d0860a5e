// The values a scenario's steps and expectations name, read by the type
// of the symbol part they are for: the text as set takes it, or for set
// and force another symbol's name, whose value is copied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plcsim/plc/symbol_table.h"

namespace plcsim::scenario {

// The value the text gives the part; why it is none.
Parsed<std::vector<std::uint8_t>> value_for(const SymbolPart &part, const std::string &text);

// The value that set and force give the part: another symbol's (between
// types, by its text: an INT's 5 sets a REAL to 5), or the text's.
Parsed<std::vector<std::uint8_t>> new_value(SymbolTable &symbols, const SymbolPart &part,
                                            const std::string &text);

}  // namespace plcsim::scenario
