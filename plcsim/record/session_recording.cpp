#include "plcsim/record/session_recording.h"

#include <algorithm>

#include "wire/groups.h"
#include "wire/kiv_status.h"

namespace plcsim {

SessionRecording::SessionRecording(std::chrono::system_clock::time_point began,
                                   std::optional<std::int64_t> expected)
    : began_(began), expected_(expected) {}

bool SessionRecording::is_expected(const DecodedRecord &record) const {
    return expected_ && (record.pid == *expected_ || record.event.port == *expected_);
}

std::optional<std::string> SessionRecording::take(const DecodedRecord &record) {
    if (record.lost) {
        lost_ += *record.lost;
        return std::nullopt;
    }
    const TraceEvent &e = record.event;
    if (e.kind == TraceKind::CHANGE) {
        // What the recorded client changes itself is its own doing, to be
        // done again by it; a refused change changed nothing.
        if (is_expected(record) || e.status != KIV_OK || e.change.empty()) {
            return std::nullopt;
        }
        const auto since = std::chrono::floor<std::chrono::milliseconds>(e.at - began_);
        steps_.push_back("at " + std::to_string(std::max<std::int64_t>(since.count(), 0)) + "ms " +
                         e.change);
        return steps_.back();
    }
    if (!is_expected(record)) {
        return std::nullopt;
    }
    if (e.kind == TraceKind::REQUEST) {
        take_request(e);
    } else if (e.kind == TraceKind::DISCONNECT) {
        Connection &c = connections_[e.client];
        c.ended = true;
        c.freedAtEnd = e.freed.size() + e.freedUnnamed;
    }
    return std::nullopt;
}

void SessionRecording::take_request(const TraceEvent &e) {
    Connection &c = connections_[e.client];
    if (e.status != KIV_OK) {
        return;  // a request refused read, wrote and took nothing
    }
    switch (e.group) {
    case KIV_GROUP_HANDLE_BY_NAME:
        if (e.handle != 0 && !e.symbol.empty()) {
            c.handles[e.handle] = e.symbol;
        }
        break;
    case KIV_GROUP_RELEASE_HANDLE:
        c.handles.erase(e.handle);
        break;
    case KIV_GROUP_VALUE_BY_HANDLE:
        if (e.symbol.empty()) {
            break;
        }
        if (e.writeLength != 0) {
            const auto bytes = e.written.view();
            writes_.push_back(
                {e.symbol, {bytes.begin(), bytes.end()}, bytes.size() == e.writeLength});
        }
        if (e.readLength != 0 && reads_[e.symbol]++ == 0) {
            readOrder_.push_back(e.symbol);
        }
        break;
    default:
        break;
    }
}

std::set<std::string> SessionRecording::written_symbols() const {
    std::set<std::string> names;
    for (const Write &w : writes_) {
        names.insert(w.symbol);
    }
    return names;
}

// What the recorded client did, as expect lines: they stand before every
// step, so that each is measured over the whole run, whatever the
// client's timing against the steps when it is replayed.
std::string SessionRecording::expectations(const TypeOf &typeOf) const {
    std::string text;
    for (const std::string &symbol : readOrder_) {
        const std::uint64_t n = reads_.at(symbol);
        text += "# " + symbol + " read " + std::to_string(n) + (n == 1 ? " time\n" : " times\n");
        text += "expect read " + symbol + "\n";
    }
    // Each value as plcsim get prints it, once in a row: a client that
    // writes the same value again in a loop is one expectation.
    const Write *last = nullptr;
    for (const Write &w : writes_) {
        if (last != nullptr && last->symbol == w.symbol && last->bytes == w.bytes) {
            continue;
        }
        last = &w;
        const auto type = typeOf(w.symbol);
        if (!w.whole || !type || type->size() != w.bytes.size()) {
            text += "# a write of " + w.symbol + " whose value the trace does not hold whole\n";
            continue;
        }
        text += "expect write " + w.symbol + " " + format_value(*type, w.bytes) + "\n";
    }
    if (connections_.empty()) {
        return text + "# client " + std::to_string(*expected_) +
               " made no request while recorded\n";
    }
    const bool allEnded = std::all_of(connections_.begin(), connections_.end(),
                                      [](const auto &c) { return c.second.ended; });
    const bool allReleased =
        std::all_of(connections_.begin(), connections_.end(),
                    [](const auto &c) { return c.second.ended && c.second.freedAtEnd == 0; });
    if (allReleased) {
        text += "expect handles released\n";
    } else if (allEnded) {
        text += "# the client left handles to be freed at its end\n";
    } else {
        text += "# the client was still connected when the recording ended\n";
    }
    return text;
}

std::string SessionRecording::scenario(const TypeOf &typeOf) const {
    std::string text =
        "# Recorded by plcsim record: the changes the clients made, each at its\n"
        "# time since the recording began";
    text += expected_ ? ", and what client " + std::to_string(*expected_) + " did.\n" : ".\n";
    if (lost_ != 0) {
        text += "# " + std::to_string(lost_) +
                " events of the trace were lost: the recording fell behind the router.\n";
    }
    if (expected_) {
        text += expectations(typeOf);
    }
    for (const std::string &step : steps_) {
        text += step + "\n";
    }
    return text;
}

}  // namespace plcsim
