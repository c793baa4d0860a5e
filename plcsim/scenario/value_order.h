// The order of the PLC's numbers, for a scenario's comparisons: a value of
// a whole-number, real or time type read from its bytes as the number it
// is, whatever text its type is shown in (hex for a WORD, T#1s for a TIME).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "plcsim/plc/plc_types.h"

namespace plcsim::scenario {

// Whether values of the type are numbers that < and > compare.
bool ordered(const PlcType &type);

// Whether a op b holds, op one of =, <>, <, <=, >, >=; a and b are values
// of the type, its size each. = and <> compare any type byte for byte.
bool holds(const PlcType &type, std::span<const std::uint8_t> a, std::string_view op,
           std::span<const std::uint8_t> b);

}  // namespace plcsim::scenario
