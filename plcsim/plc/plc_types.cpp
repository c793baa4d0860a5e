/*
 * Turns the text of PLC types into PlcType values, lays structures out in memory, and converts the
 * bytes of values to text and back. Type parsing starts in parse_any(), which peels off arrays and
 * hands the rest to parse_single(); make_struct() and make_enum() check and build the composite
 * types. Values follow one recursion in both directions: value_text() and read_into() descend
 * through arrays and structures until element_text() or store_element() handles a single element.
 * The ELEMENTARY table gives names, sizes and signs to both halves. Errors travel up as text, with
 * the enclosing levels adding the element or member concerned.
 */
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
#include "plcsim/plc/wide_string_text.h"

namespace plcsim {

namespace {

// One row of the table that names, sizes and signs an elementary type. The size decides how many
// bytes the integer functions copy, so it must match the type's width in memory.
struct ElementaryInfo {
    Elementary element;
    const char *name;
    std::uint32_t size;  // 0: STRING and WSTRING, whose size is their length
    bool isSigned;
};

// The rows stand in the order of Elementary's values, because info() indexes by the enumerator and
// does not search the element field. A row out of step would give types the wrong name, size and
// sign.
constexpr std::array<ElementaryInfo, 23> ELEMENTARY{{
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
    {Elementary::WSTRING, "WSTRING", 0, false},
    {Elementary::POINTER, "POINTER", 8, false},
}};

// The short names IEC gives two of them.
constexpr std::array<std::pair<const char *, Elementary>, 2> SHORT_NAMES{{
    {"TOD", Elementary::TIME_OF_DAY},
    {"DT", Elementary::DATE_AND_TIME},
}};

// at() checks the index, so an enumerator past the table's end throws std::out_of_range instead of
// reading beyond it.
const ElementaryInfo &info(Elementary e) { return ELEMENTARY.at(static_cast<std::size_t>(e)); }

bool is_string(Elementary e) { return e == Elementary::STRING || e == Elementary::WSTRING; }

using text::is_blank;
using text::trim;

// The underscore counts as part of a word, which keeps TIME from matching the front of
// TIME_OF_DAY. The cast to unsigned char is needed because std::isalnum is undefined for negative
// values, which a plain char may hold.
bool word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Takes keyword from the front of text, in any case, when it is there as a
// word of its own: OFINT is no OF followed by INT.
bool take_keyword(std::string_view &text, std::string_view keyword) {
    // text is left untouched on failure, so callers can try one keyword after another on the same
    // view. With the keyword OF, the text OF INT leaves INT.
    if (text.size() < keyword.size() || !same_name(text.substr(0, keyword.size()), keyword) ||
        (text.size() > keyword.size() && word_character(text[keyword.size()]))) {
        return false;
    }
    text.remove_prefix(keyword.size());
    text = trim(text);
    return true;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// Reads a decimal whole number that must fill the entire text: blanks, trailing characters, an
// empty text or a value beyond T give nullopt. std::from_chars takes no leading plus, so one is
// dropped first.
template <typename T>
std::optional<T> whole(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Accepts letters, digits and underscores, not beginning with a digit and not empty.
// parse_single() looks a text up among the named types when it passes this test, and make_enum()
// demands it of its value names.
bool identifier(std::string_view text) {
    return !text.empty() && std::isdigit(static_cast<unsigned char>(text.front())) == 0 &&
           std::all_of(text.begin(), text.end(), word_character);
}

// The smallest and largest value of a whole-number type, in 64 bits: an
// unsigned 64-bit type's largest is held as the most a signed one holds,
// which is as far as a subrange or an enumeration reaches.
std::pair<std::int64_t, std::int64_t> integer_limits(Elementary e) {
    const ElementaryInfo &i = info(e);
    const unsigned bits = i.size * 8;
    // Shifting by 64 would be undefined, so eight-byte types take their limits from
    // numeric_limits. The narrower ones are computed: INT has 16 bits and gives -32768..32767,
    // USINT has 8 and gives 0..255.
    if (bits >= 64) {
        return i.isSigned ? std::pair{std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()}
                          : std::pair{std::int64_t{0}, std::numeric_limits<std::int64_t>::max()};
    }
    if (i.isSigned) {
        return {-(std::int64_t{1} << (bits - 1)), (std::int64_t{1} << (bits - 1)) - 1};
    }
    return {0, (std::int64_t{1} << bits) - 1};
}

// How a type's text may name a structured type: by a name declared before
// (a symbol file), or spelt out with its members (a description).
struct TypeSource {
    // A reference, so the table must outlive the parse.
    const TypeNames &names;
    bool descriptions = false;
};

Parsed<PlcType> parse_any(std::string_view text, const TypeSource &source);

// (n) or [n] after STRING and WSTRING: the length, taken from rest.
std::optional<std::string> take_length(std::string_view &rest, PlcType &type) {
    // Set before looking for a bracket, so a plain STRING gets the default length, and whatever
    // follows stays in rest for the caller to judge.
    type.stringLength = DEFAULT_STRING_LENGTH;
    if (rest.empty() || (rest.front() != '(' && rest.front() != '[')) {
        return std::nullopt;
    }
    const char closing = rest.front() == '(' ? ')' : ']';
    // One character less than the byte limit allows, which leaves room for the terminating zero
    // that size() adds. A WSTRING gets half as many, since its characters take two bytes.
    const std::uint32_t most =
        (type.element == Elementary::WSTRING ? MAX_VALUE_SIZE / 2 : MAX_VALUE_SIZE) - 1;
    const auto close = rest.find(closing);
    // A missing closing bracket, a text that is no number and a number beyond 32 bits become 0
    // here, which is refused below with a single message. Opening and closing signs must match:
    // STRING(8] has no ) and fails.
    const std::uint32_t length =
        close == std::string_view::npos
            ? 0
            : whole<std::uint32_t>(trim(rest.substr(1, close - 1))).value_or(0);
    const std::string name = info(type.element).name;
    if (length == 0 || length > most) {
        return "a " + name + "'s length is written " + name + "(n), n from 1 to " +
               std::to_string(most);
    }
    type.stringLength = length;
    rest = trim(rest.substr(close + 1));
    return std::nullopt;
}

// (low..high) after a whole-number type, taken from rest.
std::optional<std::string> take_subrange(std::string_view &rest, PlcType &type) {
    // The caller has seen the opening parenthesis, so the inside starts at position 1. Without a
    // closing one the inside stays empty, has no dots and ends in the message about the form.
    const auto close = rest.find(')');
    const std::string_view inside =
        close == std::string_view::npos ? std::string_view{} : rest.substr(1, close - 1);
    const auto dots = inside.find("..");
    const std::string name = info(type.element).name;
    if (dots == std::string_view::npos) {
        return "a subrange is written " + name + " (low..high)";
    }
    const auto lowText = whole<std::int64_t>(trim(inside.substr(0, dots)));
    const auto highText = whole<std::int64_t>(trim(inside.substr(dots + 2)));
    if (!lowText || !highText) {
        return "a subrange is written " + name + " (low..high)";
    }
    const std::int64_t low = *lowText;
    const std::int64_t high = *highText;
    const auto [least, most] = integer_limits(type.element);
    // Both ends may be equal. For SINT, (0..200) is refused because 200 exceeds 127, and (5..1)
    // because its ends are reversed.
    if (low > high || low < least || high > most) {
        return "the subrange " + std::to_string(low) + ".." + std::to_string(high) +
               " does not lie within " + name + " (" + std::to_string(least) + ".." +
               std::to_string(most) + ")";
    }
    type.range = Subrange{low, high};
    rest = trim(rest.substr(close + 1));
    return std::nullopt;
}

// Tries the names in table order, then the short ones, and stops at the first that matches as a
// whole word. A length is taken after a string and a subrange after a whole-number type; in
// REAL(0..1) the parentheses stay in rest, and the text is refused as unknown.
Parsed<PlcType> parse_elementary(std::string_view text) {
    const std::string_view original = text;
    std::vector<std::pair<const char *, Elementary>> names;
    for (const ElementaryInfo &e : ELEMENTARY) {
        // A pointer needs the name of its target, which parse_single() collects, so the bare word
        // POINTER is no elementary type here.
        if (e.element != Elementary::POINTER) {
            names.emplace_back(e.name, e.element);
        }
    }
    names.insert(names.end(), SHORT_NAMES.begin(), SHORT_NAMES.end());
    for (const auto &[name, element] : names) {
        std::string_view rest = text;
        if (!take_keyword(rest, name)) {
            continue;
        }
        PlcType type;
        type.element = element;
        if (is_string(element)) {
            if (auto why = take_length(rest, type)) {
                return Parsed<PlcType>::failure(*why);
            }
        } else if (is_whole_number(element) && rest.starts_with('(')) {
            if (auto why = take_subrange(rest, type)) {
                return Parsed<PlcType>::failure(*why);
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
    // Holds the sign that opened the current string, or 0 outside one. Separators inside a string
    // are passed over, so 'a,b', 2 split at commas yields two parts. The other kind of quote
    // within a string is an ordinary character.
    char quote = 0;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0 && c == '$') {
            ++i;  // the escaped character cannot end the string
        } else if (c == '\'' || c == '"') {
            quote = quote == 0 ? c : (quote == c ? '\0' : quote);
        } else if (quote != 0) {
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
    // The last part has no separator after it. An empty text thus gives one empty part, not none,
    // so callers that allow an empty list must test for it before the split.
    parts.push_back(trim(text.substr(start)));
    return parts;
}

// NAME{member : TYPE; ...}, as description() writes a structured type.
Parsed<PlcType> parse_described_struct(std::string_view text, const TypeSource &source) {
    // The first brace opens this structure and the last character must close it. The braces of
    // nested structures lie between, and split_outside() keeps them together, so a member's text
    // arrives whole at parse_any().
    const auto open = text.find('{');
    const std::string_view name = trim(text.substr(0, open));
    if (!identifier(name) || !text.ends_with('}')) {
        return Parsed<PlcType>::failure("unknown type " + quoted(text));
    }
    std::vector<DeclaredMember> members;
    for (const std::string_view part :
         split_outside(text.substr(open + 1, text.size() - open - 2), ';')) {
        // The first colon ends the member's name. Later ones belong to its type, such as the :=
        // signs of an enumeration.
        const auto colon = part.find(':');
        if (colon == std::string_view::npos) {
            return Parsed<PlcType>::failure("unknown type " + quoted(text));
        }
        auto type = parse_any(part.substr(colon + 1), source);
        if (!type) {
            return type;
        }
        // The start bytes stay empty, so make_struct() gives the member its type's own start
        // value; a description carries no declared ones.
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

// NAME#BASE(A := 0, B := 5), as description() writes an enumeration.
Parsed<PlcType> parse_described_enum(std::string_view text) {
    const auto hash = text.find('#');
    const auto open = text.find('(');
    // The parenthesis must come after the #, or the length passed to substr would wrap around.
    // Colour#INT(Red := 0) yields the base text INT.
    const auto base = open == std::string_view::npos || open < hash
                          ? Parsed<PlcType>::failure("")
                          : parse_elementary(trim(text.substr(hash + 1, open - hash - 1)));
    const std::string_view enumName = trim(text.substr(0, hash));
    // An empty name is allowed: an enumeration declared in place has none, and its description
    // begins with the #.
    if ((!enumName.empty() && !identifier(enumName)) || !base || !base->elementary() ||
        !is_whole_number(base->element) || base->range || !text.ends_with(')')) {
        return Parsed<PlcType>::failure("unknown type " + quoted(text));
    }
    std::vector<EnumValue> values;
    for (const std::string_view part :
         split_outside(text.substr(open + 1, text.size() - open - 2), ',')) {
        const auto assign = part.find(":=");
        const auto value = assign == std::string_view::npos
                               ? std::nullopt
                               : whole<std::int64_t>(trim(part.substr(assign + 2)));
        if (!value) {
            return Parsed<PlcType>::failure("unknown type " + quoted(text));
        }
        values.push_back({std::string(trim(part.substr(0, assign))), *value});
    }
    // Duplicate names and the base type's limits are left to make_enum(). The description names no
    // start value, so the default start index applies.
    return make_enum(std::string(trim(text.substr(0, hash))), base->element, std::move(values));
}

// One type that is no array: elementary, a pointer, or one of a name.
Parsed<PlcType> parse_single(std::string_view text, const TypeSource &source) {
    // The brace is tested before the # because a structure's description can contain an
    // enumeration's, # included. When descriptions are not allowed, the text goes on to the rules
    // below.
    if (source.descriptions && text.find('{') != std::string_view::npos) {
        return parse_described_struct(text, source);
    }
    if (source.descriptions && text.find('#') != std::string_view::npos) {
        return parse_described_enum(text);
    }
    std::string_view rest = text;
    // take_keyword() changes rest alone: when POINTER is not followed by TO, the untouched text is
    // still looked up as a type's name below.
    if ((take_keyword(rest, "POINTER") || take_keyword(rest, "REFERENCE")) &&
        take_keyword(rest, "TO")) {
        if (rest.empty()) {
            return Parsed<PlcType>::failure("a pointer is written POINTER TO TYPE");
        }
        // What it points to is never followed: only its name is kept.
        PlcType type;
        type.element = Elementary::POINTER;
        // The whole text is kept, POINTER TO INT and not INT, so elementary_name() can return it
        // as it stands.
        type.pointee = std::string(text);
        return type;
    }
    // Declared names are looked up before the elementary ones, so a declared type wins where both
    // would match.
    if (identifier(text)) {
        if (const auto named = source.names.find(text); named != source.names.end()) {
            return named->second;
        }
    }
    return parse_elementary(text);
}

// The product of the counts, or nullopt past what 64 bits hold.
std::optional<std::uint64_t> bytes_of(std::uint64_t elementSize,
                                      const std::vector<ArrayBounds> &dims) {
    std::uint64_t bytes = elementSize;
    for (const ArrayBounds &d : dims) {
        // In unsigned arithmetic: the bounds may lie anywhere in 64 bits,
        // and the whole range of them has 2^64 elements, which wraps to 0.
        const std::uint64_t span =
            static_cast<std::uint64_t>(d.upper) - static_cast<std::uint64_t>(d.lower);
        if (span == UINT64_MAX || __builtin_mul_overflow(bytes, span + 1, &bytes)) {
            return std::nullopt;
        }
    }
    return bytes;
}

// Receives the text after the word ARRAY. An element that is an array itself adds its dimensions
// behind the ones read here, so nested arrays end up flat in dims, outermost first.
Parsed<PlcType> parse_array(std::string_view text, const TypeSource &source) {
    const std::string shape = "an array is written ARRAY[lower..upper] OF TYPE";
    if (text.empty() || text.front() != '[') {
        return Parsed<PlcType>::failure(shape);
    }
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
        return Parsed<PlcType>::failure(shape);
    }
    std::vector<ArrayBounds> dims;
    for (const std::string_view bounds : split_outside(text.substr(1, close - 1), ',')) {
        const auto dots = bounds.find("..");
        const auto lower = dots == std::string_view::npos
                               ? std::nullopt
                               : whole<std::int64_t>(trim(bounds.substr(0, dots)));
        const auto upper = dots == std::string_view::npos
                               ? std::nullopt
                               : whole<std::int64_t>(trim(bounds.substr(dots + 2)));
        if (!lower || !upper) {
            return Parsed<PlcType>::failure(shape);
        }
        if (*upper < *lower) {
            return Parsed<PlcType>::failure("the upper bound " + std::to_string(*upper) +
                                            " is below the lower bound " + std::to_string(*lower));
        }
        // joined marks a dimension written in the same brackets as the one before it. [0..1, 0..2]
        // gives false, true, whereas [0..1] OF ARRAY[0..2] gives false, false; first_brackets()
        // relies on this to tell them apart.
        dims.push_back({*lower, *upper, !dims.empty()});
    }
    std::string_view rest = trim(text.substr(close + 1));
    if (!take_keyword(rest, "OF") || rest.empty()) {
        return Parsed<PlcType>::failure(shape);
    }
    Parsed<PlcType> type = parse_any(rest, source);
    if (!type) {
        return type;
    }
    const std::uint32_t elementSize = type->size();
    dims.insert(dims.end(), type->dims.begin(), type->dims.end());
    type->dims = std::move(dims);
    const auto bytes = bytes_of(elementSize, type->dims);
    if (!bytes || *bytes > MAX_VALUE_SIZE) {
        const std::string taken = bytes ? std::to_string(*bytes) : "more than 2^64";
        return Parsed<PlcType>::failure(type->name() + " takes " + taken +
                                        " bytes, more than the " + std::to_string(MAX_VALUE_SIZE) +
                                        " a value may take");
    }
    return type;
}

// The entry of the recursive parse. The word ARRAY is taken off here, and parse_array() comes back
// to this function for the element's type.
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

// Stops at the first zero byte, or after stringLength characters when there is none, so a value
// without its terminator is not read past its text.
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

// Copies with memcpy since the bytes may lie at any address; reading through a cast pointer could
// be misaligned and would break the aliasing rules.
template <typename T>
T load(std::span<const std::uint8_t> bytes) {
    T value{};
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// std::to_chars without a format gives the shortest text that reads back to the same value,
// whatever the locale: a REAL of 0.1 comes out as 0.1, without the further digits it would show as
// a double.
template <typename T>
std::string float_text(T value) {
    std::array<char, 64> buf{};
    const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return {buf.data(), result.ptr};
}

// A whole number's value, sign-extended when its type is signed; an
// unsigned 64-bit value past the most a signed one holds comes out
// negative, which lies outside every subrange and enumeration.
std::int64_t integer_value(Elementary e, std::span<const std::uint8_t> bytes) {
    const ElementaryInfo &i = info(e);
    std::uint64_t bits = 0;
    std::memcpy(&bits, bytes.data(), i.size);  // the machine's order: little-endian here
    const unsigned width = i.size * 8;
    // For a SINT byte 0x80 the width is 8 and bit 7 is set, so the bits above it become ones and
    // the result is -128. At 64 bits there is nothing to extend, and the shift would be undefined.
    if (i.isSigned && width < 64 && ((bits >> (width - 1)) & 1U) != 0) {
        bits |= ~std::uint64_t{0} << width;
    }
    return static_cast<std::int64_t>(bits);
}

// Copies the low bytes, which come first in little-endian order. The value must already fit the
// type, since higher bits are dropped silently; make_enum() and take_subrange() check that before
// a value gets here.
void put_integer(Elementary e, std::int64_t value, std::span<std::uint8_t> out) {
    std::memcpy(out.data(), &value, info(e).size);
}

std::uint64_t unsigned_value(Elementary e, std::span<const std::uint8_t> bytes) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, bytes.data(), info(e).size);
    return bits;
}

// A bit string is a pattern of bits, not a count: it is written in hex,
// every digit of its width shown (16#0003 for a WORD), as IEC 61131-3
// literals write it and as set reads it back.
std::string bit_string_literal(Elementary e, std::uint64_t bits) {
    std::array<char, 24> buf{};
    std::snprintf(buf.data(), buf.size(), "16#%0*llX", static_cast<int>(info(e).size * 2),
                  static_cast<unsigned long long>(bits));
    return buf.data();
}

// Formats a single element. The enumeration test comes first because such a type also carries its
// base in element, and would otherwise print as a bare number.
std::string element_text(const PlcType &type, std::span<const std::uint8_t> bytes) {
    if (type.enumeration) {
        const std::int64_t value = integer_value(type.element, bytes);
        const EnumValue *named = type.enumeration->of(value);
        // The bytes can hold a number that the enumeration does not name, as outside() does not
        // check for it; it is then shown as that number.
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
        // A byte other than 0 reads as TRUE, though store_plain_element() writes TRUE as 1.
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

// Appends the value's bytes to out in the machine's order. The store functions below share this
// habit of adding at the end, so a caller that needs the new bytes notes the size beforehand.
template <typename T>
void store(std::vector<std::uint8_t> &out, T value) {
    std::array<std::uint8_t, sizeof(T)> b{};
    std::memcpy(b.data(), &value, sizeof value);
    out.insert(out.end(), b.begin(), b.end());
}

// Sign and magnitude are kept apart so that one reader serves signed and unsigned types: no single
// 64-bit type holds both -2^63 and 2^64 - 1. beyond64Bits separates a number that is too large
// from a text that is no number, so the messages can differ.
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
    // The sign stands before the prefix: -16#10 is -16. A sign after the prefix is refused,
    // because std::from_chars accepts none for an unsigned type.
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
    // This test comes before the one for overflow. On overflow std::from_chars still moves past
    // the digits, so a number of thirty digits reaches the end and is reported as too large, while
    // 12x stops short and is no number.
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

// Checks the magnitude against T's limits before converting, so a value that would wrap is
// refused. For int8_t the limits are 127 and, below zero, 128: -128 passes and 128 does not. For
// unsigned types the negative limit is 0, so -0 is taken and -1 refused.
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

// Reads straight into T, so a REAL is rounded once from its text and not by way of a double. A
// text that is read to its end but lies outside T gets a message of its own.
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

// Gives -1 for a character that is no hex digit, which unquote() tests before it uses the value.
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
    // A $ takes the next character with it, so $' does not end the string. The letter escapes are
    // tried before two hex digits, which give one byte: $41 is A. The letters N, L, R and T are no
    // hex digits, so the two forms cannot clash. A $ at the end, or before something else, makes
    // the literal invalid.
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

// Text that starts with a single quote must be a complete literal; other text is taken as it
// stands. The length is checked after the escapes are resolved, so '$41$42' counts as two
// characters.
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
    // Zeros pad the characters to the element's full size, so a shorter text leaves nothing of a
    // longer one behind.
    out.resize(start + type.element_size(), 0);
    return std::nullopt;
}

std::optional<std::string> store_plain_element(std::vector<std::uint8_t> &out, const PlcType &type,
                                               std::string_view text);

// The length is counted in 16-bit units, hence the two bytes copied for each. The resize fills the
// value with zeros first, which supplies the terminator and the unused rest.
std::optional<std::string> store_wide_string(std::vector<std::uint8_t> &out, const PlcType &type,
                                             std::string_view text) {
    std::string why;
    const auto units = read_wide_string(text, why);
    if (!units) {
        return why;
    }
    if (units->size() > type.stringLength) {
        return "the text has " + std::to_string(units->size()) + " characters, more than the " +
               std::to_string(type.stringLength) + " of WSTRING(" +
               std::to_string(type.stringLength) + ")";
    }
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
    // The prefix is dropped when it names this enumeration: Colour#Red looks up Red. In 16#2 the
    // part before the # is something else, so the text stays whole and is read as a number below.
    if (const auto hash = text.find('#');
        hash != std::string_view::npos && same_name(text.substr(0, hash), e.name)) {
        name = text.substr(hash + 1);
    }
    const EnumValue *value = e.named(name);
    if (value == nullptr) {
        // Names are tried first, and a number must equal a declared value: an enumeration of 0 and
        // 5 refuses 3.
        if (const auto number = read_whole(text); number && !number->beyond64Bits) {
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

std::optional<std::string> store_element(std::vector<std::uint8_t> &out, const PlcType &type,
                                         std::string_view text) {
    // An enumeration is handled before the other tests, because what stands before its # is its
    // own name and not an elementary type's.
    if (type.enumeration) {
        return store_enum_value(out, type, text);
    }
    if (is_time_type(type.element)) {
        std::string why;
        if (const auto value = read_time_literal(type.element, text, why)) {
            const std::size_t start = out.size();
            out.resize(start + type.size(), 0);
            std::memcpy(out.data() + start, &*value, type.size());
            return std::nullopt;
        }
        // A reason given means that the text is refused. Without one the text goes on to be read
        // as a plain number.
        if (!why.empty()) {
            return why;
        }
    }
    // In a string's text a # is an ordinary character, so no prefix is taken from it.
    if (!is_string(type.element)) {
        text = without_type_prefix(text);
    }
    const std::size_t start = out.size();
    auto why = store_plain_element(out, type, text);
    // The range is checked on the stored bytes, so a literal in another base is judged by its
    // value. On failure the bytes stay in out, which is harmless because read_into() passes a
    // temporary vector and drops it.
    if (!why && type.range) {
        const std::int64_t value = integer_value(type.element, std::span(out).subspan(start));
        if (value < type.range->low || value > type.range->high) {
            why = quoted(text) + " is outside " + type.name();
        }
    }
    return why;
}

// Chooses the reader by the type's width and sign; enumerations, subranges and typed prefixes are
// store_element()'s concern. Types of one width and sign share a reader, and name keeps the error
// message specific to the type.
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
    if (type.array()) {
        // element_type() drops the dimensions of the first brackets. ARRAY[0..1] OF ARRAY[0..1] OF
        // INT therefore prints as [1, 2], [3, 4]: the outer array bare, the inner ones in brackets
        // because they are formatted with nested set.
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
            if (out.size() > 1) {
                out += ", ";
            }
            // Uses the member's offset and not a running sum, because padding can lie between
            // members.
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
    // Set by parse_start_value() and passed down through structures and arrays, so nested arrays
    // follow the same rule.
    bool fewerValues = false;
};

std::optional<std::string> read_into(const PlcType &type, std::string_view text,
                                     std::span<std::uint8_t> out, bool nested, Reading reading);

// An element's index as a message names it: 2, or 1,3 in two dimensions.
std::string element_number(const PlcType &type, std::uint64_t i) {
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
    // Digits alone make no repeat: 16#FF has 16 in front but no parenthesis after it, and a
    // structure's (a := 1) has no digits. 3(0) gives the count 3 and the text 0.
    if (digits == 0 || !rest.starts_with('(') || !rest.ends_with(')')) {
        return std::nullopt;
    }
    const auto times = whole<std::uint64_t>(part.substr(0, digits));
    // A count too large for 64 bits becomes the largest one, which read_array() then finds to be
    // too many.
    return std::pair{times.value_or(UINT64_MAX), trim(rest.substr(1, rest.size() - 2))};
}

// Whether the bracket that opens text is the one that closes it: [1, 2]
// is, [1, 2], [3, 4] is not.
bool enclosed(std::string_view text) {
    if (!text.starts_with('[') || !text.ends_with(']')) {
        return false;
    }
    // Quotes are followed as in split_outside(). The bracket that brings depth back to 0 decides:
    // if it is the last character, the pair encloses the whole text, otherwise something follows
    // it.
    char quote = 0;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0 && c == '$') {
            ++i;
        } else if (c == '\'' || c == '"') {
            quote = quote == 0 ? c : (quote == c ? '\0' : quote);
        } else if (quote == 0 && (c == '[' || c == '(')) {
            ++depth;
        } else if (quote == 0 && (c == ']' || c == ')') && --depth == 0) {
            return i == text.size() - 1;
        }
    }
    return false;
}

std::optional<std::string> read_array(const PlcType &type, std::string_view text,
                                      std::span<std::uint8_t> out, Reading reading) {
    if (enclosed(text)) {
        text = trim(text.substr(1, text.size() - 2));
    }
    const std::uint64_t count = type.count();
    // The values, each repeat spelt out, up to one more than fits: enough
    // to know there are too many without spelling out 4000000000(0).
    std::vector<std::string_view> values;
    // Counts the values as written, even those not spelt out, so the message can say how many
    // there were. An overflow holds it at UINT64_MAX, which no later addition can lower.
    std::uint64_t given = 0;
    for (const std::string_view part :
         text.empty() ? std::vector<std::string_view>{} : split_outside(text, ',')) {
        const auto repeat = repeat_of(part);
        const auto inner = repeat ? split_outside(repeat->second, ',') : std::vector{part};
        const std::uint64_t times = repeat ? repeat->first : 1;
        std::uint64_t more = 0;
        if (__builtin_mul_overflow(times, inner.size(), &more) ||
            __builtin_add_overflow(given, more, &given)) {
            given = UINT64_MAX;
        }
        for (std::uint64_t t = 0; t < times && values.size() <= count; ++t) {
            values.insert(values.end(), inner.begin(), inner.end());
        }
    }
    // For a start value the elements beyond those given keep the bytes out already had, which
    // parse_start_value() filled with the type's own start value. Too many values are refused
    // either way.
    const bool fewerTaken = reading.fewerValues && given < count;
    if (given != count && !fewerTaken) {
        return type.name() + " takes " + std::to_string(count) +
               (count == 1 ? " value" : " values") + ", not " +
               (given == UINT64_MAX ? std::string("more than that") : std::to_string(given));
    }
    const PlcType element = type.element_type();
    const std::uint32_t size = element.size();
    // A repeated value is parsed anew for each element it fills, into that element's slice of out.
    for (std::size_t i = 0; i < values.size() && i < count; ++i) {
        if (const auto why =
                read_into(element, values[i], out.subspan(i * size, size), true, reading)) {
            return "element " + element_number(type, i) + ": " + *why;
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_struct(const StructType &structure, std::string_view text,
                                       std::span<std::uint8_t> out, Reading reading) {
    if (!text.starts_with('(') || !text.ends_with(')')) {
        return "a " + structure.name + " is written (member := value, ...), not " + quoted(text);
    }
    // The padding between members holds no value: a structure given by
    // its text has zeros there, whatever the base had.
    std::vector<std::uint8_t> members(out.size(), 0);
    // Copies the members into a zeroed buffer and back, which clears the gaps but keeps the
    // members' bytes. They have to survive, because a member that the text leaves out retains its
    // base value.
    for (const StructMember &m : structure.members) {
        const auto slice = out.subspan(m.offset, m.type.size());
        std::copy(slice.begin(), slice.end(), members.begin() + m.offset);
    }
    std::copy(members.begin(), members.end(), out.begin());
    const std::string_view inner = trim(text.substr(1, text.size() - 2));
    // The text () gives no member, so the members stay as they were. Without this test the split
    // would return one empty part, which the loop would refuse.
    if (inner.empty()) {
        return std::nullopt;
    }
    std::vector<const StructMember *> given;
    for (const std::string_view part : split_outside(inner, ',')) {
        // The first := splits the part, so a nested structure's own signs stay in the value: p :=
        // (x := 1) gives p and (x := 1).
        const auto assign = part.find(":=");
        const std::string_view name = trim(part.substr(0, assign));
        if (assign == std::string_view::npos) {
            return "a member is given as NAME := VALUE, not " + quoted(part);
        }
        const StructMember *member = structure.member(name);
        if (member == nullptr) {
            return structure.name + " has no member " + quoted(name);
        }
        // Compares pointers into the structure's member list, so a member repeated in another case
        // is caught as well.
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
    // A string inside an array or structure is trimmed even when bare, since the blanks around it
    // belong to the list it stands in.
    if (!bareString) {
        text = trim(text);
    }
    if (type.array()) {
        return read_array(type, text, out, reading);
    }
    if (type.structure) {
        return read_struct(*type.structure, text, out, reading);
    }
    if (!bareString && text.starts_with('(') && text.find(":=") != std::string_view::npos) {
        return "a " + type.name() + " is written as one value, not as a structure " + quoted(text);
    }
    // Reads into a temporary first, so a refused text leaves this element's bytes in out
    // unchanged. In arrays and structures the parts read before a failure are already written;
    // parse_value() and parse_start_value() work on a vector of their own and discard it then.
    std::vector<std::uint8_t> element;
    element.reserve(out.size());
    if (auto why = store_element(element, type, text)) {
        return why;
    }
    std::copy(element.begin(), element.end(), out.begin());
    return std::nullopt;
}

// Walks the same tree as value_text() and checks subranges in raw bytes. An enumeration is not
// checked, so a number without a name passes. The first value out of range ends the walk, and the
// levels above put its position in front: member a: element 2: 300 is outside INT(0..100).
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

// Calls description() for the members, which comes back here for nested structures. A { at the end
// of the text marks that no member has been written yet, so no separator is due.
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

// The lengths are compared first, which also keeps std::equal from running past the end of b.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The types that can take a subrange or be the base of an enumeration. Times, dates, BOOL and
// pointers are left out, though their bytes are read as whole numbers elsewhere.
bool is_whole_number(Elementary e) {
    switch (e) {
    case Elementary::SINT:
    case Elementary::USINT:
    case Elementary::BYTE:
    case Elementary::INT:
    case Elementary::UINT:
    case Elementary::WORD:
    case Elementary::DINT:
    case Elementary::UDINT:
    case Elementary::DWORD:
    case Elementary::LINT:
    case Elementary::ULINT:
    case Elementary::LWORD:
        return true;
    default:
        return false;
    }
}

// Orders names by their upper-cased letters, in step with same_name(): two names of which neither
// is less are the ones same_name() calls equal. An ordered container using it treats ABC and abc
// as one key.
bool CaseLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) <
               std::toupper(static_cast<unsigned char>(y));
    });
}

// A linear search that returns a pointer into members, or null. The pointer is valid while the
// structure exists and its list is unchanged.
const StructMember *StructType::member(std::string_view memberName) const {
    const auto it =
        std::find_if(members.begin(), members.end(),
                     [memberName](const StructMember &m) { return same_name(m.name, memberName); });
    return it == members.end() ? nullptr : &*it;
}

const EnumValue *EnumType::named(std::string_view valueName) const {
    const auto it = std::find_if(values.begin(), values.end(), [valueName](const EnumValue &v) {
        return same_name(v.name, valueName);
    });
    return it == values.end() ? nullptr : &*it;
}

// Two names may share a number, since make_enum() refuses duplicate names but not duplicate
// numbers; the one listed first is then returned.
const EnumValue *EnumType::of(std::int64_t value) const {
    const auto it = std::find_if(values.begin(), values.end(),
                                 [value](const EnumValue &v) { return v.value == value; });
    return it == values.end() ? nullptr : &*it;
}

// Checks everything before building the type, so an enumeration it returns has at least one value,
// a valid start index, distinct names and numbers that fit its base. element is set to the base as
// well, which gives size() and the integer functions their width. Copies of the type share the one
// EnumType.
Parsed<PlcType> make_enum(std::string name, Elementary base, std::vector<EnumValue> values,
                          std::size_t startIndex) {
    using Result = Parsed<PlcType>;
    if (!is_whole_number(base)) {
        return Result::failure("an enumeration's base type is a whole-number type, not " +
                               std::string(info(base).name));
    }
    // start_value() indexes the values with the start index unchecked, so an index past the end
    // must be stopped here.
    if (values.empty() || startIndex >= values.size()) {
        return Result::failure(name + " has no values");
    }
    const auto [least, most] = integer_limits(base);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!identifier(values[i].name)) {
            return Result::failure("'" + values[i].name + "' is no name for a value of " + name);
        }
        if (values[i].value < least || values[i].value > most) {
            return Result::failure(name + "'s value " + values[i].name +
                                   " := " + std::to_string(values[i].value) + " does not fit in " +
                                   info(base).name);
        }
        // Looks at the earlier values alone, so a pair is compared once; Red and RED clash.
        for (std::size_t j = 0; j < i; ++j) {
            if (same_name(values[j].name, values[i].name)) {
                return Result::failure(name + " has two values named " + values[i].name);
            }
        }
    }
    auto e = std::make_shared<EnumType>();
    e->name = std::move(name);
    e->base = base;
    e->values = std::move(values);
    e->start = startIndex;
    PlcType type;
    type.element = base;
    type.enumeration = std::move(e);
    return type;
}

// Lays the members out in declared order, padded to their alignment, then builds the start bytes.
// BYTE, DINT, BYTE land at offsets 0, 4 and 8; the end at 9 is rounded up to 12, so that in an
// array the next element's DINT is aligned too.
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
        // Rounds up to a multiple of the alignment, which must be above 0: from 1 with alignment
        // 4, (1 + 3) / 4 * 4 is 4.
        offset = (offset + alignment - 1) / alignment * alignment;
        structure->members.push_back({m.name, m.type, static_cast<std::uint32_t>(offset)});
        structure->alignment = std::max(structure->alignment, alignment);
        offset += m.type.size();
        // Leaves early once the limit is passed. The member list is then incomplete, but the size
        // test after the loop fails and returns before the lists are matched up by index.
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
    // A member adds its name, its type's text and 5 characters for the colon with its blanks and
    // the separator; 2 more stand for the braces. The last member has no separator, hence the 2
    // taken off afterwards. S{A : INT; B : INT} counts 3 + 9 + 9 - 2 = 19.
    for (const StructMember &m : structure->members) {
        described = std::min<std::size_t>(described + m.name.size() + 5 + m.type.description_size(),
                                          std::size_t{4} * MAX_VALUE_SIZE);
    }
    structure->descriptionSize = described - 2;
    // Zeroed first, so the padding in the start bytes is zero.
    structure->start.assign(structure->size, 0);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const StructMember &laid = structure->members[i];
        // Start bytes given with a member must be no longer than the member, as the copy below
        // goes by their own length. Empty ones stand for the type's start value.
        const std::vector<std::uint8_t> start =
            members[i].start.empty() ? start_value(laid.type) : members[i].start;
        std::copy(start.begin(), start.end(),
                  structure->start.begin() + static_cast<std::ptrdiff_t>(laid.offset));
    }
    return Result(std::shared_ptr<const StructType>(std::move(structure)));
}

// Builds the bytes a value has when nothing else is given. Arrays repeat the bytes of one element,
// and structures return those that make_struct() prepared.
std::vector<std::uint8_t> start_value(const PlcType &type) {
    if (type.array()) {
        const std::vector<std::uint8_t> one = start_value(type.element_type());
        std::vector<std::uint8_t> out;
        out.reserve(type.size());
        for (std::uint32_t i = 0; i < type.count(); ++i) {
            out.insert(out.end(), one.begin(), one.end());
        }
        return out;
    }
    if (type.structure) {
        return type.structure->start;
    }
    std::vector<std::uint8_t> out(type.size(), 0);
    if (type.enumeration) {
        put_integer(type.element, type.enumeration->values[type.enumeration->start].value, out);
    } else if (type.range && (type.range->low > 0 || type.range->high < 0)) {
        // Zero lies outside this subrange, so the low end is taken: INT(5..10) starts at 5 and
        // INT(-10..-5) at -10. A subrange that includes 0 keeps the zeros from above.
        put_integer(type.element, type.range->low, out);
    }
    return out;
}

// Counts the dimensions that stand in the outermost brackets. ARRAY[0..1, 0..2] OF ARRAY[0..3] OF
// INT has three dimensions; the second is joined and the third is not, so the answer is 2. A type
// without dimensions gives 0.
std::size_t PlcType::first_brackets() const {
    std::size_t n = dims.empty() ? 0 : 1;
    while (n < dims.size() && dims[n].joined) {
        ++n;
    }
    return n;
}

// The number of elements in the outermost array, with nested arrays counted as one element:
// ARRAY[0..1, 0..2] OF ARRAY[0..3] OF INT gives 2 * 3 = 6. For a type that is no array the product
// is empty and gives 1.
std::uint32_t PlcType::count() const {
    std::uint64_t n = 1;
    for (std::size_t i = 0; i < first_brackets(); ++i) {
        n *= dims[i].count();
    }
    return static_cast<std::uint32_t>(n);
}

// Removes the outermost brackets and keeps the other dimensions, so the recursive functions can
// treat an inner array just like an outer one and reach the innermost element by repeated calls.
PlcType PlcType::element_type() const {
    PlcType element = *this;
    element.dims.erase(element.dims.begin(),
                       element.dims.begin() + static_cast<std::ptrdiff_t>(first_brackets()));
    return element;
}

// Multiplies the element's bytes by the dimensions, nested ones included, in 64 bits before
// narrowing. With its terminator a STRING(80) takes 81 bytes and a WSTRING(80) 162. Enumerations
// need no case of their own, as element holds their base.
std::uint32_t PlcType::size() const {
    std::uint64_t bytes = 0;
    if (structure) {
        bytes = structure->size;
    } else if (element == Elementary::STRING) {
        bytes = std::uint64_t{stringLength} + 1;
    } else if (element == Elementary::WSTRING) {
        bytes = (std::uint64_t{stringLength} + 1) * 2;
    } else {
        bytes = info(element).size;
    }
    for (const ArrayBounds &d : dims) {
        bytes *= d.count();
    }
    return static_cast<std::uint32_t>(bytes);
}

// An array aligns as its element does, so the dimensions play no part. Strings are handled apart
// because their size in the table is 0, which would make make_struct() divide by zero.
std::uint32_t PlcType::alignment() const {
    if (structure) {
        return structure->alignment;
    }
    constexpr std::uint32_t MOST = 8;
    switch (element) {
    case Elementary::STRING:
        return 1;
    case Elementary::WSTRING:
        return 2;
    default:
        return std::min(info(element).size, MOST);
    }
}

// Works from the last dimension to the first, as the last index runs fastest. In ARRAY[1..2, 0..2]
// element 4 gives 0 + 4 % 3 = 1 in the second place; then 4 / 3 leaves 1, and 1 + 1 % 2 = 2 goes
// in the first: [2,1].
std::string PlcType::index_text(std::uint64_t i) const {
    const std::size_t n = first_brackets();
    std::vector<std::int64_t> index(n);
    for (std::size_t d = n; d-- > 0;) {
        const std::uint64_t c = dims[d].count();
        // The sum is done unsigned, so a negative lower bound wraps to the right index without
        // signed overflow.
        index[d] = static_cast<std::int64_t>(static_cast<std::uint64_t>(dims[d].lower) + i % c);
        i /= c;
    }
    std::string out = "[";
    for (std::size_t d = 0; d < n; ++d) {
        out += (d == 0 ? "" : ",") + std::to_string(index[d]);
    }
    return out + "]";
}

namespace {

// Writes the dimensions back in the brackets they came in. A joined one continues after a comma,
// another closes the brackets and opens new ones, as in ARRAY[0..1, 0..2] OF ARRAY[0..3] OF INT.
// The return closes the last pair.
std::string with_array(const PlcType &type, const std::string &elementName) {
    std::string out;
    for (std::size_t i = 0; i < type.dims.size(); ++i) {
        const ArrayBounds &d = type.dims[i];
        out += d.joined ? ", " : (i == 0 ? "ARRAY[" : "] OF ARRAY[");
        out += std::to_string(d.lower) + ".." + std::to_string(d.upper);
    }
    return type.dims.empty() ? elementName : out + "] OF " + elementName;
}

// The name without dimensions. Enumerations are tested first because they also have an element,
// their base, whose name would otherwise be returned.
std::string elementary_name(const PlcType &type) {
    if (type.enumeration && type.enumeration->name.empty()) {
        // One a declaration wrote in place: named by its values.
        std::string out = "(";
        for (const EnumValue &v : type.enumeration->values) {
            out += (out.size() == 1 ? "" : ", ") + v.name;
        }
        return out + ")";
    }
    if (type.enumeration) {
        return type.enumeration->name;
    }
    if (type.element == Elementary::POINTER) {
        return type.pointee;
    }
    std::string name = info(type.element).name;
    if (is_string(type.element)) {
        name += "(" + std::to_string(type.stringLength) + ")";
    }
    // Written without a blank, INT(0..10); parse_elementary() trims after the name, so it reads
    // this and INT (0..10) alike.
    if (type.range) {
        name +=
            "(" + std::to_string(type.range->low) + ".." + std::to_string(type.range->high) + ")";
    }
    return name;
}

// Writes the form that parse_described_enum() reads: Colour#INT(Red := 0, Green := 5). An
// enumeration without a name begins with the #. The start index is not written.
std::string enum_description(const EnumType &e) {
    std::string out = e.name + "#" + info(e.base).name + "(";
    for (const EnumValue &v : e.values) {
        out += (out.back() == '(' ? "" : ", ") + v.name + " := " + std::to_string(v.value);
    }
    return out + ")";
}

}  // namespace

std::string PlcType::name() const {
    return with_array(*this, structure ? structure->name : elementary_name(*this));
}

// Finds the length of a structure's description without building its text: the name with its array
// part, less the structure's name, plus the length that make_struct() worked out. That length is
// capped, so for huge types the result is a lower figure than the real one.
std::size_t PlcType::description_size() const {
    if (!structure) {
        return description().size();
    }
    return name().size() - structure->name.size() + structure->descriptionSize;
}

std::string PlcType::description() const {
    if (structure) {
        return with_array(*this, members_description(*structure));
    }
    return with_array(*this, enumeration ? enum_description(*enumeration) : elementary_name(*this));
}

bool operator==(const PlcType &a, const PlcType &b) {
    if (a.dims != b.dims || (a.structure == nullptr) != (b.structure == nullptr) ||
        (a.enumeration == nullptr) != (b.enumeration == nullptr)) {
        return false;
    }
    // Types that share the same objects are equal at once; otherwise their descriptions decide, so
    // separate declarations of the same content match. Descriptions leave out start values, so
    // structures that differ in those alone compare equal.
    if (a.structure || a.enumeration) {
        return a.structure == b.structure && a.enumeration == b.enumeration
                   ? true
                   : a.description() == b.description();
    }
    return a.element == b.element && a.stringLength == b.stringLength && a.range == b.range &&
           a.pointee == b.pointee;
}

// Structures and enumerations are found by name in types; their spelt-out forms are not read here.
Parsed<PlcType> parse_type(std::string_view text, const TypeNames &types) {
    return parse_any(text, TypeSource{types, false});
}

// The table of names is empty, so a structure or enumeration must be spelt out wherever it occurs.
Parsed<PlcType> parse_type_description(std::string_view text) {
    const TypeNames none;
    return parse_any(text, TypeSource{none, true});
}

std::string format_value(const PlcType &type, std::span<const std::uint8_t> bytes) {
    return value_text(type, bytes, false);
}

// Members that the text leaves out get the type's start value, because that is the base passed on.
Parsed<std::vector<std::uint8_t>> parse_value(const PlcType &type, std::string_view text) {
    return parse_value(type, text, start_value(type));
}

// Works on a copy of base, cut or padded with zeros to the type's size, and returns it once the
// whole text has been read. On failure the caller's bytes are unchanged, however far the reading
// got.
Parsed<std::vector<std::uint8_t>> parse_value(const PlcType &type, std::string_view text,
                                              std::span<const std::uint8_t> base) {
    using Result = Parsed<std::vector<std::uint8_t>>;
    std::vector<std::uint8_t> out(base.begin(), base.end());
    out.resize(type.size(), 0);
    if (const auto why = read_into(type, text, out, false, Reading{})) {
        return Result::failure(*why);
    }
    return out;
}

Parsed<std::vector<std::uint8_t>> parse_start_value(const PlcType &type, std::string_view text) {
    using Result = Parsed<std::vector<std::uint8_t>>;
    std::vector<std::uint8_t> out = start_value(type);
    if (const auto why = read_into(type, text, out, false, Reading{true})) {
        return Result::failure(*why);
    }
    return out;
}

// Serves callers that hold raw bytes, which have not been through store_element()'s range check.
// The bytes must cover the type's full size, since the walk slices them by offset without testing
// their length.
std::optional<std::string> outside_range(const PlcType &type, std::span<const std::uint8_t> bytes) {
    return outside(type, bytes);
}

}  // namespace plcsim
