/*
 * Writes the table of moving values as symbol declarations, and steps the same values in a bare
 * loop. Both pick a value's behaviour by its index modulo the length of MOVING, so the order of
 * MOVING and the cases of the switch must change together.
 */
#include "bench/moving_table.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace bench {

namespace {

// The behaviours the moving table cycles through, every one stepping
// every 100 ms on a 4-byte value (a sine's and a ramp's steps are a
// hundredth of their period).
constexpr const char *MOVING[] = {
    "REAL {sine 0..100 10s}",
    "DINT {count 1 every 100ms}",
    "REAL {ramp 0..100 10s}",
    "DINT {random 0..1000 every 100ms}",
};

}  // namespace

void write_moving_table(const std::string &path) {
    std::ofstream out(path);
    for (std::size_t i = 0; i < MOVING_VALUES; ++i) {
        // Value 5 takes entry 1 and becomes a DINT count named GVL.aMoving5.
        out << "GVL.aMoving" << i << " : " << MOVING[i % std::size(MOVING)] << ";\n";
    }
}

void step_moving_values() {
    std::vector<std::uint32_t> values(MOVING_VALUES);
    std::mt19937_64 random(std::random_device{}());
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t step = 1;; ++step) {
        // Counted from start, not from the last waking, so delays do not add up.
        const auto due = start + MOVING_STEP * step;
        const auto since = std::chrono::duration<double>(due - start).count();
        // Step 25 is due at 2.5 s, phase 0.25: the sine gives 100 and the ramp 25.
        const double phase = std::fmod(since, 10.0) / 10.0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            float f = 0;
            switch (i % std::size(MOVING)) {
            case 0:
                f = static_cast<float>(50 * (1 + std::sin(2 * std::numbers::pi * phase)));
                // The float's bits are copied into the 4-byte word, unconverted.
                std::memcpy(&values[i], &f, sizeof f);
                break;
            case 1:
                ++values[i];
                break;
            case 2:
                f = static_cast<float>(100 * phase);
                std::memcpy(&values[i], &f, sizeof f);
                break;
            default:
                values[i] = static_cast<std::uint32_t>(
                    std::uniform_int_distribution<std::int64_t>(0, 1000)(random));
            }
        }
        std::this_thread::sleep_until(due);
    }
}

}  // namespace bench
