// The values of the retained symbols (VAR RETAIN, VAR PERSISTENT) as text,
// the way serve --retain keeps them in a file across runs: made from the
// table, and read back onto a table that may since have changed.
//
// The text is a line naming it and its version, one line per retained
// symbol in the table's order, its name, its type and its value separated
// by a tab, and a last line with the CRC-32 of every byte before it:
//
//   plcsim retained values 1
//   MAIN.nCount<TAB>UDINT<TAB>42
//   MAIN.sLabel<TAB>STRING(20)<TAB>'it$'s here'
//   crc32 c4523e1d
//
// The type is as PlcType::description() writes it, the value as
// format_value() does: its strings in quotes, with every byte that is no
// printable character escaped, so that no value holds a tab or a line's
// end. Every line ends in LF, the last too: a file cut anywhere short of
// its end is known by its checksum line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/symbol_table.h"

namespace plcsim {

// The text's first line, exactly.
inline constexpr std::string_view RETAINED_VALUES_HEADING = "plcsim retained values 1";

// The text of the table's retained symbols.
std::string retained_values_text(const SymbolTable &table);

// The bytes of the table's retained symbols, one after the other: what
// the text holds, for a caller that wants to know at the cost of a
// comparison whether a new text would differ from the one it made last.
std::vector<std::uint8_t> retained_bytes(const SymbolTable &table);

// A value of the text the table could not take, and why.
struct DroppedValue {
    std::string name;
    std::string why;
};

// What reading a text onto a table did.
struct RetainedRestore {
    std::size_t restored = 0;           // values the table took
    std::vector<DroppedValue> dropped;  // in the text's order
};

// Puts the text's values onto the table: each that names a retained
// symbol of the table, of the type the table declares, and that reads as
// a value of it. The others are dropped, saying why; the table's retained
// symbols the text leaves out keep their start values. A text that is
// damaged (its first line, its checksum, a line that cannot be read) is
// refused as a whole, with the reason, and the table left as it was.
Parsed<RetainedRestore> restore_retained_values(std::string_view text, SymbolTable &table);

}  // namespace plcsim
