#include "plcsim/plc/symbol_table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "plcsim/plc/text.h"

namespace plcsim {

namespace {

constexpr const char *WATCHED_VARIABLE = "MAIN.PLCVar";
// As long as a PLC's own tools let a symbol's name be; every line of a
// trace that names it stays short.
constexpr std::size_t MAX_NAME_LENGTH = 255;

using text::is_blank;
using text::trim;

// The line without its comment: a # that begins a word, outside a string.
// A # inside a word is part of an IEC literal such as 16#FF.
std::string_view without_comment(std::string_view line) {
    bool inQuote = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuote && c == '$') {
            ++i;
        } else if (c == '\'') {
            inQuote = !inQuote;
        } else if (c == '#' && !inQuote && (i == 0 || is_blank(line[i - 1]))) {
            return line.substr(0, i);
        }
    }
    return line;
}

bool identifier_part(std::string_view part) {
    if (part.empty() || std::isdigit(static_cast<unsigned char>(part.front())) != 0) {
        return false;
    }
    return std::all_of(part.begin(), part.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
}

// Dotted identifiers: MAIN.nCount, GVL.aValues.
bool valid_name(std::string_view name) {
    std::size_t start = 0;
    for (;;) {
        const auto dot = name.find('.', start);
        if (!identifier_part(name.substr(start, dot - start))) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

}  // namespace

SymbolTable SymbolTable::builtin() {
    SymbolTable table;
    PlcType udint;
    udint.element = Elementary::UDINT;
    table.symbols_.push_back({WATCHED_VARIABLE, udint, std::vector<std::uint8_t>(udint.size(), 0)});
    table.index_.emplace(WATCHED_VARIABLE, 0);
    return table;
}

Parsed<SymbolTable> SymbolTable::parse(std::string_view text, const std::string &fileName) {
    SymbolTable table;
    std::map<std::string, std::size_t, std::less<>> declaredOn;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const auto end = text.find('\n');
        const std::string_view rawLine = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto fail = [&](const std::string &why) {
            std::string where = fileName;
            where += ":" + std::to_string(lineNumber) + ": ";
            return Parsed<SymbolTable>::failure(where += why);
        };

        std::string_view line = trim(without_comment(rawLine));
        if (line.empty()) {
            continue;
        }
        if (line.ends_with(';')) {
            line = trim(line.substr(0, line.size() - 1));
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(colon).starts_with(":=")) {
            return fail("expected NAME : TYPE [:= VALUE]");
        }
        const std::string name(trim(line.substr(0, colon)));
        if (!valid_name(name)) {
            return fail(name.empty() ? "the symbol has no name"
                                     : "'" + name + "' is not a symbol name");
        }
        if (name.size() > MAX_NAME_LENGTH) {
            return fail("the name has " + std::to_string(name.size()) + " characters, more than " +
                        std::to_string(MAX_NAME_LENGTH));
        }
        if (const auto first = declaredOn.find(name); first != declaredOn.end()) {
            return fail(name + " is declared twice (first on line " +
                        std::to_string(first->second) + ")");
        }
        std::string_view rest = line.substr(colon + 1);
        const auto assign = rest.find(":=");
        const std::string_view typeText = trim(rest.substr(0, assign));
        if (typeText.empty()) {
            return fail(name + " has no type");
        }
        const Parsed<PlcType> type = parse_type(typeText);
        if (!type) {
            return fail(type.error());
        }
        std::vector<std::uint8_t> value(type->size(), 0);
        if (assign != std::string_view::npos) {
            const std::string_view valueText = trim(rest.substr(assign + 2));
            if (valueText.empty()) {
                return fail(name + " has := but no start value");
            }
            auto parsed = parse_value(*type, valueText);
            if (!parsed) {
                return fail(parsed.error());
            }
            value = std::move(*parsed);
        }
        declaredOn.emplace(name, lineNumber);
        table.index_.emplace(name, table.symbols_.size());
        table.symbols_.push_back({name, *type, std::move(value)});
    }
    return table;
}

Parsed<SymbolTable> SymbolTable::load(const std::string &path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The stream opens the file with the C library, which says why.
        return Parsed<SymbolTable>::failure("cannot read the symbol file " + path + ": " +
                                            (errno != 0 ? std::strerror(errno) : "cannot open it"));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), path);
}

Symbol *SymbolTable::find(std::string_view name) {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &symbols_[it->second];
}

}  // namespace plcsim
