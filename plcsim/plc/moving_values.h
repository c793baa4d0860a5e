// The values that move on their own (behaviour.h), kept together by how
// often they step: every value of one interval steps at the same moments,
// so the moving values are bands of one interval each, and a band holds,
// for each kind of behaviour, a flat array of what that kind needs (its
// numbers and where its value lies). A step of ten thousand values is a
// loop over a few arrays: nothing is looked up, nothing called through a
// pointer for each value, and a band that is not due costs nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "plcsim/plc/behaviour.h"
#include "plcsim/plc/entry_set.h"
#include "plcsim/plc/number_bytes.h"
#include "plcsim/plc/symbol_table.h"

namespace plcsim {

class MovingValues {
public:
    // The part of symbol at offset, of type, moves by the behaviour from
    // the clock's start, and each step of it writes the listing's entries
    // given (the part's, and those of what holds it); a behaviour its type
    // cannot take is left out (parse_behaviour refuses it before).
    void add(Symbol &symbol, std::uint32_t offset, const PlcType &type, const Behaviour &behaviour,
             std::span<const std::uint32_t> entries);
    // The clock starts anew: no step is taken yet.
    void restart();

    // Every step due by since, the time from the clock's start: a count
    // adds its step as many times as it is due to what its value holds;
    // every other behaviour writes its value at the last step due. The
    // entries of the values that moved go to written; how many values moved.
    std::size_t advance(std::chrono::nanoseconds since, Randomness &random, EntrySet &written);
    // When the next step falls due, from the clock's start; nullopt when
    // nothing moves.
    std::optional<std::chrono::nanoseconds> next_due() const;

private:
    // A number's bytes, where its symbol keeps them: reached without the
    // symbol, which lies hundreds of bytes from the next (Symbol::value's
    // bytes stay where they are for as long as the table).
    struct Place {
        std::uint8_t *at;
        NumberKind number;
        std::span<std::uint8_t> bytes() const { return {at, number.size}; }
    };
    struct Wave {  // a sine or a ramp
        Place place;
        double low;
        double high;
        std::chrono::nanoseconds period;
    };
    struct Count {
        Place place;
        double step;              // of a REAL or LREAL
        std::uint64_t wholeStep;  // of a whole number, as its bits
    };
    struct Draw {  // a random
        Place place;
        double low;
        double high;
    };
    struct Square {
        std::uint8_t *at;
        std::chrono::nanoseconds period;
    };
    struct Band {
        std::chrono::nanoseconds interval{0};
        std::uint64_t steps = 0;  // taken since the clock's start
        std::vector<Wave> sines;
        std::vector<Wave> ramps;
        std::vector<Count> counts;
        std::vector<Draw> randoms;
        std::vector<Square> squares;
        std::vector<Place> uptimes;
        std::vector<std::uint32_t> entries;  // of every value in it

        std::size_t size() const {
            return sines.size() + ramps.size() + counts.size() + randoms.size() + squares.size() +
                   uptimes.size();
        }
        void step(std::uint64_t steps, std::chrono::nanoseconds at, Randomness &random);
    };
    Band &band_of(std::chrono::nanoseconds interval);

    std::vector<Band> bands_;  // one for each interval; a few
};

}  // namespace plcsim
