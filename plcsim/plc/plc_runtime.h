// The PLC runtime at port 801: its symbols and their values, the values
// that move on their own on its clock, the standard function blocks that
// run in them, the values forced, the numbering of handles, and the
// failures and delays it has been told to answer with.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plcsim/plc/entry_layout.h"
#include "plcsim/plc/entry_set.h"
#include "plcsim/plc/moving_values.h"
#include "plcsim/plc/running_blocks.h"
#include "plcsim/plc/symbol_table.h"
#include "wire/fault_limits.h"

namespace plcsim {

// A delay's count that never runs out: every request until it is lifted.
using wire::EVERY_REQUEST;

class PlcRuntime {
public:
    using Clock = std::chrono::steady_clock;

    explicit PlcRuntime(SymbolTable symbols = SymbolTable::builtin());
    // What moves on its own and the entries' layout point into its
    // symbols' bytes: a copy would write the original's. Moved, the bytes
    // stay where they are.
    PlcRuntime(const PlcRuntime &) = delete;
    PlcRuntime &operator=(const PlcRuntime &) = delete;
    PlcRuntime(PlcRuntime &&) = default;
    PlcRuntime &operator=(PlcRuntime &&) = default;

    // The symbol, element or member of that name, or nullopt.
    std::optional<SymbolPart> find(std::string_view name) { return symbols_.resolve(name); }
    const SymbolTable &symbols() const { return symbols_; }
    SymbolTable &symbols() { return symbols_; }

    // Starts the clock that moves the values at now, and evaluates every
    // standard block's instance there first. With a cycle above 0 the
    // watched variable counts up by 1 every cycle when it is a whole
    // number that moves by no behaviour of its own.
    void start(Clock::time_point now, std::chrono::milliseconds cycle);
    // Every step of the moving values due by now, and every block whose
    // outputs move by now (see running_blocks.h); the time the next falls
    // due, or nullopt when nothing moves.
    void advance(Clock::time_point now);
    std::optional<Clock::time_point> next_step() const { return nextStep_; }

    // One cycle of the PLC program: the watched variable counts up, when
    // the table has it as a whole number.
    void cycle();

    // The random behaviours from now on draw from this seed, so that a run
    // given the same seed moves its values the same way again.
    void seed(std::uint64_t seed) { random_.seed(seed); }

    // A client's write of bytes (exactly the part's size) into the part:
    // KIV_STATUS_READ_ONLY for a constant, which keeps its value;
    // KIV_STATUS_OUT_OF_RANGE for a number outside a subrange of the
    // part's type, and the part keeps its value. What is forced stays as
    // forced. Every block instance the part overlaps is evaluated after
    // it, at the runtime's clock: the later of the machine's and the latest
    // time start or advance was given, which never runs back.
    std::int32_t write(const SymbolPart &part, std::span<const std::uint8_t> bytes);

    // Holds the part at bytes (exactly its size) until it is unforced:
    // whatever writes it, a read gives these bytes. KIV_STATUS_READ_ONLY
    // for a constant, which nothing may change; KIV_STATUS_OUT_OF_RANGE
    // as for a write. A block forced or let go is evaluated as after a
    // write.
    std::int32_t force(const SymbolPart &part, std::span<const std::uint8_t> bytes);
    // Lets go of the part forced by that name; false when none is.
    bool unforce(std::string_view name);
    // Lets go of everything forced; how many were.
    std::size_t unforce_all();
    // Whether any byte of the part is forced.
    bool forced(const SymbolPart &part) const;
    struct Force {
        SymbolPart part;
        std::vector<std::uint8_t> bytes;
    };
    // In the order they were forced.
    const std::vector<Force> &forces() const { return forces_; }

    // Every write of a value, by the cycle or a client, counts here, so
    // that a reader of the whole table can tell at the cost of one number
    // whether anything may have changed since it last read.
    void wrote() { ++writes_; }
    std::uint64_t writes() const { return writes_; }

    // The entries of the table's listing written since clear_written(),
    // each once, by whatever wrote them (a client, a force or its letting
    // go, a behaviour's step, a block's outputs, the cycle): a watcher of
    // the values learns what changed at the cost of what did.
    const EntrySet &written() const { return written_; }
    void clear_written() { written_.clear(); }
    const EntryLayout &entries() const { return entries_; }

    // A fresh handle number, never 0 and never one in use: 0 is what a
    // caller holds when it obtained none.
    std::uint32_t next_handle();

