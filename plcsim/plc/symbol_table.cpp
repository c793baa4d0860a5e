#include "plcsim/plc/symbol_table.h"

#include <algorithm>
#include <cctype>
#include "plcsim/plc/symbol_file.h"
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

// The next line of text, taken from its front: a line ends at LF, CR LF
// or a CR alone, as files from every kind of editor end them.
std::string_view next_line(std::string_view &text) {
    const auto end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
        text = {};
    } else {
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        text.remove_prefix(end + (crlf ? 2 : 1));
    }
    return line;
}

// A line as a message quotes it: no longer than a line of a terminal.
std::string excerpt(std::string_view line) {
    constexpr std::size_t SHOWN = 60;
    return "'" + std::string(line.substr(0, SHOWN)) + (line.size() > SHOWN ? "...'" : "'");
}

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

bool starts_utf16(std::string_view text) {
    return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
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
    // The mark some editors put before UTF-8 text is no part of the first line.
    if (text.starts_with(UTF8_BOM)) {
        text.remove_prefix(UTF8_BOM.size());
    }
    while (!text.empty()) {
        ++lineNumber;
        const std::string_view rawLine = next_line(text);
        // Every byte of the message shown, whatever the file holds.
        const auto fail = [&](const std::string &why) {
            std::string where = fileName;
            where += ":" + std::to_string(lineNumber) + ": " + why;
            if (rawLine.find(UTF8_BOM) != std::string_view::npos) {
                where +=
                    " (the line holds a UTF-8 byte-order mark, as where two files were joined)";
            }
            return Parsed<SymbolTable>::failure(text::visible(where));
        };
        if (lineNumber == 1 && starts_utf16(rawLine)) {
            return fail(
                "the file is UTF-16 (it begins with a UTF-16 byte-order mark); "
                "a symbol file is ASCII or UTF-8");
        }

        std::string_view line = trim(without_comment(rawLine));
        if (line.empty()) {
            continue;
        }
        if (line.ends_with(';')) {
            line = trim(line.substr(0, line.size() - 1));
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(colon).starts_with(":=")) {
            return fail("expected NAME : TYPE [:= VALUE], not " + excerpt(line));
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
    const Parsed<std::string> text = read_symbol_file(path);
    if (!text) {
        return Parsed<SymbolTable>::failure(text::visible(text.error()));
    }
    return parse(*text, path);
}

Symbol *SymbolTable::find(std::string_view name) {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &symbols_[it->second];
}

}  // namespace plcsim
