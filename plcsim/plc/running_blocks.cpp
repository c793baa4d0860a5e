#include "plcsim/plc/running_blocks.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace plcsim {

namespace {

using Clock = std::chrono::steady_clock;
using Due = std::optional<Clock::time_point>;

// The members by their place in the block's declaration (standard_blocks.h).
namespace timer {
constexpr std::size_t IN = 0, PT = 1, Q = 2, ET = 3;
}
namespace ctu {
constexpr std::size_t CU = 0, R = 1, PV = 2, Q = 3, CV = 4;
}
namespace ctd {
constexpr std::size_t CD = 0, LD = 1, PV = 2, Q = 3, CV = 4;
}
namespace ctud {
constexpr std::size_t CU = 0, CD = 1, R = 2, LD = 3, PV = 4, QU = 5, QD = 6, CV = 7;
}
namespace trigger {
constexpr std::size_t CLK = 0, Q = 1;
}
namespace bistable {
constexpr std::size_t SET = 0, RESET = 1, Q1 = 2;  // RS: S, R1; SR: S1, R
}

constexpr std::int16_t PV_MAX = std::numeric_limits<std::int16_t>::max();
constexpr std::int16_t PV_MIN = std::numeric_limits<std::int16_t>::min();

// An instance's members read and written in place, by their offsets in
// the block's one type.
class Instance {
public:
    Instance(StandardBlock block, std::span<std::uint8_t> bytes)
        : type_(*standard_block_type(block).structure), bytes_(bytes) {}

    bool boolean(std::size_t member) const { return at(member)[0] != 0; }
    void set_boolean(std::size_t member, bool value) { at(member)[0] = value ? 1 : 0; }
    std::int16_t integer(std::size_t member) const { return load<std::int16_t>(member); }
    void set_integer(std::size_t member, std::int16_t value) { store(member, value); }
    std::uint32_t time(std::size_t member) const { return load<std::uint32_t>(member); }
    void set_time(std::size_t member, std::uint32_t ms) { store(member, ms); }

private:
    std::span<std::uint8_t> at(std::size_t member) const {
        return bytes_.subspan(type_.members[member].offset);
    }
    template <typename T>
    T load(std::size_t member) const {
        T v{};
        std::memcpy(&v, at(member).data(), sizeof v);
        return v;
    }
    template <typename T>
    void store(std::size_t member, T v) {
        std::memcpy(at(member).data(), &v, sizeof v);
    }

