// The PLC program's variables as the router serves them: each symbol's
// name, type and value, read from a symbol file or built in, and every
// part of one (an array's element, a structure's member) by its name.
//
// A symbol file declares one symbol a line, as a PLC program's VAR block
// would:
//
//   NAME : TYPE [:= START VALUE] [{BEHAVIOUR}] [;]
//
// NAME is dotted (MAIN.nCount), at most 255 characters, TYPE one of
// plc_types.h or a structured type declared above it, START VALUE as
// parse_value() reads it (0, FALSE or the empty string when left out),
// BEHAVIOUR as behaviour.h reads it. Declarations may stand in VAR ...
// END_VAR, or in VAR CONSTANT ... END_VAR, which makes them read-only to
// the clients, or in VAR RETAIN (or VAR PERSISTENT) ... END_VAR, whose
// values serve --retain keeps across runs, or outside any block. A structured type is declared as
// the language does:
//
//   TYPE ST_Motor :
//   STRUCT
//       bOn : BOOL;
//       fSpeed : REAL := 1.5;
//   END_STRUCT
//   END_TYPE
//
// A # at the start of a word, outside a string, starts a comment to the
// end of the line; blank lines are skipped. Lines end in LF, CR LF or CR;
// a UTF-8 byte-order mark at the start is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plcsim/plc/behaviour.h"
#include "plcsim/plc/name_index.h"
#include "plcsim/plc/plc_types.h"

namespace plcsim {

// The longest name a symbol may have, whichever file declares it: as long
// as a PLC's own tools let a symbol's name be, so every line of a trace
// that names it stays short.
inline constexpr std::size_t MAX_SYMBOL_NAME_LENGTH = 255;

// A behaviour that moves a part of a symbol: a member, an element.
struct MovingPart {
    std::string path;  // after the symbol's name, as declared: "[2].fLevel"
    Behaviour behaviour;
};

// A variable the file declares, with its bytes.
struct Symbol {
    std::string name;
    PlcType type;
    // Exactly type.size() bytes, written in place and never made anew, so
    // that what points into them (the moving values) stays good.
    std::vector<std::uint8_t> value;
    bool constant = false;               // declared in VAR CONSTANT: no client may write it
    std::optional<Behaviour> behaviour;  // of the whole
    std::vector<MovingPart> movingParts;
    bool retain = false;  // declared in VAR RETAIN or VAR PERSISTENT: kept across runs
    std::string address;  // AT %IX1.1, %QW2, %MD4, as declared; empty: none
};

// A symbol, or an element or member of one, as a client names it:
// MAIN.stMotor, MAIN.aMotors[2], MAIN.aMotors[2].aTemps[0]. Its bytes are
// the slice of its symbol's that the layout gives it.
struct SymbolPart {
    std::string name;
    PlcType type;
    Symbol *symbol = nullptr;
    std::uint32_t offset = 0;  // in the symbol's bytes

    std::span<std::uint8_t> value() const {
        return std::span<std::uint8_t>(symbol->value).subspan(offset, type.size());
    }
    bool constant() const { return symbol->constant; }
};

// The part of symbol that path names after the symbol's own name
// ("[2].fLevel", ".stDrive.bOn"), as SymbolTable::resolve() finds it, named
// as declared; nullopt when there is none.
std::optional<SymbolPart> part_of(Symbol &symbol, std::string_view path);

class SymbolTable {
public:
    // The table without a file: MAIN.PLCVar, a UDINT at 0.
    static SymbolTable builtin();
    // From a file's text; a failure reads "fileName:line: what is wrong",
    // every byte that is no printable character escaped.
    static Parsed<SymbolTable> parse(std::string_view text, const std::string &fileName);
    // From a regular file of at most MAX_SYMBOL_FILE_SIZE bytes.
    static Parsed<SymbolTable> load(const std::string &path);

    // The declared symbol of that name, or null. Symbols never move, so a
    // pointer to one stays good as long as the table.
    Symbol *find(std::string_view name);
    // The symbol, element or member of that name, written as a symbol
    // file and the value texts write it (an index in decimal, without
    // blanks); nullopt when there is none.
    std::optional<SymbolPart> resolve(std::string_view name);
    // The same of an element or a member alone: a name whose symbol's own
    // name is shorter.
    std::optional<SymbolPart> resolve_inside(std::string_view name);
    // Adds a declared symbol; no other has its name.
    void add(Symbol symbol);
    // Room for this many symbols in all, known beforehand, so that adding
    // them moves none: a symbol is some hundreds of bytes.
    void reserve(std::size_t symbols);
    // Room for the symbols of a file of this many lines, when the machine
    // promises it; once they are added, the room left over is given back
    // when it is more than what was used.
    void reserve_lines(std::size_t lines);
    void fit_reserved();
    // Moves the symbol, or the part of it, of that name by the behaviour
    // text declares; why not, when there is none of that name, the part's
    // type cannot take the behaviour, or a behaviour moves it already.
    std::optional<std::string> move(std::string_view name, std::string_view behaviourText);
    // The behaviour that moves the part, or null.
    static const Behaviour *behaviour_of(const SymbolPart &part);

    // The entries a listing of the table shows in all (see
    // visit_listed_parts), and a visit of them from the first'th on, in
    // order, until visit returns false.
    std::uint64_t listed_count() const {
        return listedBefore_.empty() ? 0 : listedBefore_.back() + lastListed_;
    }
    void visit_listed(std::uint64_t first, const std::function<bool(const SymbolPart &)> &visit);
    // The same, of the entries' bytes alone: no name is made, so that a
    // bulk read of the whole table costs what its values do.
    void visit_listed_values(std::uint64_t first,
                             const std::function<bool(std::span<const std::uint8_t>)> &visit);
    std::vector<Symbol> &symbols() { return symbols_; }
    const std::vector<Symbol> &symbols() const { return symbols_; }

private:
    std::vector<Symbol> symbols_;              // in the order of the file
    NameMap<std::size_t> index_;               // each symbol's place in symbols_, by name
    std::vector<std::uint64_t> listedBefore_;  // each symbol's first entry in a listing
    std::uint64_t lastListed_ = 0;             // the entries of the last symbol
};

// The parts a listing of the table shows: each symbol, and in it, depth
// first, every member of a structure and every element of an array of
// structures (an array of elementary values is listed whole: its elements
// are reached by name). visit returns false to stop; so does this.
bool visit_listed_parts(const SymbolPart &whole,
                        const std::function<bool(const SymbolPart &)> &visit);
// How many parts of a value of the type a listing shows, the value itself
// among them.
std::uint64_t listed_part_count(const PlcType &type);

}  // namespace plcsim
