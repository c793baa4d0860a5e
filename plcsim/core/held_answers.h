// Answers the router holds back for a while, as a slow PLC would answer.
// Each is found by its due time, by its client and by its request's group,
// never by a walk over all of them: the next to fall due, a client's own
// when it leaves, a group's when its delay is lifted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "plcsim/core/client_order.h"
#include "plcsim/trace/trace_event.h"

namespace plcsim {

struct HeldAnswer {
    ClientId client = 0;
    std::uint32_t group = 0;  // of the request answered
    std::chrono::milliseconds delay{0};
    std::chrono::steady_clock::time_point heldAt;  // when it was held back
    std::vector<std::uint8_t> frame;
    std::optional<TraceEvent> event;  // to be told when it goes out
};

class HeldAnswers {
public:
    using Clock = std::chrono::steady_clock;

    // What one held answer costs its client besides its frame's bytes: its
    // record, its places in the indexes and the name in its trace event. It
    // counts against the client's bound with the bytes, so that many small
    // answers cannot cost far more than they seem to.
    static constexpr std::size_t BOOKKEEPING = 1024;

    explicit HeldAnswers(ClientOrder order = {}) : byClient_(order) {}

    void hold(HeldAnswer answer, Clock::time_point now);
    bool empty() const { return answers_.empty(); }
    std::optional<Clock::time_point> next_due() const;
    // The frames' bytes and the bookkeeping of the answers held for client.
    std::size_t cost_for(ClientId client) const;

    // The answers due by now, the earliest first.
    std::vector<HeldAnswer> take_due(Clock::time_point now);
    // Every answer to a request of group, in the order they were held.
    std::vector<HeldAnswer> take_group(std::uint32_t group);
    // A client gone is answered no more: its answers still held, in order.
    std::vector<HeldAnswer> forget(ClientId client);

private:
    using Number = std::uint64_t;  // in the order held
    struct Entry {
        HeldAnswer answer;
        Clock::time_point due;
    };
    struct OfClient {
        std::set<Number> held;
        std::size_t cost = 0;
    };

    HeldAnswer take(Number number);

    Number next_ = 0;
    std::map<Number, Entry> answers_;
    std::set<std::pair<Clock::time_point, Number>> byDue_;
    std::map<ClientId, OfClient, ClientOrder> byClient_;
    std::map<std::uint32_t, std::set<Number>> byGroup_;
};

}  // namespace plcsim
