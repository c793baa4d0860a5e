/*
 * Converts the raw bytes of a numeric PLC value to a double and back. A caller first maps its type
 * to a NumberKind with number_kind(), then passes that kind, with a span holding at least
 * kind.size bytes, to the other functions. Whole numbers are read through raw_bits(), while
 * store_number() holds them within range_of() before it writes. Nothing is kept between calls, and
 * the spans' lengths are not checked here.
 */
#include "plcsim/plc/number_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace plcsim {

std::optional<NumberKind> number_kind(const PlcType &type) {
    if (!type.elementary()) {
        return std::nullopt;
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators points here
    // when Elementary gains one. Times and dates count as plain unsigned numbers.
    switch (type.element) {
    case Elementary::BYTE:
    case Elementary::USINT:
        return NumberKind{1, false, false};
    case Elementary::SINT:
        return NumberKind{1, true, false};
    case Elementary::WORD:
    case Elementary::UINT:
        return NumberKind{2, false, false};
    case Elementary::INT:
        return NumberKind{2, true, false};
    case Elementary::DWORD:
    case Elementary::UDINT:
    case Elementary::TIME:
    case Elementary::DATE:
    case Elementary::TIME_OF_DAY:
    case Elementary::DATE_AND_TIME:
        return NumberKind{4, false, false};
    case Elementary::DINT:
        return NumberKind{4, true, false};
    case Elementary::LINT:
        return NumberKind{8, true, false};
    case Elementary::ULINT:
    case Elementary::LWORD:
    case Elementary::LTIME:
        return NumberKind{8, false, false};
    case Elementary::REAL:
        return NumberKind{4, true, true};
    case Elementary::LREAL:
        return NumberKind{8, true, true};
    case Elementary::BOOL:
    case Elementary::STRING:
    case Elementary::WSTRING:
    case Elementary::POINTER:
        break;
    }
    return std::nullopt;
}

std::uint64_t raw_bits(const NumberKind &kind, std::span<const std::uint8_t> bytes) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, bytes.data(), kind.size);  // the machine's order: little-endian here
    // An eight-byte value already fills the word, and shifting by 64 would be undefined. A SINT
    // byte 0xFE has bit 7 set, so the bits above it become ones and the result reads as -2.
    if (kind.isSigned && kind.size < 8 && (bits >> (kind.size * 8 - 1) & 1U) != 0) {
        bits |= ~std::uint64_t{0} << (kind.size * 8);
    }
    return bits;
}

double number_of(const NumberKind &kind, std::span<const std::uint8_t> bytes) {
    if (kind.isFloat) {
        if (kind.size == 4) {
            float f = 0;
            std::memcpy(&f, bytes.data(), sizeof f);
            return f;
        }
        double d = 0;
        std::memcpy(&d, bytes.data(), sizeof d);
        return d;
    }
    // A double holds whole numbers exactly up to 2^53; larger ones may come out rounded.
    const std::uint64_t bits = raw_bits(kind, bytes);
    return kind.isSigned ? static_cast<double>(static_cast<std::int64_t>(bits))
                         : static_cast<double>(bits);
}

std::pair<double, double> range_of(const NumberKind &kind) {
    if (kind.isFloat) {
        return {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    }
    // 2^(bits - 1) exactly, by a shift: a step of a value writes one.
    const auto half = static_cast<double>(std::uint64_t{1} << (kind.size * 8 - 1));
    // One byte makes half 128, which gives -128..127 signed and 0..255 unsigned.
    if (kind.isSigned) {
        return {-half, half - 1};
    }
    return {0.0, 2 * half - 1};
}

void store_number(const NumberKind &kind, double v, std::span<std::uint8_t> out) {
    if (kind.isFloat) {
        if (kind.size == 4) {
            const auto f = static_cast<float>(v);
            std::memcpy(out.data(), &f, sizeof f);
        } else {
            std::memcpy(out.data(), &v, sizeof v);
        }
        return;
    }
    // Rounding takes halves away from zero: 2.5 is stored as 3. A USINT given 300 is stored as 255
    // instead of wrapping to 44.
    const auto [low, high] = range_of(kind);
    v = std::clamp(std::round(v), low, high);
    std::uint64_t bits = 0;
    if (kind.isSigned) {
        // 2^63 - 1 rounds up to 2^63 as a double: keep within int64.
        bits = static_cast<std::uint64_t>(v >= 9.2233720368547758e18
                                              ? std::numeric_limits<std::int64_t>::max()
                                              : static_cast<std::int64_t>(v));
    } else {
        // 2^64 - 1 likewise becomes 2^64 as a double, and converting that to 64 bits would be
        // undefined.
        bits = v >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max()
                                          : static_cast<std::uint64_t>(v);
    }
    std::memcpy(out.data(), &bits, kind.size);
}

}  // namespace plcsim