    // The next count requests of group answer status instead; false, and
    // nothing set, when maxGroups other groups have one pending already.
    bool inject_failure(std::uint32_t group, std::int32_t status, std::uint32_t count,
                        std::size_t maxGroups);
    std::optional<std::int32_t> take_failure(std::uint32_t group);

    // The answers to the next count requests of group (EVERY_REQUEST: all
    // of them) come delay late; a delay of 0 lifts it. False, and nothing
    // set, when maxGroups other groups have one pending already.
    bool inject_delay(std::uint32_t group, std::chrono::milliseconds delay, std::uint32_t count,
                      std::size_t maxGroups);
    std::optional<std::chrono::milliseconds> take_delay(std::uint32_t group);

    // What is still pending, by group.
    struct PendingFailure {
        std::int32_t status = 0;  // answered in place of the request's own
        std::uint32_t count = 0;  // requests left to fail
    };
    struct PendingDelay {
        std::chrono::milliseconds delay{0};
        std::uint32_t count = 0;  // requests left to hold; EVERY_REQUEST: all
    };
    using Failures = std::map<std::uint32_t, PendingFailure>;
    using Delays = std::map<std::uint32_t, PendingDelay>;
    const Failures &failures() const { return failures_; }
    const Delays &delays() const { return delays_; }

    // The next count requests of group (EVERY_REQUEST: all until lifted; 0
    // lifts it) that meet the fault, each meeting it with a chance of
    // chance in outOf, drawn from the runtime's randomness (see seed()): a
    // request the chance passes over does not count. A group may have a
    // fault of each kind pending; false, and nothing set, when maxFaults
    // others are pending already.
    bool inject_fault(std::uint32_t group, wire::FaultKind kind, std::uint32_t count,
                      std::uint32_t chance, std::uint32_t outOf, std::size_t maxFaults);
    // The fault a request of group meets, if any: a cut before a drop
    // before a garble. A garble's answer is alternately a byte off its
    // length and of a wrong sequence, the first of a fault's the length.
    struct MetFault {
        wire::FaultKind kind = wire::FaultKind::CUT;
        bool wrongSequence = false;  // a garble of the sequence, not the length
    };
    std::optional<MetFault> take_fault(std::uint32_t group);
    struct PendingFault {
        std::uint32_t count = 0;  // requests left to meet it; EVERY_REQUEST: all
        std::uint32_t chance = 1;
        std::uint32_t outOf = 1;
        std::uint64_t met = 0;  // requests that met it so far
    };
    using Faults = std::map<std::pair<std::uint32_t, wire::FaultKind>, PendingFault>;
    const Faults &faults() const { return faults_; }

private:
    // A standard block's instance in a symbol's bytes.
    struct RunningBlock {
        StandardBlock block;
        Symbol *symbol;
        std::uint32_t offset;  // in the symbol's bytes
        std::uint32_t size;
        BlockMemory memory;
        std::optional<Clock::time_point> due;  // when its outputs move on their own
    };
    // The one place a value's bytes are told as written: counted, and its
    // entries marked.
    void wrote(const Symbol &symbol, std::uint32_t offset, std::uint32_t size);
    void mark_written(const Symbol &symbol, std::uint32_t offset, std::uint32_t size);
    void add_moving(Symbol &symbol, std::uint32_t offset, const PlcType &type,
                    const Behaviour &behaviour);
    void wrote(const SymbolPart &part) { wrote(*part.symbol, part.offset, part.type.size()); }
    void hold_forced(const Symbol *symbol);
    void count_one();
    void find_next_step();
    Clock::time_point now() const;
    void run_block(RunningBlock &b, Clock::time_point now);
    // Those whose bytes the part overlaps.
    void run_blocks_in(const SymbolPart &part);

    SymbolTable symbols_;
    Symbol *watched_;  // the variable the cycle counts up; may be null
    MovingValues moving_;
    // In the order of the table, so that a symbol's lie side by side.
    std::vector<RunningBlock> blocks_;
    Clock::time_point started_;
    Clock::time_point told_;  // the latest time start or advance was given
    // The earliest step due, kept so that asking costs the event loop
    // nothing however many values move.
    std::optional<Clock::time_point> nextStep_;
    Randomness random_;
    std::vector<Force> forces_;
    std::uint64_t writes_ = 0;
    EntryLayout entries_;
    EntrySet written_;
    Failures failures_;
    Delays delays_;
    Faults faults_;
    std::uint32_t lastHandle_ = 0x1000;
};

}  // namespace plcsim
