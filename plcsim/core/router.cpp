#include "plcsim/core/router.h"

#include <algorithm>
#include <cstring>
#include <string_view>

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

// The name that the written bytes up to their zero byte spell.
std::string_view name_in(std::span<const std::uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return {reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::size_t>(end - bytes.begin())};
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
        let_go(late, now, true);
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
        for (const auto &[handle, symbol] : it->second.handles) {
            event.freed.push_back(symbol->name);
        }
        trace_->event(std::move(event));
    }
    for (const auto &[handle, symbol] : it->second.handles) {
        handlesInUse_.erase(handle);
    }
    portsInUse_.erase(it->second.port);
    sessions_.erase(it);
    return released;
}

std::vector<std::uint8_t> *Router::output_of(ClientId client) {
    const auto it = sessions_.find(client);
    return it == sessions_.end() ? nullptr : &it->second.output;
}

void Router::wake(ClientId client) {
    const auto it = sessions_.find(client);
    if (it != sessions_.end() && !it->second.woken) {
        it->second.woken = true;
        woken_.push_back(client);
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

std::vector<ClientId> Router::take_woken() {
    std::vector<ClientId> woken = std::exchange(woken_, {});
    for (const ClientId client : woken) {
        if (const auto it = sessions_.find(client); it != sessions_.end()) {
            it->second.woken = false;
        }
    }
    return woken;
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
        let_go(answer, now, false);
    }
}

// A held answer goes out to its client, or is dropped with it; its trace
// line tells how long it was actually held.
void Router::let_go(HeldAnswer &answer, Clock::time_point now, bool dropped) {
    if (!dropped) {
        if (std::vector<std::uint8_t> *out = output_of(answer.client)) {
            out->insert(out->end(), answer.frame.begin(), answer.frame.end());
            wake(answer.client);
        }
    }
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
        const auto rest = input.subspan(used);
        wire::Header header;
        const wire::HeaderCheck check = wire::decode_header(rest, header);
        if (check == wire::HeaderCheck::BAD) {
            return false;  // the length is refused before its payload is kept
        }
        if (check == wire::HeaderCheck::INCOMPLETE ||
            rest.size() < wire::HEADER_SIZE + header.length) {
            break;
        }
        // Past the bound the frame waits, so that no burst of requests can
        // make more answers than that; the bytes waiting are at most one read.
        if (!room(client, session)) {
            session.waiting = true;
            break;
        }
        const std::size_t answered = session.output.size();
        keep = answer(session, client, header, rest.subspan(wire::HEADER_SIZE, header.length));
        if (!keep) {
            session.output.resize(answered);  // nothing of a malformed frame's answer is sent
        }
        used += wire::HEADER_SIZE + header.length;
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

bool Router::answer(Session &session, ClientId client, const wire::Header &header,
                    std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> &out = session.output;
    // Decoded once for the answer and the trace alike.
    const std::optional<wire::Request> req =
        header.kind == wire::Kind::REQUEST ? wire::decode_request(payload) : std::nullopt;
    // Without a trace reader none of the tracing costs more than this test.
    std::optional<TimePoint> received;
    std::string tracedSymbol;
    if (trace_ != nullptr && traced_kind(header.kind)) {
        if (trace_->wants_event()) {
            received = std::chrono::steady_clock::now();
            if (req) {
                tracedSymbol = traced_symbol(session, *req);  // before a release forgets it
            }
        } else {
            trace_->missed();
        }
    }
    std::optional<std::uint32_t> lifted;
    const std::size_t start = wire::begin_frame(out, header.kind, header.sequence);
    wire::Writer w(out);
    wire::Reader r(payload);
    switch (header.kind) {
    case wire::Kind::OPEN_PORT:
        if (!payload.empty()) {
            return false;
        }
        if (session.port == 0) {
            const auto number = free_port_number();
            if (!number) {
                w.i32(KIV_STATUS_NO_FREE_PORT);
                break;
            }
            session.port = *number;
            portsInUse_.insert(*number);
        }
        w.i32(KIV_OK);
        w.u16(session.port);
        break;
    case wire::Kind::LOCAL_ADDRESS:
        if (!payload.empty()) {
            return false;
        }
        if (session.port == 0) {
            w.i32(KIV_STATUS_NO_PORT);
            break;
        }
        w.i32(KIV_OK);
        w.bytes(NODE_ID);
        w.u16(session.port);
        break;
    case wire::Kind::REQUEST:
        if (!req) {
            return false;
        }
        answer_request(session, *req, w);
        break;
    case wire::Kind::GET_VALUE: {
        const Symbol *symbol = runtime_.find(name_in(payload));
        w.i32(symbol == nullptr ? KIV_STATUS_UNKNOWN_SYMBOL : KIV_OK);
        if (symbol != nullptr) {
            const std::string type = symbol->type.name();
            w.bytes({reinterpret_cast<const std::uint8_t *>(type.c_str()), type.size() + 1});
            w.bytes(symbol->value);
        }
        break;
    }
    case wire::Kind::SET_VALUE: {
        const std::uint32_t nameLength = r.u32();
        const auto rest = r.rest();
        if (r.failed() || nameLength > rest.size()) {
            return false;
        }
        Symbol *symbol = runtime_.find(name_in(rest.first(nameLength)));
        const auto value = rest.subspan(nameLength);
        if (symbol == nullptr) {
            w.i32(KIV_STATUS_UNKNOWN_SYMBOL);
        } else if (value.size() != symbol->value.size()) {
            w.i32(KIV_STATUS_WRONG_SIZE);
        } else {
            std::copy(value.begin(), value.end(), symbol->value.begin());
            w.i32(KIV_OK);
        }
        break;
    }
    case wire::Kind::SYMBOL_LIST:
        if (!payload.empty()) {
            return false;
        }
        w.i32(KIV_OK);
        symbol_list(w);
        break;
    case wire::Kind::INJECT_DELAY: {
        const std::uint32_t group = r.u32();
        const std::uint32_t ms = r.u32();
        const std::uint32_t count = r.u32();
        if (r.failed() || !r.rest().empty()) {
            return false;
        }
        if (!runtime_.inject_delay(group, std::chrono::milliseconds(ms), count,
                                   wire::MAX_PENDING_SHOWN)) {
            w.i32(KIV_STATUS_TOO_MANY_FAULTS);
            break;
        }
        if (ms == 0 || count == 0) {
            lifted = group;  // its held answers go once this answer is made
        }
        w.i32(KIV_OK);
        break;
    }
    case wire::Kind::TRACE: {
        const std::uint32_t format = r.u32();
        if (r.failed() || !r.rest().empty() ||
            format > static_cast<std::uint32_t>(TraceFormat::RECORDS)) {
            return false;
        }
        subscribed_.emplace_back(client, static_cast<TraceFormat>(format));
        w.i32(KIV_OK);
        break;
    }
    case wire::Kind::ROUTER_STATUS: {
        if (!payload.empty()) {
            return false;
        }
        const RouterStatus s = status(client);
        w.i32(KIV_OK);
        w.u32(s.ports);
        w.u32(s.handles);
        break;
    }
    case wire::Kind::PENDING_FAULTS:
        if (!payload.empty()) {
            return false;
        }
        w.i32(KIV_OK);
        pending_faults(w);
        break;
    case wire::Kind::INJECT_FAILURE: {
        const std::uint32_t group = r.u32();
        const std::int32_t failStatus = r.i32();
        const std::uint32_t count = r.u32();
        if (r.failed() || !r.rest().empty()) {
            return false;
        }
        w.i32(runtime_.inject_failure(group, failStatus, count, wire::MAX_PENDING_SHOWN)
                  ? KIV_OK
                  : KIV_STATUS_TOO_MANY_FAULTS);
        break;
    }
    default:
        return false;  // a kind no client of ours sends
    }
    wire::finish_frame(out, start);
    if (received || holdFor_) {
        settle(client, session, header, req, start, received, std::move(tracedSymbol));
    }
    if (lifted) {
        // At once and in order, so that a client whose held answers fill its
        // bound is answered again.
        const auto now = Clock::now();
        for (HeldAnswer &answer : held_.take_group(*lifted)) {
            let_go(answer, now, false);
        }
    }
    return true;
}

// Tells the trace of the answer just made, or holds it back for its delay
// (and tells of it when it goes out).
void Router::settle(ClientId client, Session &session, const wire::Header &header,
                    const std::optional<wire::Request> &req, std::size_t start,
                    std::optional<TimePoint> received, std::string symbol) {
    std::vector<std::uint8_t> &out = session.output;
    std::optional<TraceEvent> event;
    if (received) {
        event.emplace();
        event->kind = header.kind == wire::Kind::OPEN_PORT       ? TraceKind::OPEN_PORT
                      : header.kind == wire::Kind::LOCAL_ADDRESS ? TraceKind::LOCAL_ADDRESS
                                                                 : TraceKind::REQUEST;
        event->client = client;
        event->port = session.port;
        event->received = *received;
        event->at = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                received->time_since_epoch() + wallClockOffset_));
        wire::Reader answer(std::span<const std::uint8_t>(out).subspan(start + wire::HEADER_SIZE));
        event->status = answer.i32();
        const auto data = answer.rest();
        event->answered.assign(data);
        if (req && event->kind == TraceKind::REQUEST) {
            event->group = req->group;
            event->offset = req->offset;
            event->readLength = req->readLength;
            event->writeLength = static_cast<std::uint32_t>(req->written.size());
            event->written.assign(req->written);
            event->symbol = std::move(symbol);
            if (req->group == GROUP_HANDLE_BY_NAME && event->status == KIV_OK &&
                data.size() == sizeof(std::uint32_t)) {
                event->handle = value_of(data);
            } else if (req->group == GROUP_VALUE_BY_HANDLE) {
                event->handle = req->offset;
            } else if (req->group == GROUP_RELEASE_HANDLE &&
                       req->written.size() == sizeof(std::uint32_t)) {
                event->handle = value_of(req->written);
            }
        }
    }
    if (holdFor_) {
        HeldAnswer held;
        held.client = client;
        held.group = holdGroup_;
        held.delay = *holdFor_;
        held.frame.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
        held.event = std::move(event);
        out.resize(start);
        held_.hold(std::move(held), Clock::now());
        holdFor_.reset();
        return;
    }
    if (event) {
        event->took = std::chrono::steady_clock::now() - *received;
        trace_->event(std::move(*event));
    }
}

