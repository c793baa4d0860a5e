#include "plcsim/core/held_answers.h"

namespace plcsim {

namespace {

// A node of a balanced tree of the standard library holds its value and
// three links and a colour, and the allocator adds a little to each.
constexpr std::size_t NODE = 4 * sizeof(void *) + 16;

}  // namespace

void HeldAnswers::hold(HeldAnswer answer, Clock::time_point now) {
    // Its entry and a node in each of the four indexes, and the name of a
    // symbol (255 characters at most) its event may hold outside itself.
    static_assert(
        sizeof(Entry) + 4 * NODE + 3 * sizeof(std::pair<Clock::time_point, Number>) + 256 <=
            BOOKKEEPING,
        "a held answer's bookkeeping is counted in full");
    const Number number = next_++;
    const auto due = now + answer.delay;
    answer.heldAt = now;
    answer.frame.shrink_to_fit();  // its bytes are counted, and no more is kept
    OfClient &ofClient = byClient_[answer.client];
    ofClient.held.insert(number);
    ofClient.cost += answer.frame.size() + BOOKKEEPING;
    byGroup_[answer.group].insert(number);
    byDue_.emplace(due, number);
    answers_.emplace(number, Entry{std::move(answer), due});
}

std::optional<HeldAnswers::Clock::time_point> HeldAnswers::next_due() const {
    if (byDue_.empty()) {
        return std::nullopt;
    }
    return byDue_.begin()->first;
}

std::size_t HeldAnswers::cost_for(ClientId client) const {
    if (answers_.empty()) {
        return 0;  // the usual case costs no lookup
    }
    const auto it = byClient_.find(client);
    return it == byClient_.end() ? 0 : it->second.cost;
}

// Out of every index, each in the time of its own lookup.
HeldAnswer HeldAnswers::take(Number number) {
    const auto it = answers_.find(number);
    HeldAnswer answer = std::move(it->second.answer);
    byDue_.erase({it->second.due, number});
    answers_.erase(it);
    const auto ofClient = byClient_.find(answer.client);
    ofClient->second.held.erase(number);
    ofClient->second.cost -= answer.frame.size() + BOOKKEEPING;
    if (ofClient->second.held.empty()) {
        byClient_.erase(ofClient);
    }
    const auto ofGroup = byGroup_.find(answer.group);
    ofGroup->second.erase(number);
    if (ofGroup->second.empty()) {
        byGroup_.erase(ofGroup);
    }
    return answer;
}

std::vector<HeldAnswer> HeldAnswers::take_due(Clock::time_point now) {
    std::vector<HeldAnswer> due;
    while (!byDue_.empty() && byDue_.begin()->first <= now) {
        due.push_back(take(byDue_.begin()->second));
    }
    return due;
}

std::vector<HeldAnswer> HeldAnswers::take_group(std::uint32_t group) {
    std::vector<HeldAnswer> taken;
    const auto it = byGroup_.find(group);
    if (it == byGroup_.end()) {
        return taken;
    }
    const std::set<Number> numbers = it->second;
    for (const Number number : numbers) {
        taken.push_back(take(number));
    }
    return taken;
}

std::vector<HeldAnswer> HeldAnswers::forget(ClientId client) {
    std::vector<HeldAnswer> forgotten;
    const auto it = byClient_.find(client);
    if (it == byClient_.end()) {
        return forgotten;
    }
    const std::set<Number> numbers = it->second.held;
    for (const Number number : numbers) {
        forgotten.push_back(take(number));
    }
    return forgotten;
}

}  // namespace plcsim
