// The news of values pushed to their watchers (WATCH_VALUES): what the
// runtime marked as written goes into each watcher's set of news, and out
// to it as far as its bound lets it, after each cycle, each step of the
// values that move, and each frame answered.
#include "plcsim/core/router.h"

#include <algorithm>

#include "wire/kiv_status.h"

namespace plcsim {

Router::Handled Router::watch_values(Session &session, ClientId client,
                                     std::span<const std::uint8_t> payload, wire::Writer &w) {
    const auto range = wire::decode_watched_range(payload);
    if (!range) {
        return MALFORMED;
    }
    const bool watched = session.values.has_value();
    if (range->count == 0) {
        session.values.reset();
        std::erase(valueWatchers_, client);
    } else {
        // Its answer goes first; the batch of all it watches right after.
        session.values = watch_of(runtime_.entries(), range->first, range->count);
        firstBatchOwed_ = true;
        if (!watched) {
            valueWatchers_.push_back(client);
        }
    }
    w.i32(KIV_OK);
    wire::encode_writes(w, runtime_.writes());
    return {};
}

void Router::tell_of_values(ClientId writer, std::size_t answerAt) {
    const EntrySet &written = runtime_.written();
    if (written.empty() && !firstBatchOwed_) {
        return;  // the usual case: one test
    }
    firstBatchOwed_ = false;
    // The writer's answer waits aside while its own news goes before it.
    std::vector<std::uint8_t> answer;
    Session *writing = nullptr;
    if (const auto it = sessions_.find(writer);
        it != sessions_.end() && it->second.values && answerAt != NO_ANSWER) {
        writing = &it->second;
        std::vector<std::uint8_t> &out = writing->output;
        answer.assign(out.begin() + static_cast<std::ptrdiff_t>(answerAt), out.end());
        out.resize(answerAt);
    }
    for (const ClientId watcher : valueWatchers_) {
        Session &session = sessions_.at(watcher);
        EntrySet &unsent = session.values->unsent;
        for (const std::uint32_t entry : written.entries()) {
            if (unsent.covers(entry)) {
                unsent.add(entry);
            }
        }
        write_values_news(watcher, session);
    }
    runtime_.clear_written();
    if (writing != nullptr) {
        writing->output.insert(writing->output.end(), answer.begin(), answer.end());
    }
}

// As far as the watcher's bound lets it: the rest waits in its set until
// its output drains (see sent()).
void Router::write_values_news(ClientId client, Session &session) {
    const std::size_t before = session.output.size();
    write_news(*session.values, runtime_.entries(), runtime_.writes(), session.output,
               [&] { return room(client, session); });
    if (session.output.size() != before) {
        mark_for_sending(client);
        if (std::find(toldOfWrites_.begin(), toldOfWrites_.end(), client) == toldOfWrites_.end()) {
            toldOfWrites_.push_back(client);
        }
    }
}

}  // namespace plcsim
