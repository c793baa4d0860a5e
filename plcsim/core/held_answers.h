// Answers the router holds back for a while, as a slow PLC would answer:
// kept in the order they fall due, and given to the event loop when their
// time has come, so nothing waits for them but their own client.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "plcsim/core/router.h"

namespace plcsim {

class HeldAnswers {
public:
    using Clock = std::chrono::steady_clock;

    void hold(HeldAnswer answer, Clock::time_point now);
    std::optional<Clock::time_point> next_due() const;
    // The bytes of the answers held for client.
    std::size_t bytes_for(ClientId client) const;
    // The answers due by now, the earliest first.
    std::vector<HeldAnswer> take_due(Clock::time_point now);
    // A client gone is answered no more: its answers still held.
    std::vector<HeldAnswer> forget(ClientId client);

private:
    void released(const HeldAnswer &answer);

    std::multimap<Clock::time_point, HeldAnswer> queue_;
    std::map<ClientId, std::size_t> bytes_;  // only clients with answers held
};

}  // namespace plcsim
