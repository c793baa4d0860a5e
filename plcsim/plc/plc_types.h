// The PLC's data types as a symbol table names them (IEC 61131-3
// notation: INT, STRING(80), ARRAY[0..9] OF REAL, a structured type of its
// own name), with their sizes and layout in the PLC's memory and the text
// an engineer reads and types for their values. Each of the three is a
// file of its own: the layout in type_layout.cpp, a type's text (the
// grammar that reads it, and its name and description) in type_text.cpp,
// the values' text in value_text.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plcsim {

// A value, or why there is none.
template <typename T>
class Parsed {
public:
    Parsed(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    static Parsed failure(const std::string &why) {
        Parsed p;
        p.error_ = why;
        return p;
    }
    explicit operator bool() const { return value_.has_value(); }
    T &operator*() { return *value_; }
    const T &operator*() const { return *value_; }
    T *operator->() { return &*value_; }
    const T *operator->() const { return &*value_; }
    const std::string &error() const { return error_; }

private:
    Parsed() = default;
    std::optional<T> value_;
    std::string error_;
};

enum class Elementary {
    BOOL,
    BYTE,
    SINT,
    USINT,
    WORD,
    INT,
    UINT,
    DWORD,
    DINT,
    UDINT,
    LINT,
    ULINT,
    REAL,
    LREAL,
    STRING,
    LWORD,
    TIME,           // milliseconds, unsigned 32 bits
    LTIME,          // nanoseconds, unsigned 64 bits
    DATE,           // seconds since 1970-01-01, unsigned 32 bits, a whole day
    TIME_OF_DAY,    // milliseconds since midnight, unsigned 32 bits
    DATE_AND_TIME,  // seconds since 1970-01-01 00:00:00, unsigned 32 bits
    WSTRING,        // UTF-16 code units, as STRING's characters
    POINTER,        // POINTER TO and REFERENCE TO: an address, served, never followed
};

// The most bytes one value may take: what one request can move (64 KiB),
// less room for its type's name and layout, which plcsim get is sent with it.
inline constexpr std::uint32_t MAX_VALUE_SIZE = 64 * 1024 - 64;
// A STRING without a length holds this many characters.
inline constexpr std::uint32_t DEFAULT_STRING_LENGTH = 80;

struct StructType;
struct EnumType;

// One dimension of an array, the outermost first.
struct ArrayBounds {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    // Written after a comma in the brackets of the one before, as in
    // ARRAY[1..2, 3..4] OF SINT: its elements are named v[1,3], and a value
    // lists the elements of all the brackets' dimensions in one list, the
    // last dimension running fastest. Without it, ARRAY[1..2] OF ARRAY[3..4]
    // OF SINT: v[1][3], and each element's value is a list of its own.
    bool joined = false;

    std::uint64_t count() const {
        return static_cast<std::uint64_t>(upper) - static_cast<std::uint64_t>(lower) + 1;
    }
    friend bool operator==(const ArrayBounds &, const ArrayBounds &) = default;
};

// The values an integer type may take, as INT (0..100) declares them.
struct Subrange {
    std::int64_t low = 0;
    std::int64_t high = 0;
    friend bool operator==(const Subrange &, const Subrange &) = default;
};

struct PlcType {
    Elementary element = Elementary::UDINT;
    // STRING(n) and WSTRING(n): n characters, and room for the zero after them.
    std::uint32_t stringLength = 0;
    // A structured type: its members; element is then of no meaning.
    std::shared_ptr<const StructType> structure;
    // An enumeration: its values' names; element is its base type.
    std::shared_ptr<const EnumType> enumeration;
    std::optional<Subrange> range;
    // A POINTER's type as declared: "POINTER TO INT", "REFERENCE TO ST_Motor".
    std::string pointee;
    // Empty: no array. Else its dimensions, and this type without them is
    // the type of each element.
    std::vector<ArrayBounds> dims;

    bool array() const { return !dims.empty(); }
    // The dimensions of the first brackets: 1, or more after commas.
    std::size_t first_brackets() const;
    // The elements of the first brackets: 1 when the type is no array.
    std::uint32_t count() const;
    // An element of the first brackets, or the type itself when it is no array.
    PlcType element_type() const;
    std::uint32_t element_size() const { return element_type().size(); }
    std::uint32_t size() const;
    // Where a value of the type may lie: at a multiple of this (see StructType).
    std::uint32_t alignment() const;
    bool elementary() const { return !array() && !structure; }
    // The element index i of the first brackets as a name writes it:
    // "[2]", or "[1,3]" for ARRAY[1..2, 3..4].
    std::string index_text(std::uint64_t i) const;
    // As a declaration writes it: "UDINT", "STRING(80)", "ARRAY[0..9] OF INT",
    // "ST_Motor".
    std::string name() const;
    // The name with every structured type's members and every
    // enumeration's values spelt out, for a reader that knows no
    // declaration of it: "ST_Motor{bOn : BOOL; fSpeed : REAL}",
    // "E_Mode#INT(STOP := 0, RUN := 1)", read back by
    // parse_type_description().
    std::string description() const;
    // Its length, known without making it (a structure's members may
    // nest deep): at most some more than MAX_VALUE_SIZE.
    std::size_t description_size() const;