    // Owned by the one table of the blocks' types, which lives as long as
    // the program.
    const StructType &type_;
    std::span<std::uint8_t> bytes_;
};

// A timer started at since with its time pt: its ET at now, whether pt
// has passed, and the next moment either changes.
struct TimerReading {
    std::uint32_t et = 0;
    bool passed = false;
    Due due;
};

TimerReading read_timer(Clock::time_point since, std::uint32_t pt, Clock::time_point now) {
    const auto whole = std::chrono::milliseconds(pt);
    const auto run = now < since ? Clock::duration::zero() : now - since;
    if (run >= whole) {
        return {pt, true, std::nullopt};
    }
    const auto nextTick = BLOCK_CYCLE * (run / BLOCK_CYCLE + 1);
    return {static_cast<std::uint32_t>(std::chrono::floor<std::chrono::milliseconds>(run).count()),
            false, since + std::min<Clock::duration>(nextTick, whole)};
}

// Q once PT has passed with IN TRUE throughout; IN FALSE stops and clears it.
Due on_delay(Instance &fb, BlockMemory &m, Clock::time_point now) {
    if (!fb.boolean(timer::IN)) {
        m.timing = false;
        fb.set_boolean(timer::Q, false);
        fb.set_time(timer::ET, 0);
        return std::nullopt;
    }
    if (!m.timing) {
        m.timing = true;
        m.since = now;
    }
    const TimerReading r = read_timer(m.since, fb.time(timer::PT), now);
    fb.set_boolean(timer::Q, r.passed);
    fb.set_time(timer::ET, r.et);
    return r.due;
}

// Q with IN and for PT after IN falls; ET stays at PT until IN rises again.
Due off_delay(Instance &fb, BlockMemory &m, Clock::time_point now) {
    const bool in = fb.boolean(timer::IN);
    const bool falling = !in && m.edge;
    m.edge = in;
    if (in) {
        m.timing = false;
        fb.set_boolean(timer::Q, true);
        fb.set_time(timer::ET, 0);
        return std::nullopt;
    }
    if (falling) {
        m.timing = true;
        m.since = now;
    }
    if (!m.timing) {
        fb.set_boolean(timer::Q, false);
        fb.set_time(timer::ET, 0);
        return std::nullopt;
    }
    const TimerReading r = read_timer(m.since, fb.time(timer::PT), now);
    fb.set_boolean(timer::Q, !r.passed);
    fb.set_time(timer::ET, r.et);
    return r.due;
}

// A pulse of PT from a rising IN, whatever IN does meanwhile; a rise during
// the pulse starts none. After it ET stays at PT while IN is TRUE.
Due pulse(Instance &fb, BlockMemory &m, Clock::time_point now) {
    const bool in = fb.boolean(timer::IN);
    const bool rising = in && !m.edge;
    m.edge = in;
    const std::uint32_t pt = fb.time(timer::PT);
    if (m.timing && read_timer(m.since, pt, now).passed) {
        m.timing = false;
    }
    if (!m.timing && rising) {
        m.timing = true;
        m.since = now;
    }
    if (m.timing) {
        const TimerReading r = read_timer(m.since, pt, now);
        if (!r.passed) {
            fb.set_boolean(timer::Q, true);
            fb.set_time(timer::ET, r.et);
            return r.due;
        }
        m.timing = false;  // a pulse of no time
    }
    fb.set_boolean(timer::Q, false);
    fb.set_time(timer::ET, in ? pt : 0);
    return std::nullopt;
}

bool rose(bool now, bool &before) {
    const bool rising = now && !before;
    before = now;
    return rising;
}

// The counters' edges are taken at every evaluation, a reset's or a load's
// too, as the standard's R_TRIG inside them is called every time.
void count_up(Instance &fb, BlockMemory &m) {
    const bool rising = rose(fb.boolean(ctu::CU), m.edge);
    std::int16_t cv = fb.integer(ctu::CV);
    if (fb.boolean(ctu::R)) {
        cv = 0;
    } else if (rising && cv < PV_MAX) {
        ++cv;
    }
    fb.set_integer(ctu::CV, cv);
    fb.set_boolean(ctu::Q, cv >= fb.integer(ctu::PV));
}

void count_down(Instance &fb, BlockMemory &m) {
    const bool rising = rose(fb.boolean(ctd::CD), m.edge);
    std::int16_t cv = fb.integer(ctd::CV);
    if (fb.boolean(ctd::LD)) {
        cv = fb.integer(ctd::PV);
    } else if (rising && cv > PV_MIN) {
        --cv;
    }
    fb.set_integer(ctd::CV, cv);
    fb.set_boolean(ctd::Q, cv <= 0);
}

// R over LD over the edges; an edge of CU and CD at once counts neither.
void count_up_down(Instance &fb, BlockMemory &m) {
    const bool up = rose(fb.boolean(ctud::CU), m.edge);
    const bool down = rose(fb.boolean(ctud::CD), m.otherEdge);
    std::int16_t cv = fb.integer(ctud::CV);
    if (fb.boolean(ctud::R)) {
        cv = 0;
    } else if (fb.boolean(ctud::LD)) {
        cv = fb.integer(ctud::PV);
    } else if (up && !down && cv < PV_MAX) {
        ++cv;
    } else if (down && !up && cv > PV_MIN) {
        --cv;
    }
    fb.set_integer(ctud::CV, cv);
    fb.set_boolean(ctud::QU, cv >= fb.integer(ctud::PV));
    fb.set_boolean(ctud::QD, cv <= 0);
}

// Q for one evaluation after the edge: the next is at most a cycle later.
Due edge_trigger(Instance &fb, BlockMemory &m, Clock::time_point now, bool rising) {
    const bool clk = fb.boolean(trigger::CLK);
    // The standard's F_TRIG remembers NOT CLK, starting FALSE: a CLK that is
    // FALSE at the first evaluation counts as having fallen.
    const bool q = rising ? clk && !m.edge : !clk && !m.edge;
    m.edge = rising ? clk : !clk;
    fb.set_boolean(trigger::Q, q);
    return q ? Due(now + BLOCK_CYCLE) : std::nullopt;
}

// RS: the reset dominates; SR: the set does.
void latch(Instance &fb, bool resetDominates) {
    const bool set = fb.boolean(bistable::SET);
    const bool reset = fb.boolean(bistable::RESET);
    const bool q1 = fb.boolean(bistable::Q1);
    fb.set_boolean(bistable::Q1, resetDominates ? !reset && (set || q1) : set || (!reset && q1));
}

}  // namespace

Due evaluate_block(StandardBlock block, BlockMemory &memory, std::span<std::uint8_t> bytes,
                   Clock::time_point now) {
    Instance fb(block, bytes);
    switch (block) {
    case StandardBlock::TON:
        return on_delay(fb, memory, now);
    case StandardBlock::TOF:
        return off_delay(fb, memory, now);
    case StandardBlock::TP:
        return pulse(fb, memory, now);
    case StandardBlock::CTU:
        count_up(fb, memory);
        break;
    case StandardBlock::CTD:
        count_down(fb, memory);
        break;
    case StandardBlock::CTUD:
        count_up_down(fb, memory);
        break;
    case StandardBlock::R_TRIG:
        return edge_trigger(fb, memory, now, true);
    case StandardBlock::F_TRIG:
        return edge_trigger(fb, memory, now, false);
    case StandardBlock::RS:
        latch(fb, true);
        break;
    case StandardBlock::SR:
        latch(fb, false);
        break;
    }
    return std::nullopt;
}

void visit_blocks(const PlcType &type, std::uint32_t offset,
                  const std::function<void(StandardBlock, std::uint32_t)> &visit) {
    if (type.array()) {
        const PlcType element = type.element_type();
        if (!element.structure) {
            return;  // a long array of numbers costs no walk
        }
        for (std::uint32_t n = 0; n < type.count(); ++n) {
            visit_blocks(element, offset + n * element.size(), visit);
        }
    } else if (type.structure) {
        if (const auto block = standard_block_of(*type.structure)) {
            visit(*block, offset);
            return;
        }
        for (const StructMember &m : type.structure->members) {
            visit_blocks(m.type, offset + m.offset, visit);
        }
    }
}

}  // namespace plcsim