void Router::symbol_list(wire::Writer &w) const {
    const auto &symbols = runtime_.symbols().symbols();
    w.u32(static_cast<std::uint32_t>(symbols.size()));
    std::size_t room = wire::MAX_DATA;
    for (const Symbol &s : symbols) {
        const std::string type = s.type.name();
        const std::size_t entry = 4 + s.name.size() + 1 + type.size() + 1;
        if (entry > room) {
            break;  // the answer says how many there are; the rest is cut off
        }
        room -= entry;
        w.u32(s.type.size());
        w.bytes({reinterpret_cast<const std::uint8_t *>(s.name.c_str()), s.name.size() + 1});
        w.bytes({reinterpret_cast<const std::uint8_t *>(type.c_str()), type.size() + 1});
    }
}

void Router::pending_faults(wire::Writer &w) const {
    const auto &failures = runtime_.failures();
    w.u32(static_cast<std::uint32_t>(
        std::min<std::size_t>(failures.size(), wire::MAX_PENDING_SHOWN)));
    std::uint32_t listed = 0;
    for (auto it = failures.begin(); it != failures.end() && listed < wire::MAX_PENDING_SHOWN;
         ++it, ++listed) {
        w.u32(it->first);
        w.i32(it->second.first);
        w.u32(it->second.second);
    }
    const auto &delays = runtime_.delays();
    w.u32(
        static_cast<std::uint32_t>(std::min<std::size_t>(delays.size(), wire::MAX_PENDING_SHOWN)));
    listed = 0;
    for (auto it = delays.begin(); it != delays.end() && listed < wire::MAX_PENDING_SHOWN;
         ++it, ++listed) {
        w.u32(it->first);
        w.u32(static_cast<std::uint32_t>(it->second.first.count()));
        w.u32(it->second.second);
    }
}

