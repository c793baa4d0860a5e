// A type's text: read by the grammar of the symbol files and of a type's
// description, and written as a declaration names it or as its
// description spells it out.
#include "plcsim/plc/plc_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "plcsim/plc/text.h"
#include "plcsim/plc/type_parts.h"

namespace plcsim {

using namespace type_parts;

namespace {

using text::trim;

// Takes keyword from the front of text, in any case, when it is there as a
// word of its own: OFINT is no OF followed by INT.
bool take_keyword(std::string_view &text, std::string_view keyword) {
    // Text is changed only on success, so a caller may try one keyword after another on it. INT is
    // taken from INT(0..5), leaving (0..5), but not from INTX.
    if (text.size() < keyword.size() || !same_name(text.substr(0, keyword.size()), keyword) ||
        (text.size() > keyword.size() && word_character(text[keyword.size()]))) {
        return false;
    }
    text.remove_prefix(keyword.size());
    text = trim(text);
    return true;
}

// What a reading may draw on, handed down through the nested calls: the declared names, held by
// reference and so needed until the parse ends, and whether the spelled-out forms with braces or #
// are accepted.
struct TypeSource {
    const TypeNames &names;
    bool descriptions = false;
};

Parsed<PlcType> parse_any(std::string_view text, const TypeSource &source);

// (n) or [n] after STRING and WSTRING: the length, taken from rest.
std::optional<std::string> take_length(std::string_view &rest, PlcType &type) {
    // The returned text is the reason for a failure; nothing returned means success. Without
    // brackets the default length stands and rest is left as it was.
    type.stringLength = DEFAULT_STRING_LENGTH;
    if (rest.empty() || (rest.front() != '(' && rest.front() != '[')) {
        return std::nullopt;
    }
    const char closing = rest.front() == '(' ? ')' : ']';
    const std::uint32_t most = longest_string(type.element);
    const auto close = rest.find(closing);
    // A missing bracket, a text that is no number and a written 0 all become 0, so one check below
    // refuses them with one message. For (20) the closing bracket is at 3 and the two characters
    // from 1 read as 20.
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
    // The caller has seen the opening parenthesis at the front, so the inside starts at 1. In
    // (-5..10) the close is at 7, the dots are at 2 of the inside, and the limits read as -5 and
    // 10.
    const auto close = rest.find(')');
    const std::string_view inside =
        close == std::string_view::npos ? std::string_view{} : rest.substr(1, close - 1);
    // Without a closing parenthesis the inside is empty, so no dots are found and the same message
    // answers both mistakes.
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
    const auto ranged = make_subrange(type.element, *lowText, *highText);
    if (!ranged) {
        return ranged.error();
    }
    // The whole type is replaced by the one make_subrange built, not just given a range.
    type = *ranged;
    rest = trim(rest.substr(close + 1));
    return std::nullopt;
}

// Tries each elementary name as a whole word at the front, then lets strings take a length and
// whole numbers a subrange. Whatever is left over makes the text unknown. The order of the names
// does not matter: TIME does not match TIME_OF_DAY, because the underscore counts as part of the
// word.
Parsed<PlcType> parse_elementary(std::string_view text) {
    const std::string_view original = text;
    // Made once: a table of a million symbols reads a type a line.
    static const std::vector<std::pair<const char *, Elementary>> names = [] {
        std::vector<std::pair<const char *, Elementary>> all;
        for (const ElementaryInfo &e : ELEMENTARY) {
            // A bare POINTER says nothing of what it points to; parse_single reads the full form.
            if (e.element != Elementary::POINTER) {
                all.emplace_back(e.name, e.element);
            }
        }
        all.insert(all.end(), SHORT_NAMES.begin(), SHORT_NAMES.end());
        return all;
    }();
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

}  // namespace

// The parts of text between its separators, those inside brackets,
// parentheses, braces or a string's quotes aside.
std::vector<std::string_view> type_parts::split_outside(std::string_view text, char separator) {
    // The parts are trimmed views into text, which must outlive them. Splitting A : INT; B : S{X :
    // INT; Y : INT} at semicolons gives two parts, since the second semicolon lies at depth 1. All
    // kinds of bracket share one depth and are not matched by kind.
    std::vector<std::string_view> parts;
    char quote = 0;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0 && c == '$') {
            ++i;  // the escaped character cannot end the string
        } else if (c == '\'' || c == '"') {
            // Only the kind of quote that opened a string closes it; the other kind inside it is
            // an ordinary character.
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
    // The last part is added even when empty, so an empty text gives one empty part, not none.
    parts.push_back(trim(text.substr(start)));
    return parts;
}

namespace {

// NAME{member : TYPE; ...}, as description() writes a structured type.
Parsed<PlcType> parse_described_struct(std::string_view text, const TypeSource &source) {
    // The caller has found a brace in text. With the closing one checked too, the length taken
    // below cannot fall under zero: S{A : INT} has 10 characters and its brace at 1, so 7 are
    // taken, A : INT.
    const auto open = text.find('{');
    const std::string_view name = trim(text.substr(0, open));
    if (!identifier(name) || !text.ends_with('}')) {
        return Parsed<PlcType>::failure("unknown type " + quoted(text));
    }
    std::vector<DeclaredMember> members;
    for (const std::string_view part :
         split_outside(text.substr(open + 1, text.size() - open - 2), ';')) {
        // The first colon ends the member's name; colons of a nested structure come after it and
        // stay in the type's text.
        const auto colon = part.find(':');
        if (colon == std::string_view::npos) {
            return Parsed<PlcType>::failure("unknown type " + quoted(text));
        }
        // Goes back to the general reader, so a member may itself be an array, an enumeration or
        // another spelled-out structure.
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

// NAME#BASE(A := 0, B := 5), as description() writes an enumeration.
Parsed<PlcType> parse_described_enum(std::string_view text) {
    const auto hash = text.find('#');
    const auto open = text.find('(');
    // A parenthesis that is missing or stands before the # becomes an empty failure, which the
    // check below turns into the common message. In COLOR#INT(RED := 0) the # is at 5 and the
    // parenthesis at 9, so the base is the three characters from 6.
    const auto base = open == std::string_view::npos || open < hash
                          ? Parsed<PlcType>::failure("")
                          : parse_elementary(trim(text.substr(hash + 1, open - hash - 1)));
    const std::string_view enumName = trim(text.substr(0, hash));
    // An empty name is allowed: an enumeration declared in place has none, and enum_description
    // writes it with the # in front.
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
        // Each value must be written out; none is counted on from the one before.
        if (!value) {
            return Parsed<PlcType>::failure("unknown type " + quoted(text));
        }
        values.push_back({std::string(trim(part.substr(0, assign))), *value});
    }
    return make_enum(std::string(trim(text.substr(0, hash))), base->element, std::move(values));
}

// One type that is no array: elementary, a pointer, or one of a name.
Parsed<PlcType> parse_single(std::string_view text, const TypeSource &source) {
    // Braces are looked for before #, because a structure's members may hold enumerations whose #
    // would otherwise send the whole text to the wrong reader.
    if (source.descriptions && text.find('{') != std::string_view::npos) {
        return parse_described_struct(text, source);
    }
    if (source.descriptions && text.find('#') != std::string_view::npos) {
        return parse_described_enum(text);
    }
    std::string_view rest = text;
    // The keywords are taken from a copy, so a text that starts with POINTER but lacks TO is still
    // whole for the attempts below.
    if ((take_keyword(rest, "POINTER") || take_keyword(rest, "REFERENCE")) &&
        take_keyword(rest, "TO")) {
        if (rest.empty()) {
            return Parsed<PlcType>::failure("a pointer is written POINTER TO TYPE");
        }
        // What it points to is never followed: only its name is kept.
        PlcType type;
        type.element = Elementary::POINTER;
        // The full text is kept, keyword included, so that elementary_name can give it back
        // unchanged.
        type.pointee = std::string(text);
        return type;
    }
    // Declared names come before the elementary ones, so a declaration with the same name as an
    // elementary type wins. Texts such as STRING(8) are no identifiers and skip the lookup.
    if (identifier(text)) {
        if (const auto named = source.names.find(text); named != source.names.end()) {
            return named->second;
        }
    }
    return parse_elementary(text);
}

// Text starts after the word ARRAY. The bounds are read here and the rest after OF goes back to
// parse_any, so arrays of arrays come from recursion, one pair of brackets a call.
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
        // Every dimension but the first in these brackets is joined: [0..3, 1..2] gives 0..3 not
        // joined and 1..2 joined, which with_array needs to write the comma back.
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
    return make_array(std::move(dims), std::move(*type));
}

Parsed<PlcType> parse_any(std::string_view text, const TypeSource &source) {
    text = trim(text);
    // Works on a copy, so that when the word ARRAY is not there the text reaches parse_single
    // untouched.
    std::string_view rest = text;
    if (take_keyword(rest, "ARRAY")) {
        return parse_array(rest, source);
    }
    return parse_single(text, source);
}

std::string members_description(const StructType &structure) {
    std::string out = structure.name + "{";
    for (const StructMember &m : structure.members) {
        // An open brace at the end means no member has been written yet, so no separator is due.
        if (out.back() != '{') {
            out += "; ";
        }
        out += m.name + " : " + m.type.description();
    }
    return out + "}";
}

}  // namespace

// Turns an element's flat number into its indices in the first brackets, the last dimension
// running fastest. For [0..1, 1..3] and element 4, the last has 3 values: 4 % 3 is 1, giving index
// 2, and 4 / 3 leaves 1, giving index 1 in the first, so the text is [1,2].
std::string PlcType::index_text(std::uint64_t i) const {
    const std::size_t n = first_brackets();
    std::vector<std::int64_t> index(n);
    for (std::size_t d = n; d-- > 0;) {
        const std::uint64_t c = dims[d].count();
        // Added as unsigned numbers, where wrapping is defined, then cast back: a lower bound of
        // -2 plus 1 comes out as -1.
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

// A joined dimension continues the open brackets and any other starts new ones, as in ARRAY[0..3,
// 1..2] OF ARRAY[0..1] OF INT. The first dimension must not be joined, or the text would begin
// with a comma.
std::string with_array(const PlcType &type, const std::string &elementName) {
    std::string out;
    for (std::size_t i = 0; i < type.dims.size(); ++i) {
        const ArrayBounds &d = type.dims[i];
        out += d.joined ? ", " : (i == 0 ? "ARRAY[" : "] OF ARRAY[");
        out += std::to_string(d.lower) + ".." + std::to_string(d.upper);
    }
    return type.dims.empty() ? elementName : out + "] OF " + elementName;
}

std::string elementary_name(const PlcType &type) {
    if (type.enumeration && type.enumeration->name.empty()) {
        // One a declaration wrote in place: named by its values.
        std::string out = "(";
        for (const EnumValue &v : type.enumeration->values) {
            // A length of 1 means only the parenthesis is there, so the first name takes no comma.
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
        // The length is written even when it is the default, so the text does not rest on what the
        // default is.
        name += "(" + std::to_string(type.stringLength) + ")";
    }
    if (type.range) {
        name +=
            "(" + std::to_string(type.range->low) + ".." + std::to_string(type.range->high) + ")";
    }
    return name;
}

// Writes the form parse_described_enum reads, values included, where elementary_name gives just
// the name or the value names.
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

std::size_t PlcType::description_size() const {
    if (!structure) {
        return description().size();
    }
    // Gets the size without spelling the members out, by swapping the name's length for the stored
    // description's. ARRAY[0..3] OF S has 16 characters; if S is described as S{A : INT}, that is
    // 16 - 1 + 10 = 25. It holds as long as descriptionSize matches what members_description
    // writes.
    return name().size() - structure->name.size() + structure->descriptionSize;
}

std::string PlcType::description() const {
    if (structure) {
        return with_array(*this, members_description(*structure));
    }
    return with_array(*this, enumeration ? enum_description(*enumeration) : elementary_name(*this));
}

Parsed<PlcType> parse_type(std::string_view text, const TypeNames &types) {
    // With descriptions off, braces and # get no reading of their own, so a structure or
    // enumeration can be reached only through its declared name.
    return parse_any(text, TypeSource{types, false});
}

Parsed<PlcType> parse_type_description(std::string_view text) {
    // No declared names are known here, so a structure given by its bare name is an unknown type;
    // the description must spell it out.
    const TypeNames none;
    return parse_any(text, TypeSource{none, true});
}

}  // namespace plcsim
