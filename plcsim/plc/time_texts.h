// The literals of the PLC's durations, dates and times of day, as IEC
// 61131-3 writes them: T#1s500ms, LTIME#2us, D#2024-01-31,
// TOD#12:30:15.250, DT#2024-01-31-12:30:15. Each type's value is a whole
// number of units (see Elementary); these turn it into its literal and
// back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plcsim/plc/plc_types.h"

namespace plcsim {

// Whether the type's values are written as these literals.
bool is_time_type(Elementary element);

// The literal of value, a TIME's milliseconds, an LTIME's nanoseconds, a
// DATE's or a DATE_AND_TIME's seconds since 1970, a TIME_OF_DAY's
// milliseconds since midnight.
std::string time_literal(Elementary element, std::uint64_t value);

// The value of a literal, with its prefix (T#, TIME#, LT#, LTIME#, D#,
// DATE#, TOD#, TIME_OF_DAY#, DT#, DATE_AND_TIME#, in any case); a literal
// without a prefix is not one of these (nullopt, and why stays empty), so
// a plain number is read as the number of units. why says what is wrong
// with a literal that has the prefix but does not read.
std::optional<std::uint64_t> read_time_literal(Elementary element, std::string_view text,
                                               std::string &why);

}  // namespace plcsim
