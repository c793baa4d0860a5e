// The symbols' names as they join one table from several declarations
// (a program's variables, globals, the files given to serve): a name given
// twice, in any case, is refused, and so is one that names a part of
// another symbol (MAIN.stMotor.bOn beside MAIN.stMotor), either way round,
// each saying where the first was declared.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>

#include "plcsim/plc/name_index.h"
#include "plcsim/plc/symbol_table.h"

namespace plcsim {

// A served name is at most MAX_SYMBOL_NAME_LENGTH (symbol_table.h), a
// program's name and its variable's joined, as a symbol file's line may
// give it.
class DeclaredNames {
public:
    // Adds symbol to table, where ("FILE:LINE" or "FILE") being where it
    // is declared; or why it may not join (its name is given already, or
    // longer than a symbol's may be), and nothing is added.
    std::optional<std::string> add(SymbolTable &table, Symbol symbol, const std::string &where);

private:
    std::optional<std::string> holds_one_before(const Symbol &symbol) const;

    NameMap<std::string> where_;  // by the name as declared
    // Every name before a dot or a bracket of one declared (MAIN and
    // MAIN.st of MAIN.st.b): only a symbol of such a name can hold one
    // declared before it.
    std::unordered_set<std::string, CaseHash, CaseEqual> holders_;
};

}  // namespace plcsim
