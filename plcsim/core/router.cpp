#include "plcsim/core/router.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>

#include "plcsim/core/change_words.h"
#include "wire/groups.h"
#include "wire/kiv_status.h"

namespace plcsim {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// An output left empty keeps at most this much room, so that a client's
// burst of answers does not keep its memory once sent.
constexpr std::size_t KEPT_OUTPUT_ROOM = std::size_t{64} * 1024;

// The frames of a client's traffic that a trace shows; the rest are
// plcsim's own commands.
bool traced_kind(wire::Kind kind) {
    return kind == wire::Kind::OPEN_PORT || kind == wire::Kind::LOCAL_ADDRESS ||
           kind == wire::Kind::REQUEST;
}

// Values travel in the byte order of the machine that router and clients
// share, as a PLC's memory would hand them over.
void append_value(wire::Writer &w, std::uint32_t value) {
    std::uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    w.bytes(bytes);
}

std::uint32_t value_of(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

}  // namespace

void Router::trace_to(TraceListener *listener) {
    trace_ = listener;
    // Events are stamped with one clock read: the steady clock, moved onto
    // the wall clock by the distance between the two now.
    wallClockOffset_ = std::chrono::system_clock::now().time_since_epoch() -
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::steady_clock::now().time_since_epoch());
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
        std::erase(toldOfWrites_, client);
    }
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
        if (!keep) {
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
    if (handled.holdFor) {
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
    return true;
}

void Router::tell_of_writes() {
    if (runtime_.writes() == writesTold_) {
        return;  // the usual case: one comparison
    }
    writesTold_ = runtime_.writes();
    for (const ClientId watcher : untold_) {
        Session &session = sessions_.at(watcher);
        const std::size_t start = wire::begin_frame(session.output, wire::Kind::WRITES_MOVED, 0);
        wire::Writer w(session.output);
        wire::encode_writes(w, writesTold_);
        wire::finish_frame(session.output, start);
        session.told = true;
        mark_for_sending(watcher);
        toldOfWrites_.push_back(watcher);
    }
    untold_.clear();
}

void Router::read_by(Session &session, ClientId client) {
    if (session.watchesWrites && session.told) {
        session.told = false;
        untold_.push_back(client);
    }
}

Router::Handled Router::watch_writes(Session &session, ClientId client,
                                     std::span<const std::uint8_t> payload, wire::Writer &w) {
    if (!wire::decode_empty(payload)) {
        return MALFORMED;
    }
    if (!session.watchesWrites) {
        session.watchesWrites = true;
        untold_.push_back(client);
    }
    read_by(session, client);
    w.i32(KIV_OK);
    wire::encode_writes(w, runtime_.writes());
    return {};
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
    case wire::Kind::ROUTER_STATUS:
        return router_status(client, payload, w);
    case wire::Kind::PENDING_FAULTS:
        return pending_faults(payload, w);
    case wire::Kind::INJECT_FAILURE:
        return inject_failure(payload, w);
    case wire::Kind::INJECT_DELAY:
        return inject_delay(payload, w);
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

Router::Handled Router::open_port(Session &session, std::span<const std::uint8_t> payload,
                                  wire::Writer &w) {
    if (!wire::decode_empty(payload)) {
        return MALFORMED;
    }
    if (session.port == 0) {
        const auto number = free_port_number();
        if (!number) {
            w.i32(KIV_STATUS_NO_FREE_PORT);
            return {};
        }
        session.port = *number;
        portsInUse_.insert(*number);
    }
    w.i32(KIV_OK);
    wire::encode_port_number(w, session.port);
    return {};
}

Router::Handled Router::local_address(const Session &session, std::span<const std::uint8_t> payload,
                                      wire::Writer &w) {
    if (!wire::decode_empty(payload)) {
        return MALFORMED;
    }
    if (session.port == 0) {
        w.i32(KIV_STATUS_NO_PORT);
        return {};
    }
    w.i32(KIV_OK);
    wire::encode_local_address(w, {NODE_ID, session.port});
    return {};
}

Router::Handled Router::get_value(std::span<const std::uint8_t> payload, wire::Writer &w) {
    const auto part = runtime_.find(wire::decode_value_name(payload));
    if (!part) {
        w.i32(KIV_STATUS_UNKNOWN_SYMBOL);
        return {};
    }
    w.i32(KIV_OK);
    // Described whole, so that a client that knows no declaration reads it.
    wire::encode_typed_bytes(w, {part->type.description(), part->value()});
    return {};
}

// SET_VALUE and FORCE alike: the part named, given exactly its size of
// bytes, is stored as store does; the answer is store's status.
Router::Handled Router::store_named(std::span<const std::uint8_t> payload, wire::Writer &w,
                                    Store store) {
    const auto request = wire::decode_new_value(payload);
    if (!request) {
        return MALFORMED;
    }
    const auto part = runtime_.find(request->name);
    if (!part) {
        w.i32(KIV_STATUS_UNKNOWN_SYMBOL);
    } else if (request->value.size() != part->type.size()) {
        w.i32(KIV_STATUS_WRONG_SIZE);
    } else {
        w.i32((runtime_.*store)(*part, request->value));
    }
    return {};
}

Router::Handled Router::set_value(std::span<const std::uint8_t> payload, wire::Writer &w) {
    return store_named(payload, w, &PlcRuntime::write);
}

Router::Handled Router::force(std::span<const std::uint8_t> payload, wire::Writer &w) {
    return store_named(payload, w, &PlcRuntime::force);
}

Router::Handled Router::unforce(std::span<const std::uint8_t> payload, wire::Writer &w) {
    const std::string_view name = wire::decode_value_name(payload);
    std::size_t released = 0;
    if (name.empty()) {
        released = runtime_.unforce_all();
    } else if (!runtime_.find(name)) {
        w.i32(KIV_STATUS_UNKNOWN_SYMBOL);
        return {};
    } else {
        released = runtime_.unforce(name) ? 1 : 0;
    }
    w.i32(KIV_OK);
    wire::encode_count(w, static_cast<std::uint32_t>(released));
    return {};
}

Router::Handled Router::forced_symbols(std::span<const std::uint8_t> payload,
                                       wire::Writer &w) const {
    if (!wire::decode_empty(payload)) {
        return MALFORMED;
    }
    std::vector<std::string_view> names;
    for (const PlcRuntime::Force &f : runtime_.forces()) {
        names.push_back(f.part.name);
    }
    w.i32(KIV_OK);
    wire::encode_names(w, names);
    return {};
}

Router::Handled Router::symbol_list(std::span<const std::uint8_t> payload, wire::Writer &w) {
    const auto first = wire::decode_symbol_list_from(payload);
    if (!first) {
        return MALFORMED;
    }
    // The parts a listing shows from the one asked for, as many as one
    // answer holds; their names and types live here while the entries
    // view them.
    std::deque<std::string> texts;
    std::vector<wire::SymbolEntry> entries;
    std::size_t room = wire::MAX_DATA;
    runtime_.symbols().visit_listed(*first, [&](const SymbolPart &part) {
        wire::SymbolEntry entry;
        entry.size = part.type.size();
        entry.name = part.name;
        const std::string type = part.type.name();
        entry.type = type;
        entry.marks = (part.constant() ? wire::SYMBOL_CONSTANT : 0U) |
                      (runtime_.forced(part) ? wire::SYMBOL_FORCED : 0U) |
                      (part.symbol->retain ? wire::SYMBOL_RETAINED : 0U);
        if (const Behaviour *moves = SymbolTable::behaviour_of(part)) {
            entry.behaviour = moves->text;
        }
        if (part.name.size() == part.symbol->name.size()) {
            entry.address = part.symbol->address;
        }
        const std::size_t cost = wire::encoded_size(entry);
        if (cost > room) {
            return false;
        }
        room -= cost;
        entry.name = texts.emplace_back(part.name);
        entry.type = texts.emplace_back(type);
        entries.push_back(entry);
        return true;
    });
    w.i32(KIV_OK);
    wire::encode_symbol_list(w,
                             static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                 runtime_.symbols().listed_count(), UINT32_MAX)),
                             entries);
    return {};
}

