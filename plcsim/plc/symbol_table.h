// The PLC program's variables as the router serves them: each symbol's
// name, type and value, read from a symbol file or built in.
//
// A symbol file declares one symbol a line, as a PLC program's VAR block
// would:
//
//   NAME : TYPE [:= START VALUE] [;]
//
// NAME is dotted (MAIN.nCount), at most 255 characters, TYPE one of plc_types.h, START VALUE as
// parse_value() reads it (0, FALSE or the empty string when left out). A #
// at the start of a word, outside a string, starts a comment to the end of
// the line; blank lines are skipped. Lines end in LF, CR LF or CR; a
// UTF-8 byte-order mark at the start is skipped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plcsim/plc/plc_types.h"

namespace plcsim {

struct Symbol {
    std::string name;
    PlcType type;
    std::vector<std::uint8_t> value;  // exactly type.size() bytes
};

class SymbolTable {
public:
    // The table without a file: MAIN.PLCVar, a UDINT at 0.
    static SymbolTable builtin();
    // From a file's text; a failure reads "fileName:line: what is wrong",
    // every byte that is no printable character escaped.
    static Parsed<SymbolTable> parse(std::string_view text, const std::string &fileName);
    // From a regular file of at most MAX_SYMBOL_FILE_SIZE bytes.
    static Parsed<SymbolTable> load(const std::string &path);

    // Null when there is no symbol of that name. Symbols never move, so a
    // pointer to one stays good as long as the table.
    Symbol *find(std::string_view name);
    const std::vector<Symbol> &symbols() const { return symbols_; }

private:
    std::vector<Symbol> symbols_;  // in the order of the file
    std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace plcsim
