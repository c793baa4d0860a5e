/*
 * Guards a symbol table against names that clash. A new symbol is tested for its length, then
 * against the names already accepted: the same name, an earlier symbol it is a part of, and an
 * earlier one that is a part of it. Whether a longer name truly is a part is asked of a
 * SymbolTable, not judged by spelling. The indexes and the table grow together once all tests have
 * passed.
 */
#include "plcsim/iec/declared_names.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace plcsim {

namespace {

std::string folded(std::string_view name) {
    std::string out(name);
    for (char &c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

bool part_step(char c) { return c == '.' || c == '['; }

}  // namespace

// A symbol declared before that is a part of this one: MAIN.st.x before
// MAIN.st. Of several, the first in the order of their names in capitals
// is told, after a dot before after a bracket.
std::optional<std::string> DeclaredNames::holds_one_before(const Symbol &symbol) const {
    for (const char *after : {".", "["}) {
        // The step belongs to the prefix, so that MAIN.stop is not taken for a part of MAIN.st.
        const std::string prefix = folded(symbol.name) + after;
        std::vector<std::pair<std::string, const std::string *>> inside;  // folded, declared
        for (const auto &[name, where] : where_) {
            if (std::string key = folded(name); key.starts_with(prefix)) {
                inside.emplace_back(std::move(key), &name);
            }
        }
        std::sort(inside.begin(), inside.end());
        for (const auto &[key, name] : inside) {
            // Folding keeps the length, so the cut at symbol.name.size() leaves the bare steps, .x
            // of MAIN.st.x; a table of the new symbol alone tells whether it has them.
            SymbolTable alone;
            alone.add(symbol);
            if (alone.resolve(symbol.name + name->substr(symbol.name.size()))) {
                return *name + " is declared twice (first at " + where_.find(*name)->second +
                       ", and again as a part of " + symbol.name + ")";
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> DeclaredNames::add(SymbolTable &table, Symbol symbol,
                                              const std::string &where) {
    if (symbol.name.size() > MAX_SYMBOL_NAME_LENGTH) {
        return "the name " + symbol.name.substr(0, 40) + "... has " +
               std::to_string(symbol.name.size()) + " characters, more than " +
               std::to_string(MAX_SYMBOL_NAME_LENGTH);
    }
    const std::string_view name = symbol.name;
    if (const auto first = where_.find(name); first != where_.end()) {
        return symbol.name + " is declared twice (first at " + first->second + ")";
    }
    // A part of a symbol declared before: MAIN.st.x after MAIN.st.
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (!part_step(name[i])) {
            continue;
        }
        const auto whole = where_.find(name.substr(0, i));
        if (whole == where_.end()) {
            continue;
        }
        // Both must hold: the path resolves, and it does so in the very symbol found in where_.
        const auto part = table.resolve(whole->first + symbol.name.substr(i));
        if (part && part->symbol->name == whole->first) {
            return symbol.name + " is declared twice (first at " + whole->second +
                   ", as a part of " + whole->first + ")";
        }
    }
    if (holders_.contains(name)) {
        if (auto why = holds_one_before(symbol)) {
            return why;
        }
    }
    // MAIN.a[1].b puts MAIN, MAIN.a and MAIN.a[1] in holders_.
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (part_step(name[i])) {
            holders_.emplace(name.substr(0, i));
        }
    }
    // symbol is moved last because name views its text.
    where_.emplace(symbol.name, where);
    table.add(std::move(symbol));
    return std::nullopt;
}

}  // namespace plcsim
