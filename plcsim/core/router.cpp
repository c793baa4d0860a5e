// Answering one frame: the handler its kind has, the trace of what was
// answered, and the answers held back by a delay.
#include "plcsim/core/router.h"

#include <algorithm>

#include "plcsim/core/change_words.h"
#include "plcsim/core/handle_bytes.h"
#include "wire/groups.h"
#include "wire/kiv_status.h"

namespace plcsim {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// The frames of a client's traffic that a trace shows; the rest are
// plcsim's own commands.
bool traced_kind(wire::Kind kind) {
    return kind == wire::Kind::OPEN_PORT || kind == wire::Kind::LOCAL_ADDRESS ||
           kind == wire::Kind::REQUEST;
}

}  // namespace

// The listener is not owned and is called until another or null takes its place, so it has to live
// that long. The offset is measured once per call: with the steady clock at 5 s and the wall clock
// at 1000 s it is 995 s, and a frame received at steady 7 s is stamped 1002 s.
void Router::trace_to(TraceListener *listener) {
    trace_ = listener;
    // Events are stamped with one clock read: the steady clock, moved onto
    // the wall clock by the distance between the two now.
    wallClockOffset_ = std::chrono::system_clock::now().time_since_epoch() -
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::steady_clock::now().time_since_epoch());
}

void Router::release_due(Clock::time_point now) {
    for (HeldAnswer &answer : held_.take_due(now)) {
        send_held(answer, now);
    }
}

void Router::send_held(HeldAnswer &answer, Clock::time_point now) {
    if (std::vector<std::uint8_t> *out = output_of(answer.client)) {
        out->insert(out->end(), answer.frame.begin(), answer.frame.end());
        mark_for_sending(answer.client);
    }
    trace_held(answer, now, false);
}

void Router::drop_held(HeldAnswer &answer, Clock::time_point now) { trace_held(answer, now, true); }

// A held answer's trace line tells how long it was actually held.
void Router::trace_held(HeldAnswer &answer, Clock::time_point now, bool dropped) {
    if (!answer.event || trace_ == nullptr) {
        return;
    }
    answer.event->held =
        std::min(answer.delay, std::chrono::floor<std::chrono::milliseconds>(now - answer.heldAt));
    answer.event->dropped = dropped;
    answer.event->took = now - answer.event->received;
    trace_->event(std::move(*answer.event));
}

// Without a trace reader none of the tracing costs more than this test:
// the time the frame was received when a reader takes its event.
std::optional<Router::Clock::time_point> Router::trace_starts(wire::Kind kind) {
    if (trace_ == nullptr || (!traced_kind(kind) && !changes_plc(kind))) {
        return std::nullopt;
    }
    if (!trace_->wants_event()) {
        trace_->missed();
        return std::nullopt;
    }
    return Clock::now();
}

// Answers one frame into the client's output: its handler writes the
// answer, which then goes to the trace, or is held back for its delay (and
// goes to the trace when it is sent).
bool Router::answer(Session &session, ClientId client, const wire::Header &header,
                    std::span<const std::uint8_t> payload) {
    // Decoded once for the answer and the trace alike.
    const std::optional<wire::Request> req =
        header.kind == wire::Kind::REQUEST ? wire::decode_request(payload) : std::nullopt;
    const std::optional<TimePoint> received = trace_starts(header.kind);
    // Named before a release forgets the handle.
    TracedSymbol symbol = received && req ? traced_symbol(session, *req) : TracedSymbol{};
    std::vector<std::uint8_t> &out = session.output;
    const std::size_t start = wire::begin_frame(out, header.kind, header.sequence);
    wire::Writer w(out);
    const std::uint64_t writesBefore = runtime_.writes();
    const Handled handled = handle(session, client, header, payload, req, w);
    if (!handled.wellFormed) {
        return false;
    }
    wire::finish_frame(out, start);
    std::optional<TraceEvent> event;
    if (received) {
        const auto answered = std::span<const std::uint8_t>(out).subspan(start + wire::HEADER_SIZE);
        event =
            changes_plc(header.kind)
                ? change_event(client, session, header.kind, payload, answered, *received)
                : event_of(client, session, header, req, answered, *received, std::move(symbol));
    }
    if (handled.fault && !meet_fault(session, start, *handled.fault, event)) {
        if (event) {
            event->took = Clock::now() - *received;
            trace_->event(std::move(*event));
        }
        return false;  // a cut ends the client's connection here
    }
    if (handled.holdFor && !(handled.fault && handled.fault->kind == wire::FaultKind::DROP)) {
        hold(client, session, start, handled, std::move(event));
    } else if (event) {
        event->took = Clock::now() - *received;
        trace_->event(std::move(*event));
    }
    if (handled.delayLifted) {
        // At once and in order, so that a client whose held answers fill its
        // bound is answered again.
        const auto now = Clock::now();
        for (HeldAnswer &late : held_.take_group(handled.group)) {
            send_held(late, now);
        }
    }
    tell_of_writes();
    const bool wrote = runtime_.writes() != writesBefore;
    tell_of_values(client, wrote && !handled.holdFor ? start : NO_ANSWER);
    return true;
}

