// The layout of the PLC's types in its memory: each one's size and
// alignment, a structure's members at their offsets, an array's elements,
// and the bytes a value starts with.
#include "plcsim/plc/plc_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "plcsim/plc/type_parts.h"
#include "wire/type_table.h"

namespace plcsim {

using namespace type_parts;

// The limits are held in signed 64 bits, so an unsigned 64-bit type is given the signed maximum as
// its upper end. That width is handled apart because shifting by 64 is undefined. An 8-bit type
// gives -128..127 when signed and 0..255 when not.
std::pair<std::int64_t, std::int64_t> type_parts::integer_limits(Elementary e) {
    const ElementaryInfo &i = info(e);
    const unsigned bits = i.size * 8;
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

std::int64_t type_parts::integer_value(Elementary e, std::span<const std::uint8_t> bytes) {
    const ElementaryInfo &i = info(e);
    std::uint64_t bits = 0;
    std::memcpy(&bits, bytes.data(), i.size);  // the machine's order: little-endian here
    const unsigned width = i.size * 8;
    // A narrower negative number has its upper bits filled with ones: the 16 bits 0xFFFE become
    // -2. The width test keeps the shift below 64. An unsigned 64-bit value above the signed
    // maximum comes back negative.
    if (i.isSigned && width < 64 && ((bits >> (width - 1)) & 1U) != 0) {
        bits |= ~std::uint64_t{0} << width;
    }
    return static_cast<std::int64_t>(bits);
}

// Copies the low-order bytes, which come first in little-endian order. The value is not checked
// against the type's limits, and out must have room for the type's size.
void type_parts::put_integer(Elementary e, std::int64_t value, std::span<std::uint8_t> out) {
    std::memcpy(out.data(), &value, info(e).size);
}

// The casts to unsigned char matter: toupper() is undefined for a negative char, which a byte
// above 127 may be.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// Decides which types may be the base of an enumeration or a subrange; the time types and BOOL are
// among those turned away.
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

// Orders names by the same upper-casing same_name() uses, so two names it calls the same are
// equivalent as keys of an ordered container.
bool CaseLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) <
               std::toupper(static_cast<unsigned char>(y));
    });
}

// The pointer leads into the structure's own member list, so it is good only while that list lives
// and does not grow.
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

// Two names may share one value, as make_enum() refuses only duplicate names; the first declared
// is then the one found.
const EnumValue *EnumType::of(std::int64_t value) const {
    const auto it = std::find_if(values.begin(), values.end(),
                                 [value](const EnumValue &v) { return v.value == value; });
    return it == values.end() ? nullptr : &*it;
}

// startIndex is a place in values, not a value: with values 10 and 20, index 1 starts the variable
// at 20. All checks come before the name and the values are moved into the shared type, since the
// messages still need them.
Parsed<PlcType> make_enum(std::string name, Elementary base, std::vector<EnumValue> values,
                          std::size_t startIndex) {
    using Result = Parsed<PlcType>;
    if (!is_whole_number(base)) {
        return Result::failure("an enumeration's base type is a whole-number type, not " +
                               std::string(info(base).name));
    }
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
        // Compares each name with those before it, ignoring case, so Red and RED clash.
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
    // The base stays the type's element, so size, alignment and storage are those of a plain
    // number of that type.
    type.element = base;
    type.enumeration = std::move(e);
    return type;
}

// Lays the members out in the order declared, checks size and nesting, and then builds the start
// bytes once, so that start_value() only has to copy them. Nested structures are already complete
// and bring their own size, alignment and depth.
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
        // Rounds up to the next multiple of the member's alignment: with offset 1 and alignment 4,
        // (1 + 3) / 4 * 4 = 4, leaving three bytes of padding.
        offset = (offset + alignment - 1) / alignment * alignment;
        structure->members.push_back({m.name, m.type, static_cast<std::uint32_t>(offset)});
        structure->alignment = std::max(structure->alignment, alignment);
        offset += m.type.size();
        // Stopping here leaves some members without a place, but the size test just below then
        // fails, so the loops after it never see a partial list.
        if (offset > MAX_VALUE_SIZE) {
            break;
        }
    }
    // The size is padded to the strictest member's alignment so that every element of an array of
    // this structure is aligned too: 6 bytes at alignment 4 become 8.
    const std::uint64_t size =
        (offset + structure->alignment - 1) / structure->alignment * structure->alignment;
    if (size > MAX_VALUE_SIZE) {
        return Result::failure(structure->name + " takes more than the " +
                               std::to_string(MAX_VALUE_SIZE) + " bytes a value may take");
    }
    structure->size = static_cast<std::uint32_t>(size);
    for (const StructMember &m : structure->members) {
        const std::uint32_t below = m.type.structure ? m.type.structure->depth : 1;
        // An elementary member counts 1 and an array around a member adds 1. A structure of plain
        // numbers is 2 deep, and one holding an array of such structures is 1 + 2 + 1 = 4.
        structure->depth = std::max(structure->depth, 1 + below + (m.type.array() ? 1U : 0U));
    }
    if (structure->depth > wire::MAX_TYPE_DEPTH) {
        return Result::failure(structure->name + " nests more than " +
                               std::to_string(wire::MAX_TYPE_DEPTH) + " types deep");
    }
    // As members_description() writes it: NAME{m : TYPE; ...}, held below
    // what any check of it could take, however deep the members nest.
    std::size_t described = structure->name.size() + 2;
    for (const StructMember &m : structure->members) {
        described = std::min<std::size_t>(described + m.name.size() + 5 + m.type.description_size(),
                                          std::size_t{4} * MAX_VALUE_SIZE);
    }
    // Each member was counted with " : " and "; ", 5 characters, but the last has no "; " after
    // it. For S{a : INT; b : INT} that is 3 + 9 + 9 - 2 = 19.
    structure->descriptionSize = described - 2;
    // Starting from zeros gives the padding between members a fixed content.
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

