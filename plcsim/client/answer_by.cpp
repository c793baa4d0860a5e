#include "plcsim/client/answer_by.h"

#include <algorithm>
#include <optional>

namespace plcsim {

namespace {

// The time of the call this thread works on, if it has one.
thread_local std::optional<AnswerBy::Clock::time_point> threadsTime;

}  // namespace

AnswerBy::AnswerBy(Clock::time_point by) { threadsTime = by; }

AnswerBy::~AnswerBy() { threadsTime.reset(); }

std::chrono::milliseconds AnswerBy::within(std::chrono::milliseconds timeout) {
    if (!threadsTime) {
        return timeout;
    }
    // Rounded up: a wait of a fraction of a millisecond left is a wait still.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*threadsTime - Clock::now());
    return std::clamp(left, std::chrono::milliseconds{0}, timeout);
}

}  // namespace plcsim
