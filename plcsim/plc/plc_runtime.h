// The PLC runtime at port 801: its symbols and their values, the numbering
// of handles, and the failures and delays it has been told to answer with.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "plcsim/plc/symbol_table.h"
#include "router/requests.h"

namespace plcsim {

// The port and request groups the program uses, from the one place that
// names them.
using router::GROUP_HANDLE_BY_NAME;
using router::GROUP_RELEASE_HANDLE;
using router::GROUP_VALUE_BY_HANDLE;
using router::PLC_RUNTIME_PORT;

// A delay's count that never runs out: every request until it is lifted.
inline constexpr std::uint32_t EVERY_REQUEST = 0xFFFFFFFF;

class PlcRuntime {
public:
    explicit PlcRuntime(SymbolTable symbols = SymbolTable::builtin());

    // The symbol, or null when there is none of that name.
    Symbol *find(std::string_view name) { return symbols_.find(name); }
    const SymbolTable &symbols() const { return symbols_; }

    // One cycle of the PLC program: the watched variable counts up, when
    // the table has it as a whole number.
    void cycle();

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

    // What is still pending, by group: a failure's status and count, a
    // delay's time and count.
    using Failures = std::map<std::uint32_t, std::pair<std::int32_t, std::uint32_t>>;
    using Delays = std::map<std::uint32_t, std::pair<std::chrono::milliseconds, std::uint32_t>>;
    const Failures &failures() const { return failures_; }
    const Delays &delays() const { return delays_; }

private:
    SymbolTable symbols_;
    Symbol *watched_;  // the variable the cycle counts up; may be null
    Failures failures_;
    Delays delays_;
    std::uint32_t lastHandle_ = 0x1000;
};

}  // namespace plcsim