// Both ends are inclusive and may be equal. The range only narrows the values; size and alignment
// remain the base type's.
Parsed<PlcType> make_subrange(Elementary base, std::int64_t low, std::int64_t high) {
    const std::string name = info(base).name;
    if (!is_whole_number(base)) {
        return Parsed<PlcType>::failure("a subrange's base type is a whole-number type, not " +
                                        name);
    }
    const auto [least, most] = integer_limits(base);
    if (low > high || low < least || high > most) {
        return Parsed<PlcType>::failure("the subrange " + std::to_string(low) + ".." +
                                        std::to_string(high) + " does not lie within " + name +
                                        " (" + std::to_string(least) + ".." + std::to_string(most) +
                                        ")");
    }
    PlcType type;
    type.element = base;
    type.range = Subrange{low, high};
    return type;
}

Parsed<PlcType> make_array(std::vector<ArrayBounds> dims, PlcType element) {
    for (const ArrayBounds &d : dims) {
        if (d.upper < d.lower) {
            return Parsed<PlcType>::failure("the upper bound " + std::to_string(d.upper) +
                                            " is below the lower bound " + std::to_string(d.lower));
        }
    }
    // The new dimensions go in front of the element's own, since the outermost comes first. Ten
    // elements that are each an array of 4 thus become the dimensions 10 and 4.
    dims.insert(dims.end(), element.dims.begin(), element.dims.end());
    element.dims.clear();
    // Taken while dims is empty, so this is the size of one innermost value. The full product is
    // then built below with overflow checks, which size() lacks, as it cuts its result to 32 bits.
    const std::uint32_t elementSize = element.size();
    element.dims = std::move(dims);
    // In unsigned arithmetic: the bounds may lie anywhere in 64 bits, and
    // the whole range of them has 2^64 elements, which wraps to 0.
    std::optional<std::uint64_t> bytes = elementSize;
    for (const ArrayBounds &d : element.dims) {
        // The count less one: bounds -1..3 give a span of 4, hence 5 elements.
        const std::uint64_t span =
            static_cast<std::uint64_t>(d.upper) - static_cast<std::uint64_t>(d.lower);
        if (span == UINT64_MAX || __builtin_mul_overflow(*bytes, span + 1, &*bytes)) {
            bytes.reset();
            break;
        }
    }
    if (!bytes || *bytes > MAX_VALUE_SIZE) {
        const std::string taken = bytes ? std::to_string(*bytes) : "more than 2^64";
        return Parsed<PlcType>::failure(element.name() + " takes " + taken +
                                        " bytes, more than the " + std::to_string(MAX_VALUE_SIZE) +
                                        " a value may take");
    }
    return element;
}

// One character is kept for the terminator that size() counts: a WSTRING of MAX_VALUE_SIZE / 2 - 1
// characters takes exactly MAX_VALUE_SIZE bytes.
std::uint32_t longest_string(Elementary element) {
    return (element == Elementary::WSTRING ? MAX_VALUE_SIZE / 2 : MAX_VALUE_SIZE) - 1;
}

// Arrays are dealt with first because an array of structures also has its structure set. Each
// recursion strips one pair of brackets, so it ends at a value that is no array.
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
        // Reached only when 0 lies outside the range, which then starts at its lower end: 5..10
        // starts at 5 and -10..-5 at -10, while -3..3 keeps the zero bytes.
        put_integer(type.element, type.range->low, out);
    }
    return out;
}

// Counts the dimensions written in the first pair of brackets; joined marks one that shares its
// brackets with the dimension before it. [0..1, 0..2][0..4] gives 2, and a type that is no array
// gives 0.
std::size_t PlcType::first_brackets() const {
    std::size_t n = dims.empty() ? 0 : 1;
    while (n < dims.size() && dims[n].joined) {
        ++n;
    }
    return n;
}

// The elements reached by the first brackets alone: [0..1, 0..2][0..4] counts 2 * 3 = 6, each an
// array of 5. A type that is no array counts 1.
std::uint32_t PlcType::count() const {
    std::uint64_t n = 1;
    for (std::size_t i = 0; i < first_brackets(); ++i) {
        n *= dims[i].count();
    }
    return static_cast<std::uint32_t>(n);
}

// Drops the first brackets and keeps everything else, including any further dimensions. For a type
// that is no array, this is a plain copy.
PlcType PlcType::element_type() const {
    PlcType element = *this;
    element.dims.erase(element.dims.begin(),
                       element.dims.begin() + static_cast<std::ptrdiff_t>(first_brackets()));
    return element;
}

// Covers all dimensions, unlike count(). Strings include their terminator: length 80 takes 81
// bytes as a STRING and 162 as a WSTRING. The product is not checked here; make_array() has to
// refuse what is too large.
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

// Dimensions play no part, as an array is aligned like its elements. A string is aligned by its
// character, not by its length.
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

bool operator==(const PlcType &a, const PlcType &b) {
    if (a.dims != b.dims || (a.structure == nullptr) != (b.structure == nullptr) ||
        (a.enumeration == nullptr) != (b.enumeration == nullptr)) {
        return false;
    }
    if (a.structure || a.enumeration) {
        // The same shared objects settle it without building any text. Otherwise the descriptions
        // are compared, so two separately made structures or enumerations are equal when they
        // describe alike.
        return a.structure == b.structure && a.enumeration == b.enumeration
                   ? true
                   : a.description() == b.description();
    }
    return a.element == b.element && a.stringLength == b.stringLength && a.range == b.range &&
           a.pointee == b.pointee;
}

}  // namespace plcsim