    friend bool operator==(const PlcType &a, const PlcType &b);
};

struct EnumValue {
    std::string name;
    std::int64_t value = 0;
};

// An enumeration: its values, named, over a whole-number base type.
struct EnumType {
    std::string name;
    Elementary base = Elementary::INT;
    std::vector<EnumValue> values;
    std::size_t start = 0;  // the value a variable of it starts with

    const EnumValue *named(std::string_view valueName) const;  // in any case
    const EnumValue *of(std::int64_t value) const;
};

// An enumeration of these values, each within the base type's range, no
// two of the same name. The value at startIndex is its start value. One
// without a name (written in place in a declaration) is named by its
// values: (A, B, C).
Parsed<PlcType> make_enum(std::string name, Elementary base, std::vector<EnumValue> values,
                          std::size_t startIndex = 0);

// A subrange of a whole-number type: low..high, within the type's own
// range.
Parsed<PlcType> make_subrange(Elementary base, std::int64_t low, std::int64_t high);

// An array of element over dims, the outermost first (element's own
// dimensions, if any, run inside them); refused when a dimension's upper
// bound lies below its lower or the whole takes more than MAX_VALUE_SIZE.
Parsed<PlcType> make_array(std::vector<ArrayBounds> dims, PlcType element);

// The most characters a STRING, or a WSTRING, may hold.
std::uint32_t longest_string(Elementary element);

struct StructMember {
    std::string name;
    PlcType type;
    std::uint32_t offset = 0;  // from the start of the structure
};

// A structured type's layout: its members in the order declared, each at
// the next offset that is a multiple of its alignment (an elementary
// type's is its size up to 8, a STRING's 1, an array's that of its
// element, a structure's that of its most aligned member), the whole padded
// to a multiple of its own alignment, so that an array of it keeps every
// element's members aligned.
struct StructType {
    std::string name;
    std::vector<StructMember> members;
    std::uint32_t size = 0;
    std::uint32_t alignment = 1;
    std::vector<std::uint8_t> start;  // a value's bytes before anything is written
    std::size_t descriptionSize = 0;  // of the members spelt out, as PlcType::description()
    // The levels its table of nodes passes from it down to an elementary
    // type (see wire/type_table.h), itself and that type among them.
    std::uint32_t depth = 2;

    // In any case, as IEC names are.
    const StructMember *member(std::string_view memberName) const;
};

// A structure of these members, laid out as StructType says; start holds
// each member's start value where it has one (an empty vector: its type's
// own start value). Refused when it would take more than MAX_VALUE_SIZE,
// or nest deeper than a type may travel (wire::MAX_TYPE_DEPTH).
struct DeclaredMember {
    std::string name;
    PlcType type;
    std::vector<std::uint8_t> start;
};
Parsed<std::shared_ptr<const StructType>> make_struct(std::string name,
                                                      const std::vector<DeclaredMember> &members);

// The bytes a value of the type starts with: 0, FALSE, the empty string,
// an enumeration's start value, a subrange's low end when 0 lies outside
// it, and a structure's own start values.
std::vector<std::uint8_t> start_value(const PlcType &type);

// Whether the type's values are whole numbers: what a subrange and an
// enumeration may be based on.
bool is_whole_number(Elementary element);

// Names as IEC 61131-3 compares them: in any case.
struct CaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
bool same_name(std::string_view a, std::string_view b);

// The types a program has declared, by name: structures, enumerations,
// function blocks, and aliases of any type.
using TypeNames = std::map<std::string, PlcType, CaseLess>;

// Keywords and the names of the types given are read in any case, as a
// PLC's compiler does. The size may not pass MAX_VALUE_SIZE.
Parsed<PlcType> parse_type(std::string_view text, const TypeNames &types = {});
// A type as description() writes it.
Parsed<PlcType> parse_type_description(std::string_view text);

// The value's text: integers in decimal, BOOL as TRUE or FALSE, REAL and
// LREAL in the shortest form that reads back the same, a STRING as its
// characters, an array as a comma list (its strings in single quotes), a
// structure as the language's literal, (bOn := TRUE, aTemps := [0, 0]),
// an array inside it in brackets. bytes holds exactly type.size() bytes.
std::string format_value(const PlcType &type, std::span<const std::uint8_t> bytes);

// The bytes of the value that text gives, in the machine's byte order.
// Integers in decimal, or hex after 16# or 0x, binary after 2#, octal
// after 8#; BOOL as TRUE, FALSE, 1 or 0; a STRING in single quotes ($' is
// a quote, $$ a dollar sign) or, alone, as its bare characters; an array
// as one value per element, separated by commas, in brackets or not; a
// structure as (member := value, ...), its members in any order, each at
// most once: those left out keep their bytes of base (the type's start
// value when base is left out).
Parsed<std::vector<std::uint8_t>> parse_value(const PlcType &type, std::string_view text);
Parsed<std::vector<std::uint8_t>> parse_value(const PlcType &type, std::string_view text,
                                              std::span<const std::uint8_t> base);
// A start value as a declaration writes it: as parse_value() reads it,
// and an array's list may hold fewer values than elements (the rest keep
// their start values), at any depth.
Parsed<std::vector<std::uint8_t>> parse_start_value(const PlcType &type, std::string_view text);

// Why bytes, a value of type, hold a number outside a subrange the type
// declares (at any depth of it), or nothing when they do not.
std::optional<std::string> outside_range(const PlcType &type, std::span<const std::uint8_t> bytes);

}  // namespace plcsim
