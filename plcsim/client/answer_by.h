// The time a call to the router has in all. A command waits its time-out
// (ANSWER_TIMEOUT_MS) for each request; a server that answers calls from a
// few threads of its own may have a call wait for one to be free, and that
// call then has only what is left of its time since it came: however many
// wait at once, each is answered within its own time-out, not after those
// before it have used theirs.
#pragma once

#include <chrono>

namespace plcsim {

// While one lives, every wait for the router on its thread (to connect,
// to send, for an answer) ends by its time too.
class AnswerBy {
public:
    using Clock = std::chrono::steady_clock;

    explicit AnswerBy(Clock::time_point by);
    ~AnswerBy();
    AnswerBy(const AnswerBy &) = delete;
    AnswerBy &operator=(const AnswerBy &) = delete;

    // Of a wait of timeout, what the thread's time leaves of it: nothing
    // once that has passed, all of it where no time is set.
    static std::chrono::milliseconds within(std::chrono::milliseconds timeout);
};

}  // namespace plcsim
