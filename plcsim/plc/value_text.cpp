// The values of the PLC's types as text: what get and watch print and
// what set, force and a declaration's start value read.
#include "plcsim/plc/plc_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "plcsim/plc/text.h"
#include "plcsim/plc/time_texts.h"
#include "plcsim/plc/type_parts.h"
#include "plcsim/plc/wide_string_text.h"

namespace plcsim {

using namespace type_parts;

namespace {

using text::trim;

// The two comparisons reject bytes of 0x80 and above whether char is signed (they are negative and
// fail the first) or unsigned (they fail the second), so string_literal escapes them too.
bool printable(char c) { return c >= 0x20 && c < 0x7F; }

// The characters end at the first zero byte, or at the declared length when the string fills it
// and no zero is found. bytes must hold at least type.stringLength bytes, as the search runs over
// exactly that many.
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
            // Two hex digits follow the dollar sign: a line feed, 0x0A, has the high half 0 and
            // the low half A and becomes $0A. The cast to unsigned char keeps a negative char from
            // giving an index outside HEX.
            constexpr const char *HEX = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            out += '$';
            out += HEX[byte >> 4U];
            out += HEX[byte & 0xFU];
        }
    }
    return out + "'";
}

// Copies the bytes instead of casting the pointer, since a value in a structure or array may lie
// at an address that is not aligned for T. bytes must hold at least sizeof(T) bytes; any beyond
// that are ignored.
template <typename T>
T load(std::span<const std::uint8_t> bytes) {
    T value{};
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

template <typename T>
std::string float_text(T value) {
    // to_chars without a precision writes the shortest digits that read back to the same T, so
    // float and double must each come here as their own type: 0.1f widened to double would print a
    // long tail of digits. No terminating zero is written, so the text ends at result.ptr.
    std::array<char, 64> buf{};
    const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return {buf.data(), result.ptr};
}

// The raw bits of an element of up to 8 bytes, zero-extended: bits starts at 0 and only the type's
// own size is copied over its first bytes, which are the low ones on a little-endian host. A
// negative number would not come out sign-extended, so signed types go through load.
std::uint64_t unsigned_value(Elementary e, std::span<const std::uint8_t> bytes) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, bytes.data(), info(e).size);
    return bits;
}

// A bit string is a pattern of bits, not a count: it is written in hex,
// every digit of its width shown (16#0003 for a WORD), as IEC 61131-3
// literals write it and as set reads it back.
std::string bit_string_literal(Elementary e, std::uint64_t bits) {
    // Two hex digits per byte give the padding width. The longest case is an 8-byte type: 3
    // characters for 16#, 16 digits and the closing zero, 20 in all, which fits the 24.
    std::array<char, 24> buf{};
    std::snprintf(buf.data(), buf.size(), "16#%0*llX", static_cast<int>(info(e).size * 2),
                  static_cast<unsigned long long>(bits));
    return buf.data();
}

std::string element_text(const PlcType &type, std::span<const std::uint8_t> bytes) {
    if (type.enumeration) {
        const std::int64_t value = integer_value(type.element, bytes);
        const EnumValue *named = type.enumeration->of(value);
        // Memory can hold a number that no name stands for; it is then shown as the number instead
        // of failing.
        return named != nullptr ? named->name : std::to_string(value);
    }
    if (is_time_type(type.element)) {
        return time_literal(type.element, unsigned_value(type.element, bytes));
    }
    switch (type.element) {
    case Elementary::WSTRING:
        return wide_string_literal(bytes, type.stringLength);
    case Elementary::POINTER: {
        std::array<char, 24> buf{};
        std::snprintf(buf.data(), buf.size(), "16#%016llX",
                      static_cast<unsigned long long>(unsigned_value(type.element, bytes)));
        return buf.data();
    }
    default:
        break;
    }
    switch (type.element) {
    case Elementary::BYTE:
    case Elementary::WORD:
    case Elementary::DWORD:
    case Elementary::LWORD:
        return bit_string_literal(type.element, unsigned_value(type.element, bytes));
    default:
        break;
    }
    switch (type.element) {
    case Elementary::BOOL:
        // Any byte other than 0 counts as TRUE here, although store_plain_element itself writes
        // only 1 or 0.
        return bytes[0] != 0 ? "TRUE" : "FALSE";
    case Elementary::USINT:
        return std::to_string(bytes[0]);
    case Elementary::SINT:
        return std::to_string(load<std::int8_t>(bytes));
    case Elementary::UINT:
        return std::to_string(load<std::uint16_t>(bytes));
    case Elementary::INT:
        return std::to_string(load<std::int16_t>(bytes));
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
    case Elementary::LTIME:
        return std::to_string(load<std::uint64_t>(bytes));
    case Elementary::REAL:
        return float_text(load<float>(bytes));
    case Elementary::LREAL:
        return float_text(load<double>(bytes));
    case Elementary::STRING:
        return string_literal(string_text(type, bytes));
    case Elementary::WSTRING:
    case Elementary::POINTER:
    case Elementary::BYTE:
    case Elementary::WORD:
    case Elementary::DWORD:
    case Elementary::LWORD:
        break;
    }
    return {};
}

