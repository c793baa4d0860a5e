/*
 * Compares two PLC values given as raw bytes by turning both into long double according to their
 * type. One switch over the elementary types decides both whether a type has an order and how its
 * bytes are read, so the two answers cannot drift apart. Types without a number can still be
 * tested for equality, by their bytes.
 */
#include "plcsim/scenario/value_order.h"

#include <algorithm>
#include <cstring>

namespace plcsim::scenario {

namespace {

template <typename T>
long double as(std::span<const std::uint8_t> bytes) {
    // Zeroed first and copied by the smaller size, so short input leaves the remaining bytes 0 and
    // never reads past the span. T decides the sign: the bytes FF FF give -1 as int16_t and 65535
    // as uint16_t.
    T v{};
    std::memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
    return static_cast<long double>(v);
}

// An enumeration is compared by the number its base type stores.
Elementary base_of(const PlcType &type) {
    return type.enumeration ? type.enumeration->base : type.element;
}

// A plain flag and value: GCC 12 takes an optional<long double> read after
// its check for one read uninitialised.
bool number(const PlcType &type, std::span<const std::uint8_t> bytes, long double &out) {
    out = 0;
    switch (base_of(type)) {
    case Elementary::BOOL:
    case Elementary::BYTE:
    case Elementary::USINT:
        out = as<std::uint8_t>(bytes);
        return true;
    case Elementary::SINT:
        out = as<std::int8_t>(bytes);
        return true;
    case Elementary::WORD:
    case Elementary::UINT:
        out = as<std::uint16_t>(bytes);
        return true;
    case Elementary::INT:
        out = as<std::int16_t>(bytes);
        return true;
    case Elementary::DWORD:
    case Elementary::UDINT:
    case Elementary::TIME:
    case Elementary::DATE:
    case Elementary::TIME_OF_DAY:
    case Elementary::DATE_AND_TIME:
        out = as<std::uint32_t>(bytes);
        return true;
    case Elementary::DINT:
        out = as<std::int32_t>(bytes);
        return true;
    case Elementary::LINT:
        out = as<std::int64_t>(bytes);
        return true;
    case Elementary::ULINT:
    case Elementary::LWORD:
    case Elementary::LTIME:
        out = as<std::uint64_t>(bytes);
        return true;
    case Elementary::REAL:
        out = as<float>(bytes);
        return true;
    case Elementary::LREAL:
        out = as<double>(bytes);
        return true;
    case Elementary::STRING:
    case Elementary::WSTRING:
    case Elementary::POINTER:
        return false;
    }
    return false;
}

}  // namespace

bool ordered(const PlcType &type) {
    if (!type.elementary()) {
        return false;
    }
    // Only the type decides the result; the eight bytes merely cover the widest type read, such as
    // LREAL.
    const std::uint8_t probe[8] = {};
    long double unused = 0;
    return number(type, probe, unused);
}

bool holds(const PlcType &type, std::span<const std::uint8_t> a, std::string_view op,
           std::span<const std::uint8_t> b) {
    long double x = 0;
    long double y = 0;
    const bool numbers = type.elementary() && number(type, a, x) && number(type, b, y);
    if (op == "=" || op == "<>") {
        // By number where there is one, so that 0.0 = -0.0 as a PLC has it.
        const bool same = numbers ? x == y : std::equal(a.begin(), a.end(), b.begin(), b.end());
        // For <> the left side is false, so the result is the opposite of same: 3 <> 4 has same
        // false and gives true.
        return (op == "=") == same;
    }
    // A type without numbers, or an op not listed here, gives false. So does a NaN on either side.
    return numbers && ((op == "<" && x < y) || (op == "<=" && x <= y) || (op == ">" && x > y) ||
                       (op == ">=" && x >= y));
}

}  // namespace plcsim::scenario
