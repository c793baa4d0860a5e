// When a trace reader's lines go out. The router sends them in batches
// rather than a send per request: once a reader's unsent output fills
// SEND_BYTES (a quarter of what it may have waiting), or SEND_DELAY after
// the first line of a batch, whichever is sooner. The event loop keeps a
// timer for the delay, armed once a batch for the time due() gives: a
// time-out on every wait for the kernel would cost each request the arming
// of one.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <unordered_set>
#include <vector>

#include "plcsim/trace/trace_event.h"

namespace plcsim {

class TraceBatches {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t SEND_BYTES = std::size_t{16} * 1024;
    static constexpr std::chrono::milliseconds SEND_DELAY{5};

    enum class Send {
        NOW,          // the reader's batch is full: send its output at once
        LATER,        // with the batch under way, at due()
        BATCH_BEGUN,  // the first line of a batch: arm the timer for due()
    };

    // Lines were added to the reader's output, which now holds unsent
    // bytes. now() is asked only when a batch begins, so that a line
    // costs no look at the clock.
    template <typename Now>
    Send added(ClientId reader, std::size_t unsent, Now now) {
        if (unsent >= SEND_BYTES) {
            return Send::NOW;
        }
        const bool begun = !due_.has_value();
        if (begun) {
            due_ = now() + SEND_DELAY;
        }
        waiting_.insert(reader);
        return begun ? Send::BATCH_BEGUN : Send::LATER;
    }

    // When the batch under way is due; nullopt while none is.
    std::optional<Clock::time_point> due() const { return due_; }

    // The readers whose lines are due by now, taken out: none before due().
    std::vector<ClientId> take_due(Clock::time_point now);

private:
    std::unordered_set<ClientId> waiting_;
    std::optional<Clock::time_point> due_;
};

}  // namespace plcsim