Router::Handled Router::handle(Session &session, ClientId client, const wire::Header &header,
                               std::span<const std::uint8_t> payload,
                               const std::optional<wire::Request> &req, wire::Writer &w) {
    switch (header.kind) {
    case wire::Kind::OPEN_PORT:
        return open_port(session, payload, w);
    case wire::Kind::LOCAL_ADDRESS:
        return local_address(session, payload, w);
    case wire::Kind::REQUEST:
        return req ? answer_request(session, *req, w) : MALFORMED;
    case wire::Kind::GET_VALUE:
        return get_value(payload, w);
    case wire::Kind::SET_VALUE:
        return set_value(payload, w);
    case wire::Kind::SYMBOL_LIST:
        return symbol_list(payload, w);
    case wire::Kind::READ_VALUES:
        return read_values(session, client, payload, w);
    case wire::Kind::WATCH_WRITES:
        return watch_writes(session, client, payload, w);
    case wire::Kind::WATCH_VALUES:
        return watch_values(session, client, payload, w);
    case wire::Kind::ROUTER_STATUS:
        return router_status(client, payload, w);
    case wire::Kind::PENDING_FAULTS:
        return pending_faults(payload, w);
    case wire::Kind::INJECT_FAILURE:
        return inject_failure(payload, w);
    case wire::Kind::INJECT_DELAY:
        return inject_delay(payload, w);
    case wire::Kind::INJECT_FAULT:
        return inject_fault(payload, w);
    case wire::Kind::TRACE:
        return subscribe_to_trace(client, payload, w);
    case wire::Kind::FORCE:
        return force(payload, w);
    case wire::Kind::UNFORCE:
        return unforce(payload, w);
    case wire::Kind::FORCED_SYMBOLS:
        return forced_symbols(payload, w);
    default:
        return MALFORMED;  // a kind no client of ours sends
    }
}

void Router::trace_step(const std::string &words, bool made) {
    if (trace_ == nullptr) {
        return;
    }
    if (!trace_->wants_event()) {
        trace_->missed();
        return;
    }
    TraceEvent event;
    event.kind = TraceKind::CHANGE;
    event.received = Clock::now();
    event.at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            event.received.time_since_epoch() + wallClockOffset_));
    event.change = words;
    event.status = made ? 0 : -1;
    event.byScenario = true;
    // The symbol a set, force or unforce names, as a client's change has it.
    if (const auto space = words.find(' ');
        space != std::string::npos && (words.starts_with("set ") || words.starts_with("force ") ||
                                       words.starts_with("unforce "))) {
        const auto end = words.find(' ', space + 1);
        event.symbol = words.substr(space + 1, end == std::string::npos ? end : end - space - 1);
        if (event.symbol == "all") {
            event.symbol.clear();
        }
    }
    trace_->event(std::move(event));
}

