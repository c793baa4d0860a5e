// The PLC's elementary data types and one-dimensional arrays of them, as a
// symbol table names them (IEC 61131-3 notation: INT, STRING(80),
// ARRAY[0..9] OF REAL), with their sizes in the PLC's memory and the text
// an engineer reads and types for their values.
#pragma once

#include <cstdint>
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
};

// The most bytes one value may take: what one request can move (64 KiB),
// less room for the name of its type, which plcsim get is sent with it.
inline constexpr std::uint32_t MAX_VALUE_SIZE = 64 * 1024 - 64;
// A STRING without a length holds this many characters.
inline constexpr std::uint32_t DEFAULT_STRING_LENGTH = 80;

struct PlcType {
    Elementary element = Elementary::UDINT;
    std::uint32_t stringLength = 0;  // STRING(n): n characters, n + 1 bytes with the zero
    bool array = false;
    std::int64_t lower = 0;  // ARRAY[lower..upper]
    std::int64_t upper = 0;

    std::uint32_t element_size() const;
    std::uint32_t count() const {
        return array ? static_cast<std::uint32_t>(upper - lower + 1) : 1;
    }
    std::uint32_t size() const { return element_size() * count(); }
    // As a declaration writes it: "UDINT", "STRING(80)", "ARRAY[0..9] OF INT".
    std::string name() const;

    friend bool operator==(const PlcType &, const PlcType &) = default;
};

// Keywords are read in any case, as a PLC's compiler does; the size may not
// pass MAX_VALUE_SIZE.
Parsed<PlcType> parse_type(std::string_view text);

// The value's text: integers in decimal, BOOL as TRUE or FALSE, REAL and
// LREAL in the shortest form that reads back the same, a STRING as its
// characters, an array as a comma list (its strings in single quotes).
// bytes holds exactly type.size() bytes.
std::string format_value(const PlcType &type, std::span<const std::uint8_t> bytes);

// The bytes of the value that text gives, in the machine's byte order.
// Integers in decimal, or hex after 16# or 0x, binary after 2#, octal
// after 8#; BOOL as TRUE, FALSE, 1 or 0; a STRING in single quotes ($' is
// a quote, $$ a dollar sign) or, alone, as its bare characters; an array
// as one value per element, separated by commas, in brackets or not.
Parsed<std::vector<std::uint8_t>> parse_value(const PlcType &type, std::string_view text);

}  // namespace plcsim
