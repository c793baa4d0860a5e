#include "plcsim/iec/declared_names.h"

#include <cctype>

namespace plcsim {

namespace {

std::string folded(std::string_view name) {
    std::string out(name);
    for (char &c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

std::optional<std::string> DeclaredNames::add(SymbolTable &table, Symbol symbol,
                                              const std::string &where) {
    if (symbol.name.size() > MAX_SYMBOL_NAME_LENGTH) {
        return "the name " + symbol.name.substr(0, 40) + "... has " +
               std::to_string(symbol.name.size()) + " characters, more than " +
               std::to_string(MAX_SYMBOL_NAME_LENGTH);
    }
    const std::string key = folded(symbol.name);
    if (const auto first = byFoldedName_.find(key); first != byFoldedName_.end()) {
        return symbol.name + " is declared twice (first at " + first->second.where + ")";
    }
    // A part of a symbol declared before: MAIN.st.x after MAIN.st.
    for (std::size_t i = 1; i < key.size(); ++i) {
        if (key[i] != '.' && key[i] != '[') {
            continue;
        }
        const auto whole = byFoldedName_.find(key.substr(0, i));
        if (whole == byFoldedName_.end()) {
            continue;
        }
        const auto part = table.resolve(whole->second.name + symbol.name.substr(i));
        if (part && part->symbol->name == whole->second.name) {
            return symbol.name + " is declared twice (first at " + whole->second.where +
                   ", as a part of " + whole->second.name + ")";
        }
    }
    // A symbol declared before that is a part of this one: MAIN.st.x before MAIN.st.
    for (const char *after : {".", "["}) {
        const std::string prefix = key + after;
        for (auto it = byFoldedName_.lower_bound(prefix);
             it != byFoldedName_.end() && it->first.starts_with(prefix); ++it) {
            SymbolTable alone;
            alone.add(symbol);
            if (alone.resolve(symbol.name + it->second.name.substr(symbol.name.size()))) {
                return it->second.name + " is declared twice (first at " + it->second.where +
                       ", and again as a part of " + symbol.name + ")";
            }
        }
    }
    byFoldedName_.emplace(key, Entry{symbol.name, where});
    table.add(std::move(symbol));
    return std::nullopt;
}

}  // namespace plcsim
