// What a trace reader is told of: one event of a client's traffic through
// the router, as the router saw it and answered it.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/fault_limits.h"
#include "wire/frame.h"

namespace plcsim {

using ClientId = std::uint64_t;

using TraceFormat = wire::TraceFormat;

// CHANGE: a change to the PLC that one of plcsim's own clients made (a
// value set or forced, a fault ordered), not a client's traffic; last, so
// that the numbers the others travel by stay as they were.
enum class TraceKind { OPEN_PORT, LOCAL_ADDRESS, REQUEST, DISCONNECT, CHANGE };

// The first bytes of what a request writes or reads, held in place: an
// event is made for every request while a trace is read, and costs no
// allocation for them.
class TracedBytes {
public:
    static constexpr std::size_t CAPACITY = 64;
    void assign(std::span<const std::uint8_t> from) {
        size_ = std::min(from.size(), CAPACITY);
        std::copy_n(from.begin(), size_, bytes_.begin());
    }
    std::span<const std::uint8_t> view() const { return {bytes_.data(), size_}; }
    bool empty() const { return size_ == 0; }

private:
    std::array<std::uint8_t, CAPACITY> bytes_{};
    std::size_t size_ = 0;
};

struct TraceEvent {
    TraceKind kind = TraceKind::REQUEST;
    ClientId client = 0;
    std::uint16_t port = 0;  // the client's port, 0 before it opened one
    std::chrono::system_clock::time_point at;
    std::chrono::steady_clock::time_point received;
    std::chrono::nanoseconds took{0};      // from the request to its answer going out
    std::chrono::milliseconds held{0};     // of which the answer was held back
    bool dropped = false;                  // never sent: held until its client had gone, or dropped
    std::optional<wire::FaultKind> fault;  // the fault its answer met, if any
    bool wrongSequence = false;            // a garble of its sequence, not of its length

    // A request and its answer.
    std::uint32_t group = 0;
    std::uint32_t offset = 0;
    std::uint32_t readLength = 0;
    std::uint32_t writeLength = 0;
    TracedBytes written;
    std::int32_t status = 0;
    TracedBytes answered;
    std::string symbol;        // the name the request or its handle stands for
    bool forced = false;       // and that symbol, or a part of it, is forced
    std::uint32_t handle = 0;  // the handle the request names or obtained

    // A client gone: the names of the handles freed with it, and how many
    // more were freed unnamed (a record carries only the names a line shows).
    std::vector<std::string> freed;
    std::size_t freedUnnamed = 0;

    // A change: the words of the scenario step that makes it, without its
    // time ("set MAIN.nSpeed 100", "fail 0xF005 1808 2"), its value as
    // plcsim get prints it; status is the router's answer to it (a refused
    // change is traced too), and symbol the symbol it names, if any.
    std::string change;
    bool byScenario = false;  // made by a scenario's step, not by a client
};

// Where the router sends its events while a trace is read.
class TraceListener {
public:
    TraceListener() = default;
    virtual ~TraceListener() = default;
    TraceListener(const TraceListener &) = delete;
    TraceListener &operator=(const TraceListener &) = delete;

    // False while no reader has room for a line: the router then makes no
    // event at all and calls missed() in its place, so a reader that has
    // stopped reading costs it next to nothing.
    virtual bool wants_event() = 0;
    virtual void event(TraceEvent &&event) = 0;
    virtual void missed() = 0;
};

}  // namespace plcsim