// As many of the values asked for as fit one answer, in their order; an
// unknown name, or an entry past the listing's end, is
// KIV_STATUS_UNKNOWN_SYMBOL.
Router::Handled Router::read_values(Session &session, ClientId client,
                                    std::span<const std::uint8_t> payload, wire::Writer &w) {
    const auto asked = wire::decode_values_asked(payload);
    if (!asked) {
        return MALFORMED;
    }
    read_by(session, client);
    const std::size_t count = asked->byName ? asked->names.size() : asked->count;
    // The values view the symbols' bytes, which stay where they are.
    std::vector<std::optional<std::span<const std::uint8_t>>> found;
    found.reserve(count);
    if (asked->byName) {
        for (const std::string_view name : asked->names) {
            const auto part = runtime_.find(name);
            found.push_back(part ? std::optional<std::span<const std::uint8_t>>(part->value())
                                 : std::nullopt);
        }
    } else {
        runtime_.symbols().visit_listed_values(asked->first,
                                               [&](std::span<const std::uint8_t> value) {
                                                   found.emplace_back(value);
                                                   return found.size() < count;
                                               });
        found.resize(count);  // past the listing's end: none
    }
    std::vector<wire::ValueRead> values;
    values.reserve(count);
    std::size_t room = wire::MAX_DATA - 4;
    for (const auto &value : found) {
        wire::ValueRead read{KIV_STATUS_UNKNOWN_SYMBOL, {}};
        if (value) {
            read = {KIV_OK, *value};
        }
        if (wire::value_read_size(read.value.size()) > room) {
            if (!values.empty()) {
                break;  // the client asks for the rest again
            }
            read = {KIV_STATUS_TOO_LARGE, {}};
        }
        room -= wire::value_read_size(read.value.size());
        values.push_back(read);
    }
    w.i32(KIV_OK);
    wire::encode_values_read(w, runtime_.writes(), values);
    return {};
}

