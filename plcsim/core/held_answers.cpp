#include "plcsim/core/held_answers.h"

#include <iterator>

namespace plcsim {

void HeldAnswers::hold(HeldAnswer answer, Clock::time_point now) {
    const auto due = now + answer.delay;
    bytes_[answer.client] += answer.frame.size();
    queue_.emplace(due, std::move(answer));
}

std::size_t HeldAnswers::bytes_for(ClientId client) const {
    if (bytes_.empty()) {
        return 0;  // the usual case costs no lookup
    }
    const auto it = bytes_.find(client);
    return it == bytes_.end() ? 0 : it->second;
}

void HeldAnswers::released(const HeldAnswer &answer) {
    const auto it = bytes_.find(answer.client);
    if (it != bytes_.end() && (it->second -= answer.frame.size()) == 0) {
        bytes_.erase(it);
    }
}

std::optional<HeldAnswers::Clock::time_point> HeldAnswers::next_due() const {
    if (queue_.empty()) {
        return std::nullopt;
    }
    return queue_.begin()->first;
}

std::vector<HeldAnswer> HeldAnswers::take_due(Clock::time_point now) {
    std::vector<HeldAnswer> due;
    const auto end = queue_.upper_bound(now);
    for (auto it = queue_.begin(); it != end; ++it) {
        released(it->second);
        due.push_back(std::move(it->second));
    }
    queue_.erase(queue_.begin(), end);
    return due;
}

std::vector<HeldAnswer> HeldAnswers::forget(ClientId client) {
    std::vector<HeldAnswer> forgotten;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->second.client == client) {
            released(it->second);
            forgotten.push_back(std::move(it->second));
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    return forgotten;
}

}  // namespace plcsim
