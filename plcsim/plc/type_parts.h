// What the three halves of the type model share (its layout, its text and
// its values' text): the table of elementary types and the small readings
// of names and numbers each of them makes. Internal to plcsim/plc.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plcsim/plc/plc_types.h"

namespace plcsim::type_parts {

struct ElementaryInfo {
    Elementary element;
    const char *name;
    std::uint32_t size;  // 0: STRING and WSTRING, whose size is their length
    bool isSigned;
};

inline constexpr std::array<ElementaryInfo, 23> ELEMENTARY{{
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
inline constexpr std::array<std::pair<const char *, Elementary>, 2> SHORT_NAMES{{
    {"TOD", Elementary::TIME_OF_DAY},
    {"DT", Elementary::DATE_AND_TIME},
}};

inline const ElementaryInfo &info(Elementary e) {
    return ELEMENTARY.at(static_cast<std::size_t>(e));
}

inline bool is_string(Elementary e) { return e == Elementary::STRING || e == Elementary::WSTRING; }

inline bool word_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

inline std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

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

inline bool identifier(std::string_view text) {
    return !text.empty() && std::isdigit(static_cast<unsigned char>(text.front())) == 0 &&
           std::all_of(text.begin(), text.end(), word_character);
}

// The smallest and largest value of a whole-number type, in 64 bits: an
// unsigned 64-bit type's largest is held as the most a signed one holds,
// which is as far as a subrange or an enumeration reaches.
std::pair<std::int64_t, std::int64_t> integer_limits(Elementary e);

// A whole number's value, sign-extended when its type is signed; an
// unsigned 64-bit value past the most a signed one holds comes out
// negative, which lies outside every subrange and enumeration.
std::int64_t integer_value(Elementary e, std::span<const std::uint8_t> bytes);
void put_integer(Elementary e, std::int64_t value, std::span<std::uint8_t> out);

// The parts of text between its separators, those inside brackets,
// parentheses, braces or a string's quotes aside.
std::vector<std::string_view> split_outside(std::string_view text, char separator);

}  // namespace plcsim::type_parts