Router::Handled Router::router_status(ClientId client, std::span<const std::uint8_t> payload,
                                      wire::Writer &w) const {
    if (!wire::decode_empty(payload)) {
        return MALFORMED;
    }
    w.i32(KIV_OK);
    wire::encode_router_counts(w, status(client));
    return {};
}

Router::Handled Router::pending_faults(std::span<const std::uint8_t> payload,
                                       wire::Writer &w) const {
    if (!wire::decode_empty(payload)) {
        return MALFORMED;
    }
    // Every one: the runtime keeps no more than an answer shows.
    std::vector<wire::Failure> failures;
    for (const auto &[group, failure] : runtime_.failures()) {
        if (failures.size() == wire::MAX_PENDING_SHOWN) {
            break;
        }
        failures.push_back({group, failure.status, failure.count});
    }
    std::vector<wire::Delay> delays;
    for (const auto &[group, delay] : runtime_.delays()) {
        if (delays.size() == wire::MAX_PENDING_SHOWN) {
            break;
        }
        delays.push_back({group, static_cast<std::uint32_t>(delay.delay.count()), delay.count});
    }
    w.i32(KIV_OK);
    wire::encode_pending_faults(w, failures, delays);
    return {};
}

Router::Handled Router::inject_failure(std::span<const std::uint8_t> payload, wire::Writer &w) {
    const auto failure = wire::decode_failure(payload);
    if (!failure) {
        return MALFORMED;
    }
    w.i32(runtime_.inject_failure(failure->group, failure->status, failure->count,
                                  wire::MAX_PENDING_SHOWN)
              ? KIV_OK
              : KIV_STATUS_TOO_MANY_FAULTS);
    return {};
}

Router::Handled Router::inject_delay(std::span<const std::uint8_t> payload, wire::Writer &w) {
    const auto delay = wire::decode_delay(payload);
    if (!delay) {
        return MALFORMED;
    }
    if (!runtime_.inject_delay(delay->group, std::chrono::milliseconds(delay->ms), delay->count,
                               wire::MAX_PENDING_SHOWN)) {
        w.i32(KIV_STATUS_TOO_MANY_FAULTS);
        return {};
    }
    w.i32(KIV_OK);
    Handled handled;
    handled.group = delay->group;
    handled.delayLifted = delay->ms == 0 || delay->count == 0;
    return handled;
}

Router::Handled Router::subscribe_to_trace(ClientId client, std::span<const std::uint8_t> payload,
                                           wire::Writer &w) {
    const auto format = wire::decode_trace_format(payload);
    if (!format) {
        return MALFORMED;
    }
    newTraceReaders_.emplace_back(client, *format);
    w.i32(KIV_OK);
    return {};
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
        event.handle = value_of(data);
    } else if (req->group == KIV_GROUP_VALUE_BY_HANDLE) {
        event.handle = req->offset;
    } else if (req->group == KIV_GROUP_RELEASE_HANDLE &&
               req->written.size() == sizeof(std::uint32_t)) {
        event.handle = value_of(req->written);
    }
    return event;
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
        handle = value_of(req.written);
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

