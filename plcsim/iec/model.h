// The PLC's type model as the IEC reader uses it: a named type of any
// kind (a structure, a function block, an enumeration, an alias), an
// enumeration made from its values, a variable's start value from its
// initialiser's text, a VAR_IN_OUT's reference, and the standard function
// blocks. The reader reaches the model through these alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plcsim/plc/plc_types.h"

namespace plcsim::iec {

using plcsim::CaseLess;

// Makes name stand for type in the type texts that parse_type reads with names.
void name_type(TypeNames &names, const std::string &name, const PlcType &type);

// An enumeration on an integer base type; start: the index of its start value.
Parsed<PlcType> enumeration(std::string name, Elementary base, std::vector<EnumValue> values,
                            std::size_t start);

// The bytes of a value of type that an initialiser's text gives, as IEC
// writes it.
Parsed<std::vector<std::uint8_t>> initial_value(const PlcType &type, std::string_view text);

// How a VAR_IN_OUT is laid out in its block: a reference to a T.
Parsed<PlcType> reference_to(std::string_view typeText, const TypeNames &names);

// TON, TOF, CTU, R_TRIG and the other standard blocks, in any case.
std::optional<PlcType> standard_block(std::string_view name);

}  // namespace plcsim::iec
