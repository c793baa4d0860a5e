// The clients' sessions and their bounds: each client's bytes split into
// frames, answered while its output leaves room and kept waiting while it
// does not, and its output handed to the event loop.
#include "plcsim/core/router.h"

#include <algorithm>

namespace plcsim {

namespace {

// An output left empty keeps at most this much room, so that a client's
// burst of answers does not keep its memory once sent.
constexpr std::size_t KEPT_OUTPUT_ROOM = std::size_t{64} * 1024;

}  // namespace

bool Router::cut(ClientId client) const {
    const auto it = sessions_.find(client);
    return it != sessions_.end() && it->second.cut;
}

void Router::mark_scenario(ClientId client) {
    if (const auto it = sessions_.find(client); it != sessions_.end()) {
        it->second.byScenario = true;
    }
}

ClientId Router::connect() {
    sessions_.emplace(++lastClient_, Session{});
    return lastClient_;
}

std::size_t Router::disconnect(ClientId client) {
    const auto it = sessions_.find(client);
    if (it == sessions_.end()) {
        return 0;
    }
    const auto now = Clock::now();
    for (HeldAnswer &late : held_.forget(client)) {
        drop_held(late, now);
    }
    const std::size_t released = it->second.handles.size();
    if (trace_ != nullptr && it->second.port != 0 && !trace_->wants_event()) {
        trace_->missed();
    } else if (trace_ != nullptr && it->second.port != 0) {
        TraceEvent event;
        event.kind = TraceKind::DISCONNECT;
        event.client = client;
        event.port = it->second.port;
        event.at = std::chrono::system_clock::now();
        for (const auto &[handle, part] : it->second.handles) {
            event.freed.push_back(part.name);
        }
        trace_->event(std::move(event));
    }
    for (const auto &[handle, symbol] : it->second.handles) {
        handlesInUse_.erase(handle);
    }
    portsInUse_.erase(it->second.port);
    if (it->second.watchesWrites) {
        std::erase(untold_, client);
    }
    if (it->second.values) {
        std::erase(valueWatchers_, client);
    }
    std::erase(toldOfWrites_, client);
    sessions_.erase(it);
    return released;
}

std::vector<std::uint8_t> *Router::output_of(ClientId client) {
    const auto it = sessions_.find(client);
    return it == sessions_.end() ? nullptr : &it->second.output;
}

void Router::mark_for_sending(ClientId client) {
    const auto it = sessions_.find(client);
    if (it != sessions_.end() && !it->second.markedForSending) {
        it->second.markedForSending = true;
        markedForSending_.push_back(client);
    }
}

void Router::sent(ClientId client, std::size_t n) {
    const auto it = sessions_.find(client);
    if (it == sessions_.end()) {
        return;
    }
    std::vector<std::uint8_t> &out = it->second.output;
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(n, out.size())));
    if (out.empty() && out.capacity() > KEPT_OUTPUT_ROOM) {
        std::vector<std::uint8_t>().swap(out);
    }
    // A watcher of values that fell behind is sent what changed meanwhile
    // as soon as it has room for it.
    if (it->second.values && it->second.values->has_news() && room(client, it->second)) {
        write_values_news(client, it->second);
    }
}

std::vector<ClientId> Router::take_marked_for_sending() {
    std::vector<ClientId> marked = std::exchange(markedForSending_, {});
    for (const ClientId client : marked) {
        if (const auto it = sessions_.find(client); it != sessions_.end()) {
            it->second.markedForSending = false;
        }
    }
    return marked;
}

bool Router::room(ClientId client, const Session &session) const {
    return session.output.size() + held_.cost_for(client) < ANSWER_BOUND;
}

bool Router::has_room(ClientId client) const {
    const auto it = sessions_.find(client);
    return it != sessions_.end() && room(client, it->second);
}

bool Router::waiting(ClientId client) const {
    const auto it = sessions_.find(client);
    return it != sessions_.end() && it->second.waiting;
}

RouterStatus Router::status(ClientId except) const {
    RouterStatus s;
    for (const auto &[id, session] : sessions_) {
        if (id != except && session.port != 0) {
            ++s.ports;
            s.handles += static_cast<std::uint32_t>(session.handles.size());
        }
    }
    return s;
}

bool Router::receive(ClientId client, std::span<const std::uint8_t> bytes,
                     std::vector<std::uint8_t> &out) {
    const bool kept = receive(client, bytes);
    if (std::vector<std::uint8_t> *answers = output_of(client)) {
        out.insert(out.end(), answers->begin(), answers->end());
        answers->clear();
    }
    return kept;
}

bool Router::receive(ClientId client, std::span<const std::uint8_t> bytes) {
    const auto it = sessions_.find(client);
    if (it == sessions_.end()) {
        return false;
    }
    Session &session = it->second;
    if (session.cut) {
        return false;  // nothing more is read from a connection being cut
    }
    // The usual case is whole frames and nothing held from before: they are
    // answered straight from the bytes, and only a trailing part is kept.
    std::span<const std::uint8_t> input = bytes;
    if (!session.input.empty()) {
        session.input.insert(session.input.end(), bytes.begin(), bytes.end());
        input = session.input;
    }
    std::size_t used = 0;
    bool keep = true;
    session.waiting = false;
    while (keep) {
        const wire::SplitFrame frame = wire::split_frame(input.subspan(used));
        if (frame.state == wire::FrameState::BAD) {
            return false;  // the length is refused before its payload is kept
        }
        if (frame.state == wire::FrameState::INCOMPLETE) {
            break;
        }
        // Past the bound the frame waits, so that no burst of requests can
        // make more answers than that; the bytes waiting are at most one read.
        if (!room(client, session)) {
            session.waiting = true;
            break;
        }
        const std::size_t answered = session.output.size();
        keep = answer(session, client, frame.header, frame.payload);
        if (!keep && !session.cut) {
            session.output.resize(answered);  // nothing of a malformed frame's answer is sent
        }
        used += frame.size;
    }
    if (!keep) {
        return false;
    }
    if (session.input.empty()) {
        session.input.assign(input.begin() + static_cast<std::ptrdiff_t>(used), input.end());
    } else {
        session.input.erase(session.input.begin(),
                            session.input.begin() + static_cast<std::ptrdiff_t>(used));
    }
    return true;
}

}  // namespace plcsim