Router::Handled Router::answer_request(Session &session, const wire::Request &req,
                                       wire::Writer &w) {
    if (session.port == 0) {
        w.i32(KIV_STATUS_NO_PORT);
        return {};
    }
    if (req.netId != NODE_ID || req.port != KIV_PLC_RUNTIME_PORT) {
        w.i32(KIV_STATUS_UNKNOWN_TARGET);
        return {};
    }
    Handled handled;
    handled.holdFor = runtime_.take_delay(req.group);
    handled.group = req.group;
    if (const auto failure = runtime_.take_failure(req.group)) {
        w.i32(*failure);
        return handled;
    }
    switch (req.group) {
    case KIV_GROUP_HANDLE_BY_NAME:
        obtain_handle(session, req, w);
        break;
    case KIV_GROUP_VALUE_BY_HANDLE:
        value_by_handle(session, req, w);
        break;
    case KIV_GROUP_RELEASE_HANDLE:
        w.i32(release_handle(session, req));
        break;
    default:
        w.i32(KIV_STATUS_UNKNOWN_GROUP);
    }
    return handled;
}

void Router::obtain_handle(Session &session, const wire::Request &req, wire::Writer &w) {
    auto part = runtime_.find(wire::name_in(req.written));
    if (!part) {
        w.i32(KIV_STATUS_UNKNOWN_SYMBOL);
        return;
    }
    if (req.readLength != sizeof(std::uint32_t)) {
        w.i32(KIV_STATUS_WRONG_SIZE);
        return;
    }
    if (session.handles.size() >= MAX_HANDLES_PER_PORT) {
        w.i32(KIV_STATUS_TOO_MANY_HANDLES);
        return;
    }
    std::uint32_t handle = runtime_.next_handle();
    while (handlesInUse_.contains(handle)) {
        handle = runtime_.next_handle();
    }
    handlesInUse_.insert(handle);
    session.handles.emplace(handle, std::move(*part));
    w.i32(KIV_OK);
    append_value(w, handle);
}

// A write and a read by one request write first, then read back.
void Router::value_by_handle(Session &session, const wire::Request &req, wire::Writer &w) {
    const auto held = session.handles.find(req.offset);
    const SymbolPart *part = held == session.handles.end() ? nullptr : &held->second;
    std::int32_t status = KIV_OK;
    if (part == nullptr) {
        status = KIV_STATUS_UNKNOWN_HANDLE;
    } else {
        // A value moves whole or not at all: exactly the symbol's size.
        const std::size_t size = part->type.size();
        if ((req.written.empty() && req.readLength == 0) ||
            (!req.written.empty() && req.written.size() != size) ||
            (req.readLength != 0 && req.readLength != size)) {
            status = KIV_STATUS_WRONG_SIZE;
        }
    }
    if (status == KIV_OK && !req.written.empty()) {
        status = runtime_.write(*part, req.written);  // a constant's is refused
    }
    w.i32(status);
    if (status == KIV_OK && req.readLength != 0) {
        w.bytes(part->value());
    }
}

std::int32_t Router::release_handle(Session &session, const wire::Request &req) {
    if (req.written.size() != sizeof(std::uint32_t) || req.readLength != 0) {
        return KIV_STATUS_WRONG_SIZE;
    }
    const std::uint32_t handle = value_of(req.written);
    if (session.handles.erase(handle) == 0) {
        return KIV_STATUS_UNKNOWN_HANDLE;
    }
    handlesInUse_.erase(handle);
    return KIV_OK;
}

// Goes on from the number handed out last, so that a number just given
// back is not handed out again at once; looks at each number once at most.
std::optional<std::uint16_t> Router::free_port_number() {
    constexpr std::size_t RANGE = std::size_t{UINT16_MAX} - FIRST_PORT + 1;
    for (std::size_t tried = 0; tried < RANGE; ++tried) {
        lastPort_ = lastPort_ < FIRST_PORT || lastPort_ == UINT16_MAX
                        ? FIRST_PORT
                        : static_cast<std::uint16_t>(lastPort_ + 1);
        if (!portsInUse_.contains(lastPort_)) {
            return lastPort_;
        }
    }
    return std::nullopt;
}

}  // namespace plcsim