// Appends the value's bytes in the host's own order, the same order load reads them in. The store
// functions all append to out, so a caller that needs the new value's position takes out.size()
// beforehand.
template <typename T>
void store(std::vector<std::uint8_t> &out, T value) {
    std::array<std::uint8_t, sizeof(T)> b{};
    std::memcpy(b.data(), &value, sizeof value);
    out.insert(out.end(), b.begin(), b.end());
}

// Sign and magnitude are kept apart so that one reader serves both signed and unsigned targets up
// to 64 bits; the caller checks them against its own limits. With beyond64Bits set, magnitude is 0
// and means nothing, so that flag must be tested first.
struct WholeText {
    bool negative;
    std::uint64_t magnitude;
    bool beyond64Bits;
};

// A whole number's sign and magnitude, read as IEC literals write it.
std::optional<WholeText> read_whole(std::string_view text) {
    bool negative = false;
    // The sign is taken off before the base prefix is looked for, so -16#10 is read as minus 16.
    // from_chars accepts no sign for an unsigned type, so a second one, as in --5, is refused
    // below.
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
    // The whole text must be digits of the base: 12x stops at x and 2#102 stops at the 2, and both
    // give nullopt. The empty test catches a sign or prefix with nothing after it, such as 16#,
    // where end would equal the end of the text.
    if (text.empty() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    // Only overflow gets this far: from_chars still moves past all the digits then, whereas text
    // with no digit leaves end at the start and has been refused above. This lets the caller say
    // out of range instead of not a number.
    if (error != std::errc{}) {
        return WholeText{negative, 0, true};
    }
    return WholeText{negative, magnitude, false};
}

// The limits of T as an error message shows them, such as -128..127. to_string has no overload for
// the 8-bit types, so they are promoted to int and appear as numbers, not characters.
template <typename T>
std::string range_of() {
    return std::to_string(std::numeric_limits<T>::min()) + ".." +
           std::to_string(std::numeric_limits<T>::max());
}

// Reads a whole number, checks it against T and appends it to out. Returns nullopt on success and
// the reason on failure, the convention of all the store and read functions here. Nothing is
// appended when it fails.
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
    // For an 8-bit signed type max is 127 and minMagnitude 128, so -128 passes while 128 and -129
    // are refused. For an unsigned type minMagnitude is 0, so -0 passes and -1 is refused.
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

// Reads a REAL or LREAL directly as T, so that the text is rounded once and the range check is
// that of T. As in store_whole, out grows only on success.
template <typename T>
std::optional<std::string> store_float(std::vector<std::uint8_t> &out, std::string_view text,
                                       const char *typeName) {
    std::string_view digits = text;
    // from_chars takes a leading minus but no plus, so the plus is dropped here. The messages
    // below still quote the text as it was given.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    T value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The test for leftover text comes before the one for range: for a value too large, such as
    // 1e999, from_chars has consumed the whole text and only then reports the error.
    if (digits.empty() || end != digits.data() + digits.size()) {
        return quoted(text) + " is not a number";
    }
    if (error != std::errc{}) {
        return quoted(text) + " is out of range for " + typeName;
    }
    store(out, value);
    return std::nullopt;
}

// The value of a hex digit in either case, or -1 for any other character; unquote relies on the
// negative result to recognise a malformed escape.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The characters of a literal in single quotes, its escapes resolved.
std::optional<std::string> unquote(std::string_view text) {
    // The size test keeps a lone quote from passing as both the opening and the closing one. The
    // pair '' is valid and gives an empty string.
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
        // A dollar sign with nothing after it means that the closing quote was itself escaped, as
        // in 'abc$', so the literal has no end.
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
            // Two hex digits form one byte: $41 gives 4 * 16 + 1 = 65, the letter A. The extra ++i
            // skips the second digit. N, L, R and T are not hex digits, so the branches above
            // never take an escape that belongs here.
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

// Appends a STRING element from either a quoted literal or bare characters. Only in the quoted
// form are escapes resolved; bare text goes in as it stands, dollar signs included.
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
    // The length is checked after the escapes are resolved, so $0A counts as one character, not
    // three.
    if (chars.size() > type.stringLength) {
        return "the text has " + std::to_string(chars.size()) + " characters, more than the " +
               std::to_string(type.stringLength) + " of STRING(" +
               std::to_string(type.stringLength) + ")";
    }
    // The rest of the element is filled with zeros, which is how string_text finds the end of a
    // text shorter than the declared length.
    const std::size_t start = out.size();
    out.insert(out.end(), chars.begin(), chars.end());
    out.resize(start + type.element_size(), 0);
    return std::nullopt;
}

std::optional<std::string> store_plain_element(std::vector<std::uint8_t> &out, const PlcType &type,
                                               std::string_view text);

std::optional<std::string> store_wide_string(std::vector<std::uint8_t> &out, const PlcType &type,
                                             std::string_view text) {
    std::string why;
    const auto units = read_wide_string(text, why);
    if (!units) {
        return why;
    }
    // Counted in 16-bit units, the same measure as the copy below, which takes two bytes for each.
    // This check keeps the copy within the element.
    if (units->size() > type.stringLength) {
        return "the text has " + std::to_string(units->size()) + " characters, more than the " +
               std::to_string(type.stringLength) + " of WSTRING(" +
               std::to_string(type.stringLength) + ")";
    }
    // The element is made full size with zeros first and the units are then copied over its start,
    // so a shorter text leaves zeros behind it.
    const std::size_t start = out.size();
    out.resize(start + type.size(), 0);
    std::memcpy(out.data() + start, units->data(), units->size() * 2);
    return std::nullopt;
}

// An enumeration's value: its name (after the enumeration's own name and #,
// or alone), or a number that is one of its values.
std::optional<std::string> store_enum_value(std::vector<std::uint8_t> &out, const PlcType &type,
                                            std::string_view text) {
    const EnumType &e = *type.enumeration;
    std::string_view name = text;
    // The part before # is dropped only when it is this enumeration's name. In 16#2 it is 16, so
    // the text stays whole and can still be read as a number below.
    if (const auto hash = text.find('#');
        hash != std::string_view::npos && same_name(text.substr(0, hash), e.name)) {
        name = text.substr(hash + 1);
    }
    const EnumValue *value = e.named(name);
    // Names are tried first and a number only when no name fits. The number must belong to one of
    // the listed values; any other is refused, even if the element could hold it.
    if (value == nullptr) {
        if (const auto number = read_whole(text); number && !number->beyond64Bits) {
            // The cast is used only when the magnitude is at most INT64_MAX, so the negation that
            // follows cannot overflow.
            const auto magnitude = static_cast<std::int64_t>(number->magnitude);
            value = number->magnitude <= static_cast<std::uint64_t>(INT64_MAX)
                        ? e.of(number->negative ? -magnitude : magnitude)
                        : nullptr;
        }
    }
    if (value == nullptr) {
        std::string names;
        for (const EnumValue &v : e.values) {
            names += (names.empty() ? "" : ", ") + v.name;
        }
        return quoted(text) + " is no value of " + e.name + " (" + names + ")";
    }
    const std::size_t start = out.size();
    out.resize(start + type.size(), 0);
    put_integer(type.element, value->value, std::span(out).subspan(start));
    return std::nullopt;
}

// A typed literal's value: INT#5 is 5, BOOL#TRUE is TRUE; the type named
// before the # is any elementary type (what a declaration would convert),
// and 16#FF keeps its #, which gives the base.
std::string_view without_type_prefix(std::string_view text) {
    // Only the first # is looked at: INT#16#FF loses INT# and leaves 16#FF, whose base read_whole
    // then handles.
    const auto hash = text.find('#');
    if (hash == std::string_view::npos) {
        return text;
    }
    const std::string_view prefix =
        text.substr(text.starts_with('-') || text.starts_with('+') ? 1 : 0, hash);
    const bool elementaryName =
        std::any_of(ELEMENTARY.begin(), ELEMENTARY.end(),
                    [prefix](const ElementaryInfo &e) { return same_name(prefix, e.name); });
    return elementaryName ? text.substr(hash + 1) : text;
}

// Appends one element that is neither array nor structure, with the type's special forms tried
// before the plain one. On a range failure the bytes are already in out, so out must be a buffer
// the caller discards on error, as read_into does.
std::optional<std::string> store_element(std::vector<std::uint8_t> &out, const PlcType &type,
                                         std::string_view text) {
    if (type.enumeration) {
        return store_enum_value(out, type, text);
    }
    if (is_time_type(type.element)) {
        std::string why;
        // There are three outcomes: a value, a reason why a time literal is wrong, or neither.
        // With neither, the text falls through and is read as a plain number.
        if (const auto value = read_time_literal(type.element, text, why)) {
            const std::size_t start = out.size();
            out.resize(start + type.size(), 0);
            std::memcpy(out.data() + start, &*value, type.size());
            return std::nullopt;
        }
        if (!why.empty()) {
            return why;
        }
    }
    // For a string, what stands before a # is part of the value: INT#5 given to a STRING stays
    // five characters.
    if (!is_string(type.element)) {
        text = without_type_prefix(text);
    }
    const std::size_t start = out.size();
    auto why = store_plain_element(out, type, text);
    // The range is checked on the stored bytes, not on the text, so every way of writing the
    // number, such as 16#0A or INT#10, is judged by the value it produced.
    if (!why && type.range) {
        const std::int64_t value = integer_value(type.element, std::span(out).subspan(start));
        if (value < type.range->low || value > type.range->high) {
            why = quoted(text) + " is outside " + type.name();
        }
    }
    return why;
}

// Stores text by the element type alone; enumerations, time literals, type prefixes and ranges are
// store_element's work and must be dealt with there. Bit strings share the unsigned reader of
// their width, so they accept decimal as well as 16# forms.
std::optional<std::string> store_plain_element(std::vector<std::uint8_t> &out, const PlcType &type,
                                               std::string_view text) {
    const char *name = info(type.element).name;
    switch (type.element) {
    case Elementary::BOOL:
        if (same_name(text, "TRUE") || text == "1") {
            out.push_back(1);
        } else if (same_name(text, "FALSE") || text == "0") {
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
    case Elementary::WSTRING:
        return store_wide_string(out, type, text);
    case Elementary::POINTER:
        return store_whole<std::uint64_t>(out, text, name);
    }
    return "unknown type";
}

// The text of a value of type; nested, as it stands inside a structure
// or another array, an array is in brackets.
std::string value_text(const PlcType &type, std::span<const std::uint8_t> bytes, bool nested) {
    // Arrays and structures call back into this function for each part, with nested set to true.
    // Only the outermost array goes without brackets: two inner arrays print as [1, 2], [3, 4],
    // which read_array takes back.
    if (type.array()) {
        const PlcType element = type.element_type();
        const std::uint32_t size = element.size();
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
            // out starts as the opening parenthesis alone, so a length above 1 means that a member
            // has been written and a comma is due.
            if (out.size() > 1) {
                out += ", ";
            }
            out +=
                m.name + " := " + value_text(m.type, bytes.subspan(m.offset, m.type.size()), true);
        }
        return out + ")";
    }
    return element_text(type, bytes.first(type.size()));
}

// How a value's text is read: a start value's array may list fewer
// values than it has elements.
struct Reading {
    bool fewerValues = false;
};

std::optional<std::string> read_into(const PlcType &type, std::string_view text,
                                     std::span<std::uint8_t> out, bool nested, Reading reading);

// An element's index as a message names it: 2, or 1,3 in two dimensions.
std::string element_number(const PlcType &type, std::uint64_t i) {
    // index_text puts the index in brackets; the first and last characters are cut off here.
    const std::string index = type.index_text(i);
    return index.substr(1, index.size() - 2);
}

// N(a, b): the values a, b, N times over; nullopt when part is no repeat.
std::optional<std::pair<std::uint64_t, std::string_view>> repeat_of(std::string_view part) {
    std::size_t digits = 0;
    while (digits < part.size() && std::isdigit(static_cast<unsigned char>(part[digits])) != 0) {
        ++digits;
    }
    const std::string_view rest = trim(part.substr(digits));
    // A number alone is no repeat, nor is a parenthesis with no count before it, which is how a
    // structure's value begins. In 3(0) the count is 3 and the values are 0; blanks between the
    // count and the parenthesis are allowed.
    if (digits == 0 || !rest.starts_with('(') || !rest.ends_with(')')) {
        return std::nullopt;
    }
    // A count that cannot be converted becomes the largest one, so that read_array reports too
    // many values instead of treating the part as something other than a repeat.
    const auto times = whole<std::uint64_t>(part.substr(0, digits));
    return std::pair{times.value_or(UINT64_MAX), trim(rest.substr(1, rest.size() - 2))};
}

// Whether the bracket that opens text is the one that closes it: [1, 2]
// is, [1, 2], [3, 4] is not.
bool enclosed(std::string_view text) {
    if (!text.starts_with('[') || !text.ends_with(']')) {
        return false;
    }
    char quote = 0;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes the character after a dollar sign is skipped, so an escaped quote does not
        // end the string and brackets in a string do not count towards the depth.
        if (quote != 0 && c == '$') {
            ++i;
        } else if (c == '\'' || c == '"') {
            quote = quote == 0 ? c : (quote == c ? '\0' : quote);
        } else if (quote == 0 && (c == '[' || c == '(')) {
            // The first time the depth is back at 0, the opening bracket has met its partner. In
            // [1, 2], [3, 4] that happens at the first ], which is not the last character, so the
            // answer is false.
            ++depth;
        } else if (quote == 0 && (c == ']' || c == ')') && --depth == 0) {
            return i == text.size() - 1;
        }
    }
    return false;
}