// The name of the symbol a request names, by its written name or its handle.
std::string Router::traced_symbol(const Session &session, const wire::Request &req) {
    std::uint32_t handle = req.offset;
    switch (req.group) {
    case GROUP_HANDLE_BY_NAME: {
        // Only a symbol's own name: whatever else was written shows as bytes.
        const Symbol *symbol = runtime_.find(name_in(req.written));
        return symbol == nullptr ? std::string{} : symbol->name;
    }
    case GROUP_RELEASE_HANDLE:
        if (req.written.size() != sizeof handle) {
            return {};
        }
        handle = value_of(req.written);
        break;
    case GROUP_VALUE_BY_HANDLE:
        break;
    default:
        return {};
    }
    const auto held = session.handles.find(handle);
    return held == session.handles.end() ? std::string{} : held->second->name;
}

void Router::answer_request(Session &session, const wire::Request &req, wire::Writer &w) {
    if (session.port == 0) {
        w.i32(KIV_STATUS_NO_PORT);
        return;
    }
    if (req.netId != NODE_ID || req.port != PLC_RUNTIME_PORT) {
        w.i32(KIV_STATUS_UNKNOWN_TARGET);
        return;
    }
    holdFor_ = runtime_.take_delay(req.group);
    holdGroup_ = req.group;
    if (const auto failure = runtime_.take_failure(req.group)) {
        w.i32(*failure);
        return;
    }
    switch (req.group) {
    case GROUP_HANDLE_BY_NAME:
        obtain_handle(session, req, w);
        break;
    case GROUP_VALUE_BY_HANDLE:
        value_by_handle(session, req, w);
        break;
    case GROUP_RELEASE_HANDLE:
        w.i32(release_handle(session, req));
        break;
    default:
        w.i32(KIV_STATUS_UNKNOWN_GROUP);
    }
}

