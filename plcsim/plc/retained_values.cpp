/*
 * Turns the retained symbols of a table into checksummed text and puts such text back onto a
 * table. Writing is one pass that gathers the heading and the symbol lines, then appends a CRC
 * line reckoned over all of it. Reading goes in stages: the heading, the shape of the last line,
 * the checksum, then each line between, and values are copied into the table after the last of
 * these has been read. A failure at any stage therefore returns with the table untouched, while a
 * value that merely no longer fits is listed as dropped and the others go on.
 */
#include "plcsim/plc/retained_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <set>

namespace plcsim {

namespace {

constexpr char FIELD_SEPARATOR = '\t';
constexpr std::string_view CHECKSUM_WORD = "crc32 ";
constexpr std::size_t CHECKSUM_DIGITS = 8;

// CRC-32 as zlib and Ethernet reckon it (reflected, polynomial 0xEDB88320),
// so that a reader of the file can check it with the tools at hand.
constexpr std::array<std::uint32_t, 256> crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < table.size(); ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            // One step per bit of the index, lowest first. Entry 128 shifts down to 1 in seven
            // steps, and the eighth shifts out that 1 and leaves the polynomial itself,
            // 0xEDB88320.
            c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1U) : c >> 1U;
        }
        table[n] = c;
    }
    return table;
}

std::uint32_t crc32(std::string_view bytes) {
    static constexpr std::array<std::uint32_t, 256> TABLE = crc_table();
    // Starting from all ones makes leading zero bytes change the result; with the inversion at the
    // end, empty input gives 0.
    std::uint32_t c = 0xFFFFFFFFU;
    for (const char ch : bytes) {
        c = TABLE[(c ^ static_cast<std::uint8_t>(ch)) & 0xFFU] ^ (c >> 8U);
    }
    return c ^ 0xFFFFFFFFU;
}

std::string checksum_line(std::string_view before) {
    // One more than the digits, for the NUL that snprintf writes. The zero padding of %08x keeps
    // the whole line at 15 bytes (6 + 8 + 1), a length the restore insists on.
    std::array<char, CHECKSUM_DIGITS + 1> digits{};
    std::snprintf(digits.data(), digits.size(), "%08x", crc32(before));
    return std::string(CHECKSUM_WORD) + digits.data() + "\n";
}

// Views into the text being read, so a Line must not outlive it.
struct Line {
    std::string_view name;
    std::string_view type;
    std::string_view value;
};