// A change one of plcsim's own clients made, or a scenario's step.
TraceEvent Router::change_event(ClientId client, const Session &session, wire::Kind kind,
                                std::span<const std::uint8_t> payload,
                                std::span<const std::uint8_t> answered, TimePoint received) {
    TraceEvent event;
    event.kind = TraceKind::CHANGE;
    event.client = client;
    event.port = session.port;
    event.received = received;
    event.at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            received.time_since_epoch() + wallClockOffset_));
    event.status = wire::Reader(answered).i32();
    if (auto words = change_words(kind, payload, runtime_)) {
        event.change = std::move(words->words);
        event.symbol = std::move(words->symbol);
    }
    event.byScenario = session.byScenario;
    return event;
}

// The trace's event of a frame and the answer just made to it.
TraceEvent Router::event_of(ClientId client, const Session &session, const wire::Header &header,
                            const std::optional<wire::Request> &req,
                            std::span<const std::uint8_t> answered, TimePoint received,
                            TracedSymbol symbol) const {
    TraceEvent event;
    event.kind = header.kind == wire::Kind::OPEN_PORT       ? TraceKind::OPEN_PORT
                 : header.kind == wire::Kind::LOCAL_ADDRESS ? TraceKind::LOCAL_ADDRESS
                                                            : TraceKind::REQUEST;
    event.client = client;
    event.port = session.port;
    event.received = received;
    event.at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            received.time_since_epoch() + wallClockOffset_));
    wire::Reader answer(answered);
    event.status = answer.i32();
    const auto data = answer.rest();
    event.answered.assign(data);
    if (!req || event.kind != TraceKind::REQUEST) {
        return event;
    }
    event.group = req->group;
    event.offset = req->offset;
    event.readLength = req->readLength;
    event.writeLength = static_cast<std::uint32_t>(req->written.size());
    event.written.assign(req->written);
    event.symbol = std::move(symbol.name);
    event.forced = symbol.forced;
    if (req->group == KIV_GROUP_HANDLE_BY_NAME && event.status == KIV_OK &&
        data.size() == sizeof(std::uint32_t)) {
        event.handle = handle_in(data);
    } else if (req->group == KIV_GROUP_VALUE_BY_HANDLE) {
        event.handle = req->offset;
    } else if (req->group == KIV_GROUP_RELEASE_HANDLE &&
               req->written.size() == sizeof(std::uint32_t)) {
        event.handle = handle_in(req->written);
    }
    return event;
}

// The answer just made, from start to the end of the client's output, is
// held back for its delay, with its trace event told when it goes.
void Router::hold(ClientId client, Session &session, std::size_t start, const Handled &handled,
                  std::optional<TraceEvent> event) {
    std::vector<std::uint8_t> &out = session.output;
    HeldAnswer held;
    held.client = client;
    held.group = handled.group;
    held.delay = *handled.holdFor;
    held.frame.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
    held.event = std::move(event);
    out.resize(start);
    held_.hold(std::move(held), Clock::now());
}

// The name of the symbol a request names, by its written name or its handle.
Router::TracedSymbol Router::traced_symbol(const Session &session, const wire::Request &req) {
    std::uint32_t handle = req.offset;
    switch (req.group) {
    case KIV_GROUP_HANDLE_BY_NAME: {
        // Only a symbol's own name: whatever else was written shows as bytes.
        const auto part = runtime_.find(wire::name_in(req.written));
        return part ? TracedSymbol{part->name, runtime_.forced(*part)} : TracedSymbol{};
    }
    case KIV_GROUP_RELEASE_HANDLE:
        if (req.written.size() != sizeof handle) {
            return {};
        }
        handle = handle_in(req.written);
        break;
    case KIV_GROUP_VALUE_BY_HANDLE:
        break;
    default:
        return {};
    }
    const auto held = session.handles.find(handle);
    return held == session.handles.end()
               ? TracedSymbol{}
               : TracedSymbol{held->second.name, runtime_.forced(held->second)};
}

}  // namespace plcsim