// Whether the brackets around text are those of the array's list. Where
// each element is an array in brackets of its own, [a, b] may be the one
// element of an array of one, as it is printed: the brackets are the
// list's only when what they hold begins as such an element does.
bool list_in_brackets(const PlcType &type, std::string_view text) {
    if (!enclosed(text)) {
        return false;
    }
    if (!type.element_type().array()) {
        return true;
    }
    // Take an array of one array of two. [1, 2] holds 1, 2, which does not begin with a bracket,
    // so the outer pair belongs to the element and stays. [[1, 2]] holds [1, 2], so the outer pair
    // is the list's. A repeat such as 2([0, 0]) also counts as the beginning of an element.
    const std::string_view inside = trim(text.substr(1, text.size() - 2));
    return inside.empty() || inside.starts_with('[') ||
           repeat_of(split_outside(inside, ',').front()).has_value();
}

// Splits text into one part per element and reads each into its own slice of out. Elements with no
// value given keep what out already held. On failure, the elements before the bad one have already
// been written.
std::optional<std::string> read_array(const PlcType &type, std::string_view text,
                                      std::span<std::uint8_t> out, Reading reading) {
    if (list_in_brackets(type, text)) {
        text = trim(text.substr(1, text.size() - 2));
    }
    const std::uint64_t count = type.count();
    // The values, each repeat spelt out, up to one more than fits: enough
    // to know there are too many without spelling out 4000000000(0).
    std::vector<std::string_view> values;
    // given counts the values as written, even those not spelt out in values, so that the message
    // can name the true number.
    std::uint64_t given = 0;
    for (const std::string_view part :
         text.empty() ? std::vector<std::string_view>{} : split_outside(text, ',')) {
        const auto repeat = repeat_of(part);
        const auto inner = repeat ? split_outside(repeat->second, ',') : std::vector{part};
        const std::uint64_t times = repeat ? repeat->first : 1;
        std::uint64_t more = 0;
        // The additions store a wrapped result on overflow, so given is set to the largest value
        // again. It then stands for more than can be counted, and the message further down says so
        // in words.
        if (__builtin_mul_overflow(times, inner.size(), &more) ||
            __builtin_add_overflow(given, more, &given)) {
            given = UINT64_MAX;
        }
        // For 4000000000(0) and an array of 10 this stops after 11 rounds, when values holds more
        // than count. given already has the full number, so the check below still fails.
        for (std::uint64_t t = 0; t < times && values.size() <= count; ++t) {
            values.insert(values.end(), inner.begin(), inner.end());
        }
    }
    // Too few values pass only for a start value, and none at all is allowed there too. Too many
    // are refused in either case.
    const bool fewerTaken = reading.fewerValues && given < count;
    if (given != count && !fewerTaken) {
        return type.name() + " takes " + std::to_string(count) +
               (count == 1 ? " value" : " values") + ", not " +
               (given == UINT64_MAX ? std::string("more than that") : std::to_string(given));
    }
    const PlcType element = type.element_type();
    const std::uint32_t size = element.size();
    for (std::size_t i = 0; i < values.size() && i < count; ++i) {
        if (const auto why =
                read_into(element, values[i], out.subspan(i * size, size), true, reading)) {
            return "element " + element_number(type, i) + ": " + *why;
        }
    }
    return std::nullopt;
}