// name TAB type TAB value, none of them empty.
std::optional<Line> split_line(std::string_view line) {
    const auto first = line.find(FIELD_SEPARATOR);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const auto second = line.find(FIELD_SEPARATOR, first + 1);
    // A third tab is refused as well as a missing second one. In A, tab, INT, tab, 5 the tabs are
    // at 1 and 5, so the type is the 3 characters from 2.
    if (second == std::string_view::npos ||
        line.find(FIELD_SEPARATOR, second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    Line l{line.substr(0, first), line.substr(first + 1, second - first - 1),
           line.substr(second + 1)};
    if (l.name.empty() || l.type.empty() || l.value.empty()) {
        return std::nullopt;
    }
    return l;
}

// The reason a first line is not RETAINED_VALUES_HEADING.
std::string heading_problem(std::string_view first) {
    constexpr std::string_view NAME = "plcsim retained values ";
    // A heading that differs after the common words is reported as another version: one ending in
    // 2 yields "version 2 ... is not known (this plcsim reads 1)".
    if (first.starts_with(NAME)) {
        return "version " + std::string(first.substr(NAME.size())) +
               " of the retained values is not known (this plcsim reads " +
               std::string(RETAINED_VALUES_HEADING.substr(NAME.size())) + ")";
    }
    return "its first line is not \"" + std::string(RETAINED_VALUES_HEADING) +
           "\": no file of retained values";
}

}  // namespace

std::string retained_values_text(const SymbolTable &table) {
    std::string text(RETAINED_VALUES_HEADING);
    text += '\n';
    for (const Symbol &s : table.symbols()) {
        if (s.retain) {
            text += s.name + FIELD_SEPARATOR + s.type.description() + FIELD_SEPARATOR +
                    format_value(s.type, s.value) + '\n';
        }
    }
    // The checksum covers the heading and every line feed before it, the same span the restore
    // cuts out as its body.
    return text + checksum_line(text);
}

std::vector<std::uint8_t> retained_bytes(const SymbolTable &table) {
    std::vector<std::uint8_t> bytes;
    for (const Symbol &s : table.symbols()) {
        if (s.retain) {
            // Values alone, with no names, types or lengths between them, so comparing two results
            // says something only for the same set of retained symbols.
            bytes.insert(bytes.end(), s.value.begin(), s.value.end());
        }
    }
    return bytes;
}

Parsed<RetainedRestore> restore_retained_values(std::string_view text, SymbolTable &table) {
    using Result = Parsed<RetainedRestore>;
    const auto firstEnd = text.find('\n');
    if (firstEnd == std::string_view::npos) {
        return text.empty() ? Result::failure("it is empty")
                            : Result::failure(heading_problem(text));
    }
    if (text.substr(0, firstEnd) != RETAINED_VALUES_HEADING) {
        return Result::failure(heading_problem(text.substr(0, firstEnd)));
    }
    // The checksum line is the last, whole: a file cut short has lost it,
    // or part of it, or the end of the line before it.
    const std::string cutShort = "it is cut short: it does not end in its checksum line";
    if (!text.ends_with('\n')) {
        return Result::failure(cutShort);
    }
    // The search starts before the closing line feed and so finds the one that ends the line
    // before. With nothing but a heading there is none: npos + 1 wraps to 0, which the test
    // against firstEnd then catches.
    const auto lastStart = text.rfind('\n', text.size() - 2) + 1;
    const std::string_view last = text.substr(lastStart);
    if (lastStart <= firstEnd || !last.starts_with(CHECKSUM_WORD) ||
        last.size() != CHECKSUM_WORD.size() + CHECKSUM_DIGITS + 1) {
        return Result::failure(cutShort);
    }
    const std::string_view body = text.substr(0, lastStart);
    // Compared as text, not as a number, so the same checksum in capital hex digits is refused.
    if (checksum_line(body) != last) {
        return Result::failure(
            "its checksum is wrong: it was changed or damaged since it was written");
    }

    // Values wait here until every line has been read, because a bad line further down still
    // refuses the whole text. The symbol belongs to the table.
    struct Taken {
        Symbol *symbol;
        std::vector<std::uint8_t> value;
    };
    std::vector<Taken> taken;
    RetainedRestore restore;
    std::set<std::string_view, std::less<>> seen;
    std::size_t lineNumber = 1;
    for (std::size_t at = firstEnd + 1; at < body.size();) {
        // Always found: the body ends just after a line feed, and at is still inside it.
        const auto end = body.find('\n', at);
        const std::string_view line = body.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        const auto fields = split_line(line);
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (!fields) {
            return Result::failure(where + "not a name, a type and a value separated by tabs");
        }
        // Checked before the table is asked, so a repeated name refuses the text even when its
        // symbol would only have been dropped.
        if (!seen.insert(fields->name).second) {
            return Result::failure(where + std::string(fields->name) + " is given twice");
        }
        const std::string name(fields->name);
        Symbol *symbol = table.find(name);
        if (symbol == nullptr) {
            restore.dropped.push_back({name, "no longer declared"});
            continue;
        }
        if (!symbol->retain) {
            restore.dropped.push_back({name, "no longer declared RETAIN or PERSISTENT"});
            continue;
        }
        const std::string declared = symbol->type.description();
        // The written types must match exactly: a STRING(20) now declared STRING(30) is dropped,
        // though its value might fit.
        if (fields->type != declared) {
            restore.dropped.push_back(
                {name, "its type was " + std::string(fields->type) + ", now " + declared});
            continue;
        }
        auto value = parse_value(symbol->type, fields->value);
        if (!value) {
            restore.dropped.push_back({name, "its value no longer reads: " + value.error()});
            continue;
        }
        taken.push_back({symbol, std::move(*value)});
    }
    // Copied into the bytes the symbol has, which never move (symbol_table.h).
    for (const Taken &t : taken) {
        // std::copy checks no size: the value must have no more bytes than the symbol holds.
        std::copy(t.value.begin(), t.value.end(), t.symbol->value.begin());
    }
    restore.restored = taken.size();
    return restore;
}

}  // namespace plcsim
