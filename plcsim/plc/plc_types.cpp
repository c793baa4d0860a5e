#include "plcsim/plc/plc_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

#include "plcsim/plc/text.h"

namespace plcsim {

namespace {

struct ElementaryInfo {
    Elementary element;
    const char *name;
    std::uint32_t size;  // 0: STRING, whose size is its length
    bool isSigned;
};

constexpr std::array<ElementaryInfo, 21> ELEMENTARY{{
    {Elementary::BOOL, "BOOL", 1, false},
    {Elementary::BYTE, "BYTE", 1, false},
    {Elementary::SINT, "SINT", 1, true},
    {Elementary::USINT, "USINT", 1, false},
    {Elementary::WORD, "WORD", 2, false},
    {Elementary::INT, "INT", 2, true},
    {Elementary::UINT, "UINT", 2, false},
    {Elementary::DWORD, "DWORD", 4, false},
    {Elementary::DINT, "DINT", 4, true},
    {Elementary::UDINT, "UDINT", 4, false},
    {Elementary::LINT, "LINT", 8, true},
    {Elementary::ULINT, "ULINT", 8, false},
    {Elementary::REAL, "REAL", 4, true},
    {Elementary::LREAL, "LREAL", 8, true},
    {Elementary::STRING, "STRING", 0, false},
    {Elementary::LWORD, "LWORD", 8, false},
    {Elementary::TIME, "TIME", 4, false},
    {Elementary::LTIME, "LTIME", 8, false},
    {Elementary::DATE, "DATE", 4, false},
    {Elementary::TIME_OF_DAY, "TIME_OF_DAY", 4, false},
    {Elementary::DATE_AND_TIME, "DATE_AND_TIME", 4, false},
}};

const ElementaryInfo &info(Elementary e) { return ELEMENTARY.at(static_cast<std::size_t>(e)); }

using text::is_blank;
using text::trim;

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

bool word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Takes keyword from the front of text, in any case, when it is there as a
// word of its own: OFINT is no OF followed by INT.
bool take_keyword(std::string_view &text, std::string_view keyword) {
    if (text.size() < keyword.size() || !same_word(text.substr(0, keyword.size()), keyword) ||
        (text.size() > keyword.size() && word_character(text[keyword.size()]))) {
        return false;
    }
    text.remove_prefix(keyword.size());
    text = trim(text);
    return true;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

template <typename T>
std::optional<T> whole(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool identifier(std::string_view text) {
    return !text.empty() && std::isdigit(static_cast<unsigned char>(text.front())) == 0 &&
           std::all_of(text.begin(), text.end(), word_character);
}

// How a type's text may name a structured type: by a name declared before
// (a symbol file), or spelt out with its members (a description).
struct TypeSource {
    const TypeNames &names;
    bool descriptions = false;
};

Parsed<PlcType> parse_any(std::string_view text, const TypeSource &source);

Parsed<PlcType> parse_elementary(std::string_view text) {
    const std::string_view original = text;
    for (const ElementaryInfo &e : ELEMENTARY) {
        std::string_view rest = text;
        if (!take_keyword(rest, e.name)) {
            continue;
        }
        PlcType type;
        type.element = e.element;
        if (e.element == Elementary::STRING) {
            type.stringLength = DEFAULT_STRING_LENGTH;
            if (!rest.empty() && rest.front() == '(') {
                const auto close = rest.find(')');
                const auto length = close == std::string_view::npos
                                        ? std::nullopt
                                        : whole<std::uint32_t>(trim(rest.substr(1, close - 1)));
                if (!length || *length == 0 || *length >= MAX_VALUE_SIZE) {
                    return Parsed<PlcType>::failure(
                        "a STRING's length is written STRING(n), n from 1 to " +
                        std::to_string(MAX_VALUE_SIZE - 1));
                }
                type.stringLength = *length;
                rest = trim(rest.substr(close + 1));
            }
        }
        if (!rest.empty()) {
            break;  // STRING(8) x is no STRING(8)
        }
        return type;
    }
    return Parsed<PlcType>::failure("unknown type " + quoted(original));
}

// The parts of text between its separators, those inside brackets,
// parentheses, braces or a string's quotes aside.
std::vector<std::string_view> split_outside(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    bool inQuote = false;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuote && c == '$') {
            ++i;  // the escaped character cannot end the string
        } else if (c == '\'') {
            inQuote = !inQuote;
        } else if (inQuote) {
            continue;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == separator && depth == 0) {
            parts.push_back(trim(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    parts.push_back(trim(text.substr(start)));
    return parts;
}

// NAME{member : TYPE; ...}, as description() writes a structured type.
Parsed<PlcType> parse_described_struct(std::string_view text, const TypeSource &source) {
    const auto open = text.find('{');
    const std::string_view name = trim(text.substr(0, open));
    if (!identifier(name) || !text.ends_with('}')) {
        return Parsed<PlcType>::failure("unknown type " + quoted(text));
    }
    std::vector<DeclaredMember> members;
    for (const std::string_view part :
         split_outside(text.substr(open + 1, text.size() - open - 2), ';')) {
        const auto colon = part.find(':');
        if (colon == std::string_view::npos) {
            return Parsed<PlcType>::failure("unknown type " + quoted(text));
        }
        auto type = parse_any(part.substr(colon + 1), source);
        if (!type) {
            return type;
        }
        members.push_back({std::string(trim(part.substr(0, colon))), *type, {}});
    }
    auto structure = make_struct(std::string(name), members);
    if (!structure) {
        return Parsed<PlcType>::failure(structure.error());
    }
    PlcType type;
    type.structure = std::move(*structure);
    return type;
}

// One type that is no array: elementary, or structured.
Parsed<PlcType> parse_single(std::string_view text, const TypeSource &source) {
    if (source.descriptions && text.find('{') != std::string_view::npos) {
        return parse_described_struct(text, source);
    }
    if (identifier(text)) {
        if (const auto named = source.names.find(text); named != source.names.end()) {
            PlcType type;
            type.structure = named->second;
            return type;
        }
    }
    return parse_elementary(text);
}

Parsed<PlcType> parse_array(std::string_view text, const TypeSource &source) {
    const std::string shape = "an array is written ARRAY[lower..upper] OF TYPE";
    if (text.empty() || text.front() != '[') {
        return Parsed<PlcType>::failure(shape);
    }
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
        return Parsed<PlcType>::failure(shape);
    }
    const std::string_view bounds = text.substr(1, close - 1);
    if (bounds.find(',') != std::string_view::npos) {
        return Parsed<PlcType>::failure("only one-dimensional arrays are supported");
    }
    const auto dots = bounds.find("..");
    const auto lower = dots == std::string_view::npos
                           ? std::nullopt
                           : whole<std::int64_t>(trim(bounds.substr(0, dots)));
    const auto upper = dots == std::string_view::npos
                           ? std::nullopt
                           : whole<std::int64_t>(trim(bounds.substr(dots + 2)));
    constexpr std::int64_t BOUND_LIMIT = std::int64_t{1} << 31;
    if (!lower || !upper || *lower <= -BOUND_LIMIT || *upper >= BOUND_LIMIT) {
        return Parsed<PlcType>::failure(shape);
    }
    if (*upper < *lower) {
        return Parsed<PlcType>::failure("the upper bound " + std::to_string(*upper) +
                                        " is below the lower bound " + std::to_string(*lower));
    }
    std::string_view rest = trim(text.substr(close + 1));
    if (!take_keyword(rest, "OF") || rest.empty()) {
        return Parsed<PlcType>::failure(shape);
    }
    std::string_view nested = rest;
    if (take_keyword(nested, "ARRAY")) {
        return Parsed<PlcType>::failure("only one-dimensional arrays are supported");
    }
    Parsed<PlcType> type = parse_single(rest, source);
    if (!type) {
        return type;
    }
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(*upper - *lower + 1) * type->element_size();
    type->array = true;
    type->lower = *lower;
    type->upper = *upper;
    if (bytes > MAX_VALUE_SIZE) {
        return Parsed<PlcType>::failure(type->name() + " takes " + std::to_string(bytes) +
                                        " bytes, more than the " + std::to_string(MAX_VALUE_SIZE) +
                                        " a value may take");
    }
    return type;
}

Parsed<PlcType> parse_any(std::string_view text, const TypeSource &source) {
    text = trim(text);
    std::string_view rest = text;
    if (take_keyword(rest, "ARRAY")) {
        return parse_array(rest, source);
    }
    return parse_single(text, source);
}

// ----- values -----

bool printable(char c) { return c >= 0x20 && c < 0x7F; }

std::string string_text(const PlcType &type, std::span<const std::uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.begin() + type.stringLength, std::uint8_t{0});
    return {bytes.begin(), end};
}

// A STRING in single quotes, as a literal that reads back the same: the
// quotes show where it begins and ends, blanks and all, and a quote, a
// dollar sign or a byte that is no printable character is escaped.
std::string string_literal(std::string_view s) {
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'' || c == '$') {
            out += '$';
            out += c;
        } else if (printable(c)) {
            out += c;
        } else {
            constexpr const char *HEX = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            out += '$';
            out += HEX[byte >> 4U];
            out += HEX[byte & 0xFU];
        }
    }
    return out + "'";
}

template <typename T>
T load(std::span<const std::uint8_t> bytes) {
    T value{};
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

template <typename T>
std::string float_text(T value) {
    std::array<char, 64> buf{};
    const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return {buf.data(), result.ptr};
}

std::string element_text(const PlcType &type, std::span<const std::uint8_t> bytes) {
    switch (type.element) {
    case Elementary::BOOL:
        return bytes[0] != 0 ? "TRUE" : "FALSE";
    case Elementary::BYTE:
    case Elementary::USINT:
        return std::to_string(bytes[0]);
    case Elementary::SINT:
        return std::to_string(load<std::int8_t>(bytes));
    case Elementary::WORD:
    case Elementary::UINT:
        return std::to_string(load<std::uint16_t>(bytes));
    case Elementary::INT:
        return std::to_string(load<std::int16_t>(bytes));
    case Elementary::DWORD:
    case Elementary::UDINT:
    case Elementary::TIME:
    case Elementary::DATE:
    case Elementary::TIME_OF_DAY:
    case Elementary::DATE_AND_TIME:
        return std::to_string(load<std::uint32_t>(bytes));
    case Elementary::DINT:
        return std::to_string(load<std::int32_t>(bytes));
    case Elementary::LINT:
        return std::to_string(load<std::int64_t>(bytes));
    case Elementary::ULINT:
    case Elementary::LWORD:
    case Elementary::LTIME:
        return std::to_string(load<std::uint64_t>(bytes));
    case Elementary::REAL:
        return float_text(load<float>(bytes));
    case Elementary::LREAL:
        return float_text(load<double>(bytes));
    case Elementary::STRING:
        return string_literal(string_text(type, bytes));
    }
    return {};
}

template <typename T>
void store(std::vector<std::uint8_t> &out, T value) {
    std::array<std::uint8_t, sizeof(T)> b{};
    std::memcpy(b.data(), &value, sizeof value);
    out.insert(out.end(), b.begin(), b.end());
}

struct WholeText {
    bool negative;
    std::uint64_t magnitude;
    bool beyond64Bits;
};

// A whole number's sign and magnitude, read as IEC literals write it.
std::optional<WholeText> read_whole(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    for (const auto &[prefix, b] : {std::pair{"16#", 16}, std::pair{"8#", 8}, std::pair{"2#", 2},
                                    std::pair{"0x", 16}, std::pair{"0X", 16}}) {
        const std::string_view p = prefix;
        if (text.starts_with(p)) {
            text.remove_prefix(p.size());
            base = b;
            break;
        }
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (error != std::errc{}) {
        return WholeText{negative, 0, true};
    }
    return WholeText{negative, magnitude, false};
}

template <typename T>
std::string range_of() {
    return std::to_string(std::numeric_limits<T>::min()) + ".." +
           std::to_string(std::numeric_limits<T>::max());
}

template <typename T>
std::optional<std::string> store_whole(std::vector<std::uint8_t> &out, std::string_view text,
                                       const char *typeName) {
    const auto read = read_whole(text);
    if (!read) {
        return quoted(text) + " is not a whole number";
    }
    const auto [negative, magnitude, beyond64Bits] = *read;
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    // The most negative value's magnitude; 0 for the unsigned types.
    const std::uint64_t minMagnitude =
        std::numeric_limits<T>::is_signed ? max + 1 : std::uint64_t{0};
    if (beyond64Bits || (!negative && magnitude > max) || (negative && magnitude > minMagnitude)) {
        return quoted(text) + " is out of range for " + typeName + " (" + range_of<T>() + ")";
    }
    T value{};
    if (negative) {
        // Two's complement: 0 - magnitude, done in the unsigned width.
        value = static_cast<T>(std::uint64_t{0} - magnitude);
    } else {
        value = static_cast<T>(magnitude);
    }
    store(out, value);
    return std::nullopt;
}

template <typename T>
std::optional<std::string> store_float(std::vector<std::uint8_t> &out, std::string_view text,
                                       const char *typeName) {
    std::string_view digits = text;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    T value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || end != digits.data() + digits.size()) {
        return quoted(text) + " is not a number";
    }
    if (error != std::errc{}) {
        return quoted(text) + " is out of range for " + typeName;
    }
    store(out, value);
    return std::nullopt;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The characters of a literal in single quotes, its escapes resolved.
std::optional<std::string> unquote(std::string_view text) {
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') {
        return std::nullopt;
    }
    text = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') {
            return std::nullopt;  // a quote inside is written $'
        }
        if (c != '$') {
            out += c;
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        const char e = text[i];
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(e)));
        if (e == '\'' || e == '$') {
            out += e;
        } else if (upper == 'N' || upper == 'L') {
            out += '\n';
        } else if (upper == 'R') {
            out += '\r';
        } else if (upper == 'T') {
            out += '\t';
        } else if (i + 1 < text.size() && hex_digit(e) >= 0 && hex_digit(text[i + 1]) >= 0) {
            out += static_cast<char>(hex_digit(e) * 16 + hex_digit(text[i + 1]));
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::string> store_string(std::vector<std::uint8_t> &out, const PlcType &type,
                                        std::string_view text) {
    std::string chars(text);
    if (text.starts_with('\'')) {
        const auto unquoted = unquote(text);
        if (!unquoted) {
            return "the text " + std::string(text) +
                   " is not a string in single quotes (a quote inside is written $')";
        }
        chars = *unquoted;
    }
    if (chars.size() > type.stringLength) {
        return "the text has " + std::to_string(chars.size()) + " characters, more than the " +
               std::to_string(type.stringLength) + " of STRING(" +
               std::to_string(type.stringLength) + ")";
    }
    const std::size_t start = out.size();
    out.insert(out.end(), chars.begin(), chars.end());
    out.resize(start + type.element_size(), 0);
    return std::nullopt;
}

std::optional<std::string> store_element(std::vector<std::uint8_t> &out, const PlcType &type,
                                         std::string_view text) {
    const char *name = info(type.element).name;
    switch (type.element) {
    case Elementary::BOOL:
        if (same_word(text, "TRUE") || text == "1") {
            out.push_back(1);
        } else if (same_word(text, "FALSE") || text == "0") {
            out.push_back(0);
        } else {
            return quoted(text) + " is not TRUE or FALSE";
        }
        return std::nullopt;
    case Elementary::BYTE:
    case Elementary::USINT:
        return store_whole<std::uint8_t>(out, text, name);
    case Elementary::SINT:
        return store_whole<std::int8_t>(out, text, name);
    case Elementary::WORD:
    case Elementary::UINT:
        return store_whole<std::uint16_t>(out, text, name);
    case Elementary::INT:
        return store_whole<std::int16_t>(out, text, name);
    case Elementary::DWORD:
    case Elementary::UDINT:
    case Elementary::TIME:
    case Elementary::DATE:
    case Elementary::TIME_OF_DAY:
    case Elementary::DATE_AND_TIME:
        return store_whole<std::uint32_t>(out, text, name);
    case Elementary::DINT:
        return store_whole<std::int32_t>(out, text, name);
    case Elementary::LINT:
        return store_whole<std::int64_t>(out, text, name);
    case Elementary::ULINT:
    case Elementary::LWORD:
    case Elementary::LTIME:
        return store_whole<std::uint64_t>(out, text, name);
    case Elementary::REAL:
        return store_float<float>(out, text, name);
    case Elementary::LREAL:
        return store_float<double>(out, text, name);
    case Elementary::STRING:
        return store_string(out, type, text);
    }
    return "unknown type";
}

// The text of a value of type; nested, as it stands inside a structure,
// an array is in brackets.
std::string value_text(const PlcType &type, std::span<const std::uint8_t> bytes, bool nested) {
    if (type.array) {
        const PlcType element = type.element_type();
        const std::uint32_t size = type.element_size();
        std::string out = nested ? "[" : "";
        for (std::uint32_t i = 0; i < type.count(); ++i) {
            if (i != 0) {
                out += ", ";
            }
            out += value_text(element, bytes.subspan(std::size_t{i} * size, size), true);
        }
        return nested ? out + "]" : out;
    }
    if (type.structure) {
        std::string out = "(";
        for (const StructMember &m : type.structure->members) {
            if (out.size() > 1) {
                out += ", ";
            }
            out +=
                m.name + " := " + value_text(m.type, bytes.subspan(m.offset, m.type.size()), true);
        }
        return out + ")";
    }
    return element_text(type, bytes.first(type.element_size()));
}

std::optional<std::string> read_into(const PlcType &type, std::string_view text,
                                     std::span<std::uint8_t> out, bool nested);

std::optional<std::string> read_array(const PlcType &type, std::string_view text,
                                      std::span<std::uint8_t> out) {
    if (text.starts_with('[') && text.ends_with(']')) {
        text = trim(text.substr(1, text.size() - 2));
    }
    const auto parts = split_outside(text, ',');
    if (parts.size() != type.count()) {
        return type.name() + " takes " + std::to_string(type.count()) +
               (type.count() == 1 ? " value" : " values") + ", not " + std::to_string(parts.size());
    }
    const PlcType element = type.element_type();
    const std::uint32_t size = type.element_size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (const auto why = read_into(element, parts[i], out.subspan(i * size, size), true)) {
            return "element " + std::to_string(type.lower + static_cast<std::int64_t>(i)) + ": " +
                   *why;
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_struct(const StructType &structure, std::string_view text,
                                       std::span<std::uint8_t> out) {
    if (!text.starts_with('(') || !text.ends_with(')')) {
        return "a " + structure.name + " is written (member := value, ...), not " + quoted(text);
    }
    // The padding between members holds no value: a structure given by
    // its text has zeros there, whatever the base had.
    std::vector<std::uint8_t> members(out.size(), 0);
    for (const StructMember &m : structure.members) {
        const auto slice = out.subspan(m.offset, m.type.size());
        std::copy(slice.begin(), slice.end(), members.begin() + m.offset);
    }
    std::copy(members.begin(), members.end(), out.begin());
    const std::string_view inner = trim(text.substr(1, text.size() - 2));
    if (inner.empty()) {
        return std::nullopt;
    }
    std::vector<const StructMember *> given;
    for (const std::string_view part : split_outside(inner, ',')) {
        const auto assign = part.find(":=");
        const std::string_view name = trim(part.substr(0, assign));
        if (assign == std::string_view::npos) {
            return "a member is given as NAME := VALUE, not " + quoted(part);
        }
        const StructMember *member = structure.member(name);
        if (member == nullptr) {
            return structure.name + " has no member " + quoted(name);
        }
        if (std::find(given.begin(), given.end(), member) != given.end()) {
            return "member " + member->name + " is given twice";
        }
        given.push_back(member);
        if (const auto why = read_into(member->type, trim(part.substr(assign + 2)),
                                       out.subspan(member->offset, member->type.size()), true)) {
            return "member " + member->name + ": " + *why;
        }
    }
    return std::nullopt;
}

// Reads text as a value of type into out, exactly type.size() bytes.
std::optional<std::string> read_into(const PlcType &type, std::string_view text,
                                     std::span<std::uint8_t> out, bool nested) {
    // A STRING's bare characters are its value, blanks and all: only a
    // literal in quotes has blanks around it to drop.
    const bool bareString = !nested && type.elementary() && type.element == Elementary::STRING &&
                            !trim(text).starts_with('\'');
    if (!bareString) {
        text = trim(text);
    }
    if (type.array) {
        return read_array(type, text, out);
    }
    if (type.structure) {
        return read_struct(*type.structure, text, out);
    }
    std::vector<std::uint8_t> element;
    element.reserve(out.size());
    if (auto why = store_element(element, type, text)) {
        return why;
    }
    std::copy(element.begin(), element.end(), out.begin());
    return std::nullopt;
}

std::string members_description(const StructType &structure) {
    std::string out = structure.name + "{";
    for (const StructMember &m : structure.members) {
        if (out.back() != '{') {
            out += "; ";
        }
        out += m.name + " : " + m.type.description();
    }
    return out + "}";
}

}  // namespace

const StructMember *StructType::member(std::string_view memberName) const {
    const auto it =
        std::find_if(members.begin(), members.end(),
                     [memberName](const StructMember &m) { return m.name == memberName; });
    return it == members.end() ? nullptr : &*it;
}

Parsed<std::shared_ptr<const StructType>> make_struct(std::string name,
                                                      const std::vector<DeclaredMember> &members) {
    using Result = Parsed<std::shared_ptr<const StructType>>;
    if (members.empty()) {
        return Result::failure(name + " has no members");
    }
    auto structure = std::make_shared<StructType>();
    structure->name = std::move(name);
    std::uint64_t offset = 0;
    for (const DeclaredMember &m : members) {
        if (structure->member(m.name) != nullptr) {
            return Result::failure(structure->name + " has two members named " + m.name);
        }
        const std::uint32_t alignment = m.type.alignment();
        offset = (offset + alignment - 1) / alignment * alignment;
        structure->members.push_back({m.name, m.type, static_cast<std::uint32_t>(offset)});
        structure->alignment = std::max(structure->alignment, alignment);
        offset += m.type.size();
        if (offset > MAX_VALUE_SIZE) {
            break;
        }
    }
    const std::uint64_t size =
        (offset + structure->alignment - 1) / structure->alignment * structure->alignment;
    if (size > MAX_VALUE_SIZE) {
        return Result::failure(structure->name + " takes more than the " +
                               std::to_string(MAX_VALUE_SIZE) + " bytes a value may take");
    }
    structure->size = static_cast<std::uint32_t>(size);
    // As members_description() writes it: NAME{m : TYPE; ...}, held below
    // what any check of it could take, however deep the members nest.
    std::size_t described = structure->name.size() + 2;
    for (const StructMember &m : structure->members) {
        described = std::min<std::size_t>(described + m.name.size() + 5 + m.type.description_size(),
                                          std::size_t{4} * MAX_VALUE_SIZE);
    }
    structure->descriptionSize = described - 2;
    structure->start.assign(structure->size, 0);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const StructMember &laid = structure->members[i];
        const std::vector<std::uint8_t> start =
            members[i].start.empty() ? start_value(laid.type) : members[i].start;
        std::copy(start.begin(), start.end(),
                  structure->start.begin() + static_cast<std::ptrdiff_t>(laid.offset));
    }
    return Result(std::shared_ptr<const StructType>(std::move(structure)));
}

std::vector<std::uint8_t> start_value(const PlcType &type) {
    if (!type.structure) {
        return std::vector<std::uint8_t>(type.size(), 0);
    }
    std::vector<std::uint8_t> out;
    out.reserve(type.size());
    for (std::uint32_t i = 0; i < type.count(); ++i) {
        out.insert(out.end(), type.structure->start.begin(), type.structure->start.end());
    }
    return out;
}

std::uint32_t PlcType::element_size() const {
    if (structure) {
        return structure->size;
    }
    return element == Elementary::STRING ? stringLength + 1 : info(element).size;
}

std::uint32_t PlcType::alignment() const {
    if (structure) {
        return structure->alignment;
    }
    constexpr std::uint32_t MOST = 8;
    return element == Elementary::STRING ? 1 : std::min(info(element).size, MOST);
}

PlcType PlcType::element_type() const {
    PlcType element = *this;
    element.array = false;
    element.lower = 0;
    element.upper = 0;
    return element;
}

namespace {

std::string with_array(const PlcType &type, const std::string &elementName) {
    if (!type.array) {
        return elementName;
    }
    return "ARRAY[" + std::to_string(type.lower) + ".." + std::to_string(type.upper) + "] OF " +
           elementName;
}

std::string elementary_name(const PlcType &type) {
    std::string name = info(type.element).name;
    if (type.element == Elementary::STRING) {
        name += "(" + std::to_string(type.stringLength) + ")";
    }
    return name;
}

}  // namespace

std::string PlcType::name() const {
    return with_array(*this, structure ? structure->name : elementary_name(*this));
}

std::size_t PlcType::description_size() const {
    if (!structure) {
        return name().size();
    }
    return name().size() - structure->name.size() + structure->descriptionSize;
}

std::string PlcType::description() const {
    return with_array(*this, structure ? members_description(*structure) : elementary_name(*this));
}

bool operator==(const PlcType &a, const PlcType &b) {
    if (a.array != b.array || a.lower != b.lower || a.upper != b.upper ||
        (a.structure == nullptr) != (b.structure == nullptr)) {
        return false;
    }
    if (a.structure) {
        return a.structure == b.structure || a.description() == b.description();
    }
    return a.element == b.element && a.stringLength == b.stringLength;
}

Parsed<PlcType> parse_type(std::string_view text, const TypeNames &types) {
    return parse_any(text, TypeSource{types, false});
}

Parsed<PlcType> parse_type_description(std::string_view text) {
    const TypeNames none;
    return parse_any(text, TypeSource{none, true});
}

std::string format_value(const PlcType &type, std::span<const std::uint8_t> bytes) {
    return value_text(type, bytes, false);
}

Parsed<std::vector<std::uint8_t>> parse_value(const PlcType &type, std::string_view text) {
    return parse_value(type, text, start_value(type));
}

Parsed<std::vector<std::uint8_t>> parse_value(const PlcType &type, std::string_view text,
                                              std::span<const std::uint8_t> base) {
    using Result = Parsed<std::vector<std::uint8_t>>;
    std::vector<std::uint8_t> out(base.begin(), base.end());
    out.resize(type.size(), 0);
    if (const auto why = read_into(type, text, out, false)) {
        return Result::failure(*why);
    }
    return out;
}

}  // namespace plcsim
