// The symbols serve is given in files, each told apart by its content: a
// symbol file of plcsim's own line format (symbol_table.h), or the PLC
// program's IEC 61131-3 source (iec_source.h), whose files are read
// together as one program. The symbols of all make one table, a name
// declared in two files refused.
#pragma once

#include <string>
#include <vector>

#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/symbol_table.h"

namespace plcsim {

struct LoadedSymbols {
    SymbolTable table;
    std::vector<std::string> notes;  // "FILE:LINE: note: ...", to show at the start
};

// The files' symbols; a failure holds a line for each fault, as
// fault_list.h joins them.
Parsed<LoadedSymbols> load_symbol_files(const std::vector<std::string> &paths);

}  // namespace plcsim
