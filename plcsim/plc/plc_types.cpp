/*
 * Turns the text of PLC types and values into descriptions and bytes, and back. parse_type()
 * yields a PlcType, whose element size and bounds then steer both parse_value(), which appends
 * each element's bytes to one buffer, and format_value(), which cuts the bytes into elements
 * again. Helpers that parse a type report failure through Parsed, while the store functions return
 * the reason as text, or nothing on success. Numbers are copied in the host's byte order, and a
 * STRING takes one byte more than its length, for the closing zero.
 */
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

// info() uses an Elementary's numeric value as the index, so the rows must stand in the order of
// the enumerators. Parsing does not depend on the order, as take_keyword() matches whole words
// only.
constexpr std::array<ElementaryInfo, 15> ELEMENTARY{{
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
}};

// at() throws std::out_of_range for a value beyond the table rather than reading past it.
const ElementaryInfo &info(Elementary e) { return ELEMENTARY.at(static_cast<std::size_t>(e)); }

using text::is_blank;
using text::trim;

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // toupper is undefined for a negative char, which a byte above 0x7F can be, hence
               // the casts.
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

bool word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Takes keyword from the front of text, in any case, when it is there as a
// word of its own: OFINT is no OF followed by INT.
bool take_keyword(std::string_view &text, std::string_view keyword) {
    // The length is tested first, so text[keyword.size()] is read only when it exists. On failure
    // text is left as it was, and the caller can try another keyword. ARRAY[ passes, since a
    // bracket is no word character.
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
    // Decimal digits only, with a minus sign for a signed T. An empty text, a plus sign, an
    // overflow or anything after the digits gives no value.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

Parsed<PlcType> parse_elementary(std::string_view text) {
    const std::string_view original = text;
    for (const ElementaryInfo &e : ELEMENTARY) {
        // Each keyword is tried on a fresh copy, since a match cuts the copy down to what follows
        // the type's name.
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
                // close counts from the opening bracket at 0: for (80) it is 3, and substr(1, 2)
                // gives 80.
                const auto length = close == std::string_view::npos
                                        ? std::nullopt
                                        : whole<std::uint32_t>(trim(rest.substr(1, close - 1)));
                // The closing zero takes a byte as well, so n + 1 may be at most MAX_VALUE_SIZE
                // and n itself must stay below it.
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

// Expects the text after the word ARRAY, with blanks trimmed, so a bracket has to come first.
Parsed<PlcType> parse_array(std::string_view text) {
    const std::string shape = "an array is written ARRAY[lower..upper] OF TYPE";
    if (text.empty() || text.front() != '[') {
        return Parsed<PlcType>::failure(shape);
    }
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
        return Parsed<PlcType>::failure(shape);
    }
    const std::string_view bounds = text.substr(1, close - 1);
    // Tested before the bounds are read, so that 0..1, 0..1 gets this message and not the general
    // one about the shape.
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
    // With bounds from -2147483647 to 2147483647, the largest count is 4294967295, which still
    // fits 32 bits. Each bound is tested on its outer side only; the comparison of the two below
    // limits the other side.
    constexpr std::int64_t BOUND_LIMIT = std::int64_t{1} << 31;
    if (!lower || !upper || *lower <= -BOUND_LIMIT || *upper >= BOUND_LIMIT) {
        return Parsed<PlcType>::failure(shape);
    }
    // Equal bounds are valid and make an array of one element.
    if (*upper < *lower) {
        return Parsed<PlcType>::failure("the upper bound " + std::to_string(*upper) +
                                        " is below the lower bound " + std::to_string(*lower));
    }
    std::string_view rest = trim(text.substr(close + 1));
    if (!take_keyword(rest, "OF") || rest.empty()) {
        return Parsed<PlcType>::failure(shape);
    }
    // Looks for a nested ARRAY on a copy, since rest must still hold the element type for
    // parse_elementary().
    std::string_view nested = rest;
    if (take_keyword(nested, "ARRAY")) {
        return Parsed<PlcType>::failure("only one-dimensional arrays are supported");
    }
    Parsed<PlcType> type = parse_elementary(rest);
    if (!type) {
        return type;
    }
    // Multiplied in 64 bits: 4294967295 elements of 8 bytes would wrap in 32 and could slip under
    // the limit.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(*upper - *lower + 1) * type->element_size();
    // The array fields are set before the size is judged because name() needs them for the
    // message.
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

// ----- values -----

bool printable(char c) { return c >= 0x20 && c < 0x7F; }

std::string string_text(const PlcType &type, std::span<const std::uint8_t> bytes) {
    // The text ends at the first zero byte, or after stringLength characters when there is none.
    // The last byte of the element is not searched, so it never becomes text.
    const auto end = std::find(bytes.begin(), bytes.begin() + type.stringLength, std::uint8_t{0});
    return {bytes.begin(), end};
}

// A STRING in single quotes, as a literal that reads back the same: the
// quotes show where it begins and ends, blanks and all, and a quote, a
// dollar sign or a byte that is no printable character is escaped.
std::string string_literal(std::string_view s) {
    // For example, it's becomes 'it$'s' and a line feed becomes $0A. unquote() resolves both
    // forms.
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'' || c == '$') {
            out += '$';
            out += c;
        } else if (printable(c)) {
            out += c;
        } else {
            constexpr const char *HEX = "0123456789ABCDEF";
            // Without the cast a byte above 0x7F could be negative, and its shifted value no index
            // into HEX.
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
    // Copied rather than cast, since an element may lie at any address. bytes must hold at least
    // sizeof(T) bytes.
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

template <typename T>
std::string float_text(T value) {
    std::array<char, 64> buf{};
    // Without a precision, to_chars writes the shortest text that reads back as the same T, so a
    // REAL of 0.1 shows as 0.1 and not with the digits of a double.
    const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return {buf.data(), result.ptr};
}

std::string element_text(const PlcType &type, std::span<const std::uint8_t> bytes) {
    switch (type.element) {
    case Elementary::BOOL:
        // Any byte but 0 reads as TRUE, though store_element() writes only 1.
        return bytes[0] != 0 ? "TRUE" : "FALSE";
    case Elementary::BYTE:
    case Elementary::USINT:
        return std::to_string(bytes[0]);
    case Elementary::SINT:
        // to_string has no overload for 8-bit types; the value widens to int and comes out as a
        // number, not a character.
        return std::to_string(load<std::int8_t>(bytes));
    case Elementary::WORD:
    case Elementary::UINT:
        return std::to_string(load<std::uint16_t>(bytes));
    case Elementary::INT:
        return std::to_string(load<std::int16_t>(bytes));
    case Elementary::DWORD:
    case Elementary::UDINT:
        return std::to_string(load<std::uint32_t>(bytes));
    case Elementary::DINT:
        return std::to_string(load<std::int32_t>(bytes));
    case Elementary::LINT:
        return std::to_string(load<std::int64_t>(bytes));
    case Elementary::ULINT:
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

// Sign and magnitude are kept apart so that one form covers both LINT and ULINT:
// -9223372036854775808 has a magnitude that no positive std::int64_t can hold.
struct WholeText {
    bool negative;
    std::uint64_t magnitude;
    // Set when the digits are valid but too large; magnitude is then 0 and means nothing.
    bool beyond64Bits;
};

// A whole number's sign and magnitude, read as IEC literals write it.
std::optional<WholeText> read_whole(std::string_view text) {
    bool negative = false;
    // The sign stands before the base: -16#FF is -255, while 16#-FF is refused, since from_chars
    // takes no minus sign for an unsigned number.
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
    // Tested before error on purpose. On overflow from_chars still moves end past all the digits,
    // so 99999999999999999999 goes on to be called out of range; with no digits, end stays at the
    // start and the text is no number.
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
    // For SINT, max is 127 and the lowest value's magnitude 128, so -128 passes and -129 does not.
    // For an unsigned type the only negative text that passes is -0.
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    // The most negative value's magnitude; 0 for the unsigned types.
    const std::uint64_t minMagnitude =
        std::numeric_limits<T>::is_signed ? max + 1 : std::uint64_t{0};
    if (beyond64Bits || (!negative && magnitude > max) || (negative && magnitude > minMagnitude)) {
        return quoted(text) + " is out of range for " + typeName + " (" + range_of<T>() + ")";
    }
    T value{};
    // For -128 as a SINT, the subtraction gives 0xFFFFFFFFFFFFFF80, whose lowest byte, 0x80, is
    // -128.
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
    // from_chars takes no plus sign, so it is dropped first; the messages still quote the text as
    // it was given.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    T value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // As in read_whole(), end comes before error, so 1e39 for a REAL is reported as out of range
    // and not as no number.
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
    // Letters count in either case; -1 marks a character that is no hex digit.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The characters of a literal in single quotes, its escapes resolved.
std::optional<std::string> unquote(std::string_view text) {
    // The size test refuses a lone quote, which would be both the first and the last character.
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
        // A dollar sign with nothing after it escapes nothing, as in 'abc$', so the literal is
        // refused.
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
            // $41 gives 4 * 16 + 1 = 65, the letter A. The letters tested before this are no hex
            // digits, so no pair of digits is mistaken for one of them.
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
    // A leading quote commits the text to being a literal. Without one, the characters are stored
    // as they stand and a dollar sign is just a character.
    if (text.starts_with('\'')) {
        const auto unquoted = unquote(text);
        if (!unquoted) {
            return "the text " + std::string(text) +
                   " is not a string in single quotes (a quote inside is written $')";
        }
        chars = *unquoted;
    }
    // Counted after the escapes are resolved, so '$0A' is one character. A text of exactly
    // stringLength fits.
    if (chars.size() > type.stringLength) {
        return "the text has " + std::to_string(chars.size()) + " characters, more than the " +
               std::to_string(type.stringLength) + " of STRING(" +
               std::to_string(type.stringLength) + ")";
    }
    // out may already hold earlier elements of an array, so the padding is measured from here. In
    // a STRING(5), ab takes its 2 characters and 4 zeros, the closing one included.
    const std::size_t start = out.size();
    out.insert(out.end(), chars.begin(), chars.end());
    out.resize(start + type.element_size(), 0);
    return std::nullopt;
}

std::optional<std::string> store_element(std::vector<std::uint8_t> &out, const PlcType &type,
                                         std::string_view text) {
    // On success exactly element_size() bytes are appended, which keeps array elements at even
    // distances. On failure nothing is appended and the reason is returned.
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
        return store_whole<std::uint32_t>(out, text, name);
    case Elementary::DINT:
        return store_whole<std::int32_t>(out, text, name);
    case Elementary::LINT:
        return store_whole<std::int64_t>(out, text, name);
    case Elementary::ULINT:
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

// The elements of a comma list; commas inside quotes belong to the string.
std::vector<std::string_view> split_list(std::string_view text) {
    // The parts are views into text and last only as long as its characters do.
    std::vector<std::string_view> parts;
    bool inQuote = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only inside quotes does a dollar sign escape: 'a$',b', 'c' splits into two parts, since
        // neither the escaped quote nor the comma after it counts.
        if (inQuote && c == '$') {
            ++i;  // the escaped character cannot end the string
        } else if (c == '\'') {
            inQuote = !inQuote;
        } else if (c == ',' && !inQuote) {
            parts.push_back(trim(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    // The last part has no comma after it, so it is added here. Empty text therefore gives one
    // empty part, and 1,2, gives three, the last one empty.
    parts.push_back(trim(text.substr(start)));
    return parts;
}

}  // namespace

std::uint32_t PlcType::element_size() const {
    return element == Elementary::STRING ? stringLength + 1 : info(element).size;
}

std::string PlcType::name() const {
    // Written in the form parse_type() reads, with a STRING's length given even when it is the
    // default.
    std::string elementName = info(element).name;
    if (element == Elementary::STRING) {
        elementName += "(" + std::to_string(stringLength) + ")";
    }
    if (!array) {
        return elementName;
    }
    return "ARRAY[" + std::to_string(lower) + ".." + std::to_string(upper) + "] OF " + elementName;
}

Parsed<PlcType> parse_type(std::string_view text) {
    text = trim(text);
    // The keyword is taken from a copy, so that parse_elementary() gets the text whole and can
    // quote it in its error.
    std::string_view rest = text;
    if (take_keyword(rest, "ARRAY")) {
        return parse_array(rest);
    }
    return parse_elementary(text);
}

std::string format_value(const PlcType &type, std::span<const std::uint8_t> bytes) {
    // bytes must hold the whole value: first() and subspan() do not check that the span is long
    // enough.
    const std::uint32_t size = type.element_size();
    if (!type.array) {
        return element_text(type, bytes.first(size));
    }
    std::string out;
    for (std::uint32_t i = 0; i < type.count(); ++i) {
        if (i != 0) {
            out += ", ";
        }
        // Elements lie back to back, so with 4-byte elements number 3 starts at byte 12. The index
        // is widened before the multiplication.
        out += element_text(type, bytes.subspan(std::size_t{i} * size, size));
    }
    return out;
}

Parsed<std::vector<std::uint8_t>> parse_value(const PlcType &type, std::string_view text) {
    using Result = Parsed<std::vector<std::uint8_t>>;
    // A STRING's bare characters are its value, blanks and all: only a
    // literal in quotes has blanks around it to drop.
    const bool bareString =
        !type.array && type.element == Elementary::STRING && !trim(text).starts_with('\'');
    if (!bareString) {
        text = trim(text);
    }
    std::vector<std::uint8_t> out;
    out.reserve(type.size());
    if (!type.array) {
        if (const auto why = store_element(out, type, text)) {
            return Result::failure(*why);
        }
        return out;
    }
    // The brackets are optional, so the plain list that format_value() writes can be read as well.
    if (text.starts_with('[') && text.ends_with(']')) {
        text = trim(text.substr(1, text.size() - 2));
    }
    const auto parts = split_list(text);
    // The count must match exactly, and it is checked before any element is stored.
    if (parts.size() != type.count()) {
        return Result::failure(type.name() + " takes " + std::to_string(type.count()) +
                               (type.count() == 1 ? " value" : " values") + ", not " +
                               std::to_string(parts.size()));
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (const auto why = store_element(out, type, parts[i])) {
            // Elements are named by their PLC index: in an ARRAY[5..7] the second part is element
            // 6. The bytes stored so far are dropped with out, so a caller never gets part of a
            // value.
            return Result::failure("element " +
                                   std::to_string(type.lower + static_cast<std::int64_t>(i)) +
                                   ": " + *why);
        }
    }
    return out;
}

}  // namespace plcsim