void Router::obtain_handle(Session &session, const wire::Request &req, wire::Writer &w) {
    Symbol *symbol = runtime_.find(name_in(req.written));
    if (symbol == nullptr) {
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
    session.handles.emplace(handle, symbol);
    w.i32(KIV_OK);
    append_value(w, handle);
}

// A write and a read by one request write first, then read back.
void Router::value_by_handle(Session &session, const wire::Request &req, wire::Writer &w) {
    const auto held = session.handles.find(req.offset);
    Symbol *symbol = held == session.handles.end() ? nullptr : held->second;
    std::int32_t status = KIV_OK;
    if (symbol == nullptr) {
        status = KIV_STATUS_UNKNOWN_HANDLE;
    } else {
        // A value moves whole or not at all: exactly the symbol's size.
        const std::size_t size = symbol->value.size();
        if ((req.written.empty() && req.readLength == 0) ||
            (!req.written.empty() && req.written.size() != size) ||
            (req.readLength != 0 && req.readLength != size)) {
            status = KIV_STATUS_WRONG_SIZE;
        }
    }
    w.i32(status);
    if (status != KIV_OK) {
        return;
    }
    if (!req.written.empty()) {
        std::copy(req.written.begin(), req.written.end(), symbol->value.begin());
    }
    if (req.readLength != 0) {
        w.bytes(symbol->value);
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
