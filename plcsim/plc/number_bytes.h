// An elementary number's bytes as a double and back: what a behaviour
// reads its range in and writes its values with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "plcsim/plc/plc_types.h"

namespace plcsim {

// An elementary number's place in memory: its size, and how it reads.
struct NumberKind {
    std::size_t size = 0;
    bool isSigned = false;
    bool isFloat = false;
};

// Nullopt for a type that is no number: a BOOL, a string, a structure.
std::optional<NumberKind> number_kind(const PlcType &type);

// A whole number's bits, sign-extended when it is signed.
std::uint64_t raw_bits(const NumberKind &kind, std::span<const std::uint8_t> bytes);

double number_of(const NumberKind &kind, std::span<const std::uint8_t> bytes);

// The type's range as doubles.
std::pair<double, double> range_of(const NumberKind &kind);

// Writes v, rounded to a whole number for a whole type and held within
// the type's range.
void store_number(const NumberKind &kind, double v, std::span<std::uint8_t> out);

}  // namespace plcsim
