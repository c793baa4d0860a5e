// The PLC runtime at port 801: its symbols and their values, the numbering
// of handles, and the failures and delays it has been told to answer with.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "plcsim/plc/symbol_table.h"
#include "wire/messages.h"

namespace plcsim {

// A delay's count that never runs out: every request until it is lifted.
using wire::EVERY_REQUEST;

class PlcRuntime {
public:
    explicit PlcRuntime(SymbolTable symbols = SymbolTable::builtin());

    // The symbol, or null when there is none of that name.
    Symbol *find(std::string_view name) { return symbols_.find(name); }
    const SymbolTable &symbols() const { return symbols_; }

    // One cycle of the PLC program: the watched variable counts up, when
    // the table has it as a whole number.
    void cycle();

    // Every write of a value, by the cycle or a client, counts here, so
    // that a reader of the whole table can tell at the cost of one number
    // whether anything may have changed since it last read.
    void wrote() { ++writes_; }
    std::uint64_t writes() const { return writes_; }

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

private:
    SymbolTable symbols_;
    Symbol *watched_;  // the variable the cycle counts up; may be null
    std::uint64_t writes_ = 0;
    Failures failures_;
    Delays delays_;
    std::uint32_t lastHandle_ = 0x1000;
};

}  // namespace plcsim
