/*
 * Makes PLC values change with time. Adding a value files it in the band of its interval, as a raw
 * pointer into its symbol's bytes. Advancing the clock compares the steps due with those each band
 * has taken, runs the bands that are behind and marks their entries as written. A late call goes
 * straight to the last step due, and counts make up the steps between by multiplication.
 */
#include "plcsim/plc/moving_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace plcsim {

namespace {

using std::chrono::nanoseconds;

// Where at goes in a period: from 0 at its start towards 1 at its end.
double phase_of(nanoseconds at, nanoseconds period) {
    // The remainder is taken in whole nanoseconds before the division, so a long-running clock
    // loses no precision. The period must not be zero.
    return static_cast<double>((at % period).count()) / static_cast<double>(period.count());
}

// Adds to a whole number of T, wrapping as the PLC's do.
template <typename T>
void add_wrapping(std::uint8_t *at, std::uint64_t add) {
    T v{};
    // Copied rather than cast, as a value may lie at an unaligned offset in its symbol.
    std::memcpy(&v, at, sizeof v);
    v = static_cast<T>(v + add);
    std::memcpy(at, &v, sizeof v);
}

// The low bytes of a sum do not depend on the high ones: a whole number of
// any size wraps as its own type does when added to as 64 bits.
void add_wrapping(std::span<std::uint8_t> value, std::uint64_t add) {
    switch (value.size()) {
    case 1:
        add_wrapping<std::uint8_t>(value.data(), add);
        break;
    case 2:
        add_wrapping<std::uint16_t>(value.data(), add);
        break;
    case 4:
        add_wrapping<std::uint32_t>(value.data(), add);
        break;
    // Takes eight bytes whatever the span's size, so a whole number reaching here must have
    // exactly eight.
    default:
        add_wrapping<std::uint64_t>(value.data(), add);
    }
}

}  // namespace

MovingValues::Band &MovingValues::band_of(nanoseconds interval) {
    const auto same = std::find_if(bands_.begin(), bands_.end(),
                                   [interval](const Band &b) { return b.interval == interval; });
    if (same != bands_.end()) {
        return *same;
    }
    // A new band has taken no steps, so the next advance gives it all those due since the clock's
    // start, even if it was made later.
    Band band;
    band.interval = interval;
    return bands_.emplace_back(std::move(band));
}

void MovingValues::add(Symbol &symbol, std::uint32_t offset, const PlcType &type,
                       const Behaviour &b, std::span<const std::uint32_t> entries) {
    Band &band = band_of(b.interval());
    band.entries.insert(band.entries.end(), entries.begin(), entries.end());
    const nanoseconds period = b.period;
    // Its bytes within the symbol's, bounded once here.
    const std::span<std::uint8_t> bytes =
        std::span<std::uint8_t>(symbol.value).subspan(offset, type.size());
    // A square writes one byte and needs no number kind, so it is filed before types that are not
    // numbers are turned away.
    if (b.kind == BehaviourKind::SQUARE) {
        band.squares.push_back({bytes.data(), period});
        return;
    }
    const auto number = number_kind(type);
    if (!number) {
        return;
    }
    const Place place{bytes.data(), *number};
    switch (b.kind) {
    case BehaviourKind::SINE:
        band.sines.push_back({place, b.low, b.high, period});
        break;
    case BehaviourKind::RAMP:
        band.ramps.push_back({place, b.low, b.high, period});
        break;
    case BehaviourKind::COUNT:
        // A negative step keeps its bits: -1 becomes 2^64 - 1, and adding that wraps to one less.
        band.counts.push_back({place, b.step, static_cast<std::uint64_t>(b.wholeStep)});
        break;
    case BehaviourKind::RANDOM:
        band.randoms.push_back({place, b.low, b.high});
        break;
    case BehaviourKind::UPTIME:
        band.uptimes.push_back(place);
        break;
    case BehaviourKind::SQUARE:
        break;
    }
}

