// Values that move on their own: what a symbol file declares in braces
// after a variable's start value, and the value each gives at a moment of
// the router's clock.
//
//   {sine LO..HI PERIOD}        between LO and HI and back, once a PERIOD
//   {count STEP every PERIOD}   STEP added every PERIOD (whole numbers wrap)
//   {ramp LO..HI PERIOD}        from LO up to HI over a PERIOD, then at LO again
//   {random LO..HI every PERIOD} a new value from LO to HI every PERIOD
//   {square PERIOD}             a BOOL, TRUE the first half of each PERIOD
//   {uptime}                    the whole seconds since the router started
//
// A PERIOD is a number and its unit, ms, s or min (100ms, 1.5s, 2min).
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "plcsim/plc/plc_types.h"

namespace plcsim {

enum class BehaviourKind { SINE, COUNT, RAMP, RANDOM, SQUARE, UPTIME };

struct Behaviour {
    BehaviourKind kind = BehaviourKind::COUNT;
    double low = 0;  // sine, ramp, random
    double high = 0;
    double step = 0;             // count of a REAL or LREAL
    std::int64_t wholeStep = 0;  // count of a whole number
    std::chrono::milliseconds period{0};
    std::string text;  // as declared, for a reader: "sine 18..22 60s"

    // How often it takes a new value: a count's and a random's every
    // period, a square's every half, an uptime's every second, a sine's
    // and a ramp's a hundred times a period but at most 20 times a second.
    std::chrono::milliseconds interval() const;
};

// A behaviour as declared between the braces, for a variable of type;
// refused, saying why, when the type cannot take it or its numbers are out
// of the type's range.
Parsed<Behaviour> parse_behaviour(std::string_view text, const PlcType &type);

// What a random draws its values from. How each behaviour steps its
// values is moving_values.h.
using Randomness = std::mt19937_64;

}  // namespace plcsim