// Members that text does not name keep the values in out, so (b := 2) changes b and leaves a as
// the base had it. Members may come in any order, but each one at most once.
std::optional<std::string> read_struct(const StructType &structure, std::string_view text,
                                       std::span<std::uint8_t> out, Reading reading) {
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
    // () is valid and names no member, so the structure keeps its base values.
    if (inner.empty()) {
        return std::nullopt;
    }
    std::vector<const StructMember *> given;
    for (const std::string_view part : split_outside(inner, ',')) {
        // The first := separates name from value; later ones belong to a nested structure, as in
        // pos := (x := 1), where the value is (x := 1).
        const auto assign = part.find(":=");
        const std::string_view name = trim(part.substr(0, assign));
        if (assign == std::string_view::npos) {
            return "a member is given as NAME := VALUE, not " + quoted(part);
        }
        const StructMember *member = structure.member(name);
        if (member == nullptr) {
            return structure.name + " has no member " + quoted(name);
        }
        // The entries found are compared, not the text of the names, so different spellings that
        // lead to the same member still count as given twice.
        if (std::find(given.begin(), given.end(), member) != given.end()) {
            return "member " + member->name + " is given twice";
        }
        given.push_back(member);
        if (const auto why =
                read_into(member->type, trim(part.substr(assign + 2)),
                          out.subspan(member->offset, member->type.size()), true, reading)) {
            return "member " + member->name + ": " + *why;
        }
    }
    return std::nullopt;
}