// The values' bytes are left alone, so a count goes on from what it holds.
void MovingValues::restart() {
    for (Band &band : bands_) {
        band.steps = 0;
    }
}

std::size_t MovingValues::advance(nanoseconds since, Randomness &random, EntrySet &written) {
    std::size_t moved = 0;
    if (since.count() < 0) {
        return moved;
    }
    for (Band &band : bands_) {
        // Rounds down: at 350 ms an interval of 100 ms has 3 steps due, and a band that took 1
        // takes 2 more, at 300 ms.
        const auto due = static_cast<std::uint64_t>(since / band.interval);
        // If the time goes back without a restart, the band waits until it passes the steps
        // already taken.
        if (due <= band.steps) {
            continue;
        }
        band.step(due - band.steps, band.interval * static_cast<nanoseconds::rep>(due), random);
        band.steps = due;
        moved += band.size();
        for (const std::uint32_t entry : band.entries) {
            written.add(entry);
        }
    }
    return moved;
}

std::optional<nanoseconds> MovingValues::next_due() const {
    std::optional<nanoseconds> next;
    for (const Band &band : bands_) {
        const nanoseconds at = band.interval * static_cast<nanoseconds::rep>(band.steps + 1);
        if (band.size() > 0 && (!next || at < *next)) {
            next = at;
        }
    }
    return next;
}

// Each kind in a loop of its own, its values one after another.
void MovingValues::Band::step(std::uint64_t steps, nanoseconds at, Randomness &random) {
    for (const Wave &w : sines) {
        const double phase = phase_of(at, w.period);
        store_number(w.place.number,
                     w.low + (w.high - w.low) * (1 + std::sin(2 * std::numbers::pi * phase)) / 2,
                     w.place.bytes());
    }
    // The last step of a period reaches HI, the next starts at LO.
    for (const Wave &w : ramps) {
        const double climb = static_cast<double>((w.period - interval).count());
        // With a period of 1 s and steps of 250 ms the climb is 750 ms, giving 0, 1/3, 2/3 and 1.
        // The cap matters when the interval does not divide the period; a period no longer than
        // the interval stays at LO.
        const double part =
            climb <= 0 ? 0.0 : std::min(1.0, static_cast<double>((at % w.period).count()) / climb);
        store_number(w.place.number, w.low + (w.high - w.low) * part, w.place.bytes());
    }
    for (const Count &c : counts) {
        const std::span<std::uint8_t> value = c.place.bytes();
        if (c.place.number.isFloat) {
            store_number(c.place.number,
                         number_of(c.place.number, value) + c.step * static_cast<double>(steps),
                         value);
        } else {
            // Integer arithmetic keeps large 64-bit counts exact, where a double would round them.
            add_wrapping(value, c.wholeStep * steps);
        }
    }
    // One draw for each value, however many steps were due.
    for (const Draw &d : randoms) {
        if (d.place.number.isFloat) {
            store_number(d.place.number,
                         std::uniform_real_distribution<double>(d.low, d.high)(random),
                         d.place.bytes());
        } else {
            const double lowest = range_of(NumberKind{8, true, false}).first;
            // Converting a double outside the 64-bit range is undefined, hence the clamp; 9.2e18
            // lies just below 2^63.
            const auto lo = static_cast<std::int64_t>(std::clamp(d.low, lowest, 9.2e18));
            const auto hi = static_cast<std::int64_t>(std::clamp(d.high, lowest, 9.2e18));
            store_number(
                d.place.number,
                static_cast<double>(std::uniform_int_distribution<std::int64_t>(lo, hi)(random)),
                d.place.bytes());
        }
    }
    // On for the first half of the period: with 1 s, 1 at 499 ms and 0 at 500 ms.
    for (const Square &s : squares) {
        *s.at = (at % s.period) * 2 < s.period ? 1 : 0;
    }
    const auto seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(at).count());
    for (const Place &p : uptimes) {
        store_number(p.number, seconds, p.bytes());
    }
}

}  // namespace plcsim
