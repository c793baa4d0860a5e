// The table of values that move which the benchmarks share: 10,000 4-byte
// values, a sine, a count, a ramp and a random in turn, each stepping every
// 100 ms; and its floor, a loop stepping the same values the same way.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace bench {

inline constexpr std::size_t MOVING_VALUES = 10000;
inline constexpr std::chrono::milliseconds MOVING_STEP{100};

// The table as a symbol file at path.
void write_moving_table(const std::string &path);

// The floor: the same values as plain 4-byte words side by side, stepped
// the same way every 100 ms, until the process is killed.
[[noreturn]] void step_moving_values();

}  // namespace bench