// Reads text as a value of type into out, exactly type.size() bytes.
std::optional<std::string> read_into(const PlcType &type, std::string_view text,
                                     std::span<std::uint8_t> out, bool nested, Reading reading) {
    // A STRING's bare characters are its value, blanks and all: only a
    // literal in quotes has blanks around it to drop.
    const bool bareString = !nested && type.elementary() && is_string(type.element) &&
                            !trim(text).starts_with('\'') && !trim(text).starts_with('"');
    if (!bareString) {
        text = trim(text);
    }
    if (type.array()) {
        return read_array(type, text, out, reading);
    }
    if (type.structure) {
        return read_struct(*type.structure, text, out, reading);
    }
    // A structure's text given to a plain value gets its own message here; otherwise it would only
    // be reported as, say, not a whole number. A bare string is exempt, since such characters may
    // be its value.
    if (!bareString && text.starts_with('(') && text.find(":=") != std::string_view::npos) {
        return "a " + type.name() + " is written as one value, not as a structure " + quoted(text);
    }
    // The store functions append, while out is a fixed slice of a larger value. The element is
    // built apart and copied only on success, so a refused element leaves its slice unchanged.
    std::vector<std::uint8_t> element;
    element.reserve(out.size());
    if (auto why = store_element(element, type, text)) {
        return why;
    }
    std::copy(element.begin(), element.end(), out.begin());
    return std::nullopt;
}

// Checks bytes that are already stored, where store_element checks a value being read. It stops at
// the first element or member outside its range and puts the path in front on the way back, such
// as member a: element 2: followed by the reason.
std::optional<std::string> outside(const PlcType &type, std::span<const std::uint8_t> bytes) {
    if (type.array()) {
        const PlcType element = type.element_type();
        const std::uint32_t size = element.size();
        for (std::uint32_t i = 0; i < type.count(); ++i) {
            if (auto why = outside(element, bytes.subspan(std::size_t{i} * size, size))) {
                return "element " + element_number(type, i) + ": " + *why;
            }
        }
    } else if (type.structure) {
        for (const StructMember &m : type.structure->members) {
            if (auto why = outside(m.type, bytes.subspan(m.offset, m.type.size()))) {
                return "member " + m.name + ": " + *why;
            }
        }
    } else if (type.range) {
        const std::int64_t value = integer_value(type.element, bytes);
        if (value < type.range->low || value > type.range->high) {
            return std::to_string(value) + " is outside " + type.name();
        }
    }
    return std::nullopt;
}

}  // namespace

// bytes must hold at least type.size() bytes. The outermost array is written without brackets, a
// form that parse_value accepts as well as the bracketed one.
std::string format_value(const PlcType &type, std::span<const std::uint8_t> bytes) {
    return value_text(type, bytes, false);
}

namespace {

// The value text gives, read over out, which becomes it: taken, not
// copied, since every line of a symbol file with a start value comes here.
Parsed<std::vector<std::uint8_t>> read_over(const PlcType &type, std::string_view text,
                                            std::vector<std::uint8_t> out) {
    using Result = Parsed<std::vector<std::uint8_t>>;
    // A base shorter than the type is filled up with zeros and a longer one is cut, so read_into
    // gets exactly the size its slices are computed from.
    out.resize(type.size(), 0);
    // out may be half written when this fails; it is dropped with the failure and no partial value
    // reaches the caller.
    if (const auto why = read_into(type, text, out, false, Reading{})) {
        return Result::failure(*why);
    }
    return out;
}

}  // namespace

// With no base given, structure members that the text leaves out take the type's start value. An
// array must still be given in full.
Parsed<std::vector<std::uint8_t>> parse_value(const PlcType &type, std::string_view text) {
    return read_over(type, text, start_value(type));
}

// Members that the text leaves out keep their value from base. base is copied, so the caller's
// bytes stay as they were, also when the text is refused.
Parsed<std::vector<std::uint8_t>> parse_value(const PlcType &type, std::string_view text,
                                              std::span<const std::uint8_t> base) {
    return read_over(type, text, std::vector<std::uint8_t>(base.begin(), base.end()));
}

Parsed<std::vector<std::uint8_t>> parse_start_value(const PlcType &type, std::string_view text) {
    using Result = Parsed<std::vector<std::uint8_t>>;
    std::vector<std::uint8_t> out = start_value(type);
    // Reading{true} is what sets this apart from parse_value: arrays may list fewer values than
    // they have elements, and the remaining elements keep the type's own start value. For an array
    // of five, 1, 2 sets the first two.
    if (const auto why = read_into(type, text, out, false, Reading{true})) {
        return Result::failure(*why);
    }
    return out;
}

// nullopt means that no range was violated, which includes types that have no range at all. bytes
// must cover type.size() bytes, since elements and members are cut out of it by offset.
std::optional<std::string> outside_range(const PlcType &type, std::span<const std::uint8_t> bytes) {
    return outside(type, bytes);
}

}  // namespace plcsim
