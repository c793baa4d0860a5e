/*
 * Turns the bytes of connected clients into answer frames, without touching a socket. receive cuts
 * a client's stream into frames, answer serves one frame by its kind, and answer_request takes a
 * REQUEST on to the handle groups. Input, port and handles belong to a client's Session, while the
 * runtime's symbols and injected failures are shared between clients. A client must be connected
 * first, and must have opened a port before its REQUEST frames get past KIV_STATUS_NO_PORT. A
 * refusal is a status inside a regular answer; false means a malformed frame and ends the session.
 */
#include "plcsim/router.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "wire/kiv_status.h"

namespace plcsim {

namespace {

// The name that the written bytes up to their zero byte spell.
std::string_view name_in(std::span<const std::uint8_t> bytes) {
    // Without a zero byte the whole span is the name, so the terminator is optional. The view
    // points into the caller's bytes and must not outlive them.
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

// Copies four bytes unchecked, so callers compare the size with 4 first.
std::uint32_t value_of(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

}  // namespace

// Ids count up from 1, which leaves 0 free as the default of status, where it excludes nobody.
ClientId Router::connect() {
    sessions_.emplace(++lastClient_, Session{});
    return lastClient_;
}

std::size_t Router::disconnect(ClientId client) {
    const auto it = sessions_.find(client);
    if (it == sessions_.end()) {
        return 0;
    }
    // The count has to be taken before the session is erased. A client that opened no port has
    // port 0, which is not in portsInUse_, so that erase then does nothing.
    const std::size_t released = it->second.handles.size();
    portsInUse_.erase(it->second.port);
    sessions_.erase(it);
    return released;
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

// Frames may arrive split or several at once. Of 110 bytes holding whole frames of 40 and 60, both
// are answered, used ends at 100 and the last 10 bytes wait in session.input for the next call.
bool Router::receive(ClientId client, std::span<const std::uint8_t> bytes,
                     std::vector<std::uint8_t> &out) {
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
        // The span is taken after the insert, which may move the vector's storage. Nothing may
        // change session.input while the loop runs, as input and the payloads cut from it point
        // into it.
        input = session.input;
    }
    std::size_t used = 0;
    bool keep = true;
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
        // answer writes straight into out, so its size is noted here to cut off a half-written
        // answer while keeping those of earlier frames.
        const std::size_t answered = out.size();
        keep = answer(session, client, header, rest.subspan(wire::HEADER_SIZE, header.length), out);
        if (!keep) {
            out.resize(answered);  // nothing of a malformed frame's answer is sent
        }
        used += wire::HEADER_SIZE + header.length;
    }
    if (!keep) {
        return false;
    }
    // An empty session.input means the loop ran over the caller's bytes, whose unused tail must be
    // copied before they go away. Otherwise the loop ran over session.input itself, and the used
    // front is dropped.
    if (session.input.empty()) {
        session.input.assign(input.begin() + static_cast<std::ptrdiff_t>(used), input.end());
    } else {
        session.input.erase(session.input.begin(),
                            session.input.begin() + static_cast<std::ptrdiff_t>(used));
    }
    return true;
}

bool Router::answer(Session &session, ClientId client, const wire::Header &header,
                    std::span<const std::uint8_t> payload, std::vector<std::uint8_t> &out) {
    // Each path that answers has to leave the switch by break to reach finish_frame with this
    // start. A return of false leaves an unfinished frame behind, which receive removes.
    const std::size_t start = wire::begin_frame(out, header.kind, header.sequence);
    wire::Writer w(out);
    wire::Reader r(payload);
    switch (header.kind) {
    case wire::Kind::OPEN_PORT:
        if (!payload.empty()) {
            return false;
        }
        // Opening again is harmless: the client is told the port it already has.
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
    case wire::Kind::REQUEST: {
        const auto req = wire::decode_request(payload);
        if (!req) {
            return false;
        }
        answer_request(session, *req, w);
        break;
    }
    case wire::Kind::GET_VALUE: {
        // Reading by name needs neither a port nor a handle, unlike a REQUEST.
        const std::uint32_t *value = runtime_.find(name_in(payload));
        w.i32(value == nullptr ? KIV_STATUS_UNKNOWN_SYMBOL : KIV_OK);
        if (value != nullptr) {
            w.u32(*value);
        }
        break;
    }
    case wire::Kind::SET_VALUE: {
        const std::uint32_t newValue = r.u32();
        const auto name = r.rest();
        // Checked before the symbol is touched, so a payload too short for the value changes
        // nothing.
        if (r.failed()) {
            return false;
        }
        std::uint32_t *value = runtime_.find(name_in(name));
        if (value != nullptr) {
            *value = newValue;
        }
        w.i32(value == nullptr ? KIV_STATUS_UNKNOWN_SYMBOL : KIV_OK);
        break;
    }
    case wire::Kind::ROUTER_STATUS: {
        if (!payload.empty()) {
            return false;
        }
        // The asking client is left out, so its own connection does not show in the numbers.
        const RouterStatus s = status(client);
        w.i32(KIV_OK);
        w.u32(s.ports);
        w.u32(s.handles);
        break;
    }
    case wire::Kind::INJECT_FAILURE: {
        const std::uint32_t group = r.u32();
        const std::int32_t failStatus = r.i32();
        const std::uint32_t count = r.u32();
        // Bytes left over after the three fields make the frame malformed, just as missing ones
        // do.
        if (r.failed() || !r.rest().empty()) {
            return false;
        }
        runtime_.inject_failure(group, failStatus, count);
        w.i32(KIV_OK);
        break;
    }
    default:
        return false;  // a kind no client of ours sends
    }
    wire::finish_frame(out, start);
    return true;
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
    // Asked after the port and target checks, so a misdirected request does not use up an injected
    // failure. The failure replaces the whole handling: a release answered this way leaves the
    // handle held.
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
    const std::string_view name = name_in(req.written);
    if (runtime_.find(name) == nullptr) {
        w.i32(KIV_STATUS_UNKNOWN_SYMBOL);
        return;
    }
    if (req.readLength != sizeof(std::uint32_t)) {
        w.i32(KIV_STATUS_WRONG_SIZE);
        return;
    }
    // A second handle for the same name takes another place; with 4096 held, the next request is
    // refused until one is released.
    if (session.handles.size() >= MAX_HANDLES_PER_PORT) {
        w.i32(KIV_STATUS_TOO_MANY_HANDLES);
        return;
    }
    // The runtime knows its last number but not what sessions hold, so the number is checked
    // against them. That matters once the 32-bit counter has wrapped round to numbers still held.
    std::uint32_t handle = runtime_.next_handle();
    while (handle_in_use(handle)) {
        handle = runtime_.next_handle();
    }
    // The map stores its own string, since name points into the request.
    session.handles.emplace(handle, name);
    w.i32(KIV_OK);
    append_value(w, handle);
}

// A write and a read by one request write first, then read back.
void Router::value_by_handle(Session &session, const wire::Request &req, wire::Writer &w) {
    // The search covers this session's handles, so a number that another client holds is unknown
    // here.
    const auto held = session.handles.find(req.offset);
    std::uint32_t *value = held == session.handles.end() ? nullptr : runtime_.find(held->second);
    std::int32_t status = KIV_OK;
    // A request must write, read or do both, with 4 bytes each way. Written 4 and read 0 is
    // accepted, as is 4 and 4; 0 and 0 or 2 and 4 is a wrong size, and nothing is stored.
    if (value == nullptr) {
        status = KIV_STATUS_UNKNOWN_HANDLE;
    } else if ((req.written.empty() && req.readLength == 0) ||
               (!req.written.empty() && req.written.size() != VALUE_SIZE) ||
               (req.readLength != 0 && req.readLength != VALUE_SIZE)) {
        status = KIV_STATUS_WRONG_SIZE;
    }
    w.i32(status);
    if (status != KIV_OK) {
        return;
    }
    if (!req.written.empty()) {
        *value = value_of(req.written);
    }
    if (req.readLength != 0) {
        append_value(w, *value);
    }
}

// The handle comes in the written bytes, not in the offset as for a value. erase returns 0 for a
// number this session does not hold, so a second release reports KIV_STATUS_UNKNOWN_HANDLE.
std::int32_t Router::release_handle(Session &session, const wire::Request &req) {
    if (req.written.size() != sizeof(std::uint32_t) || req.readLength != 0) {
        return KIV_STATUS_WRONG_SIZE;
    }
    return session.handles.erase(value_of(req.written)) == 1 ? KIV_OK : KIV_STATUS_UNKNOWN_HANDLE;
}

// Goes on from the number handed out last, so that a number just given
// back is not handed out again at once; looks at each number once at most.
std::optional<std::uint16_t> Router::free_port_number() {
    // 65535 - 30000 + 1 = 35536 numbers, both ends included.
    constexpr std::size_t RANGE = std::size_t{UINT16_MAX} - FIRST_PORT + 1;
    for (std::size_t tried = 0; tried < RANGE; ++tried) {
        // lastPort_ starts at 0, so the first number is 30000; after 65535 the search wraps to
        // 30000 instead of overflowing to 0, which stands for no port.
        lastPort_ = lastPort_ < FIRST_PORT || lastPort_ == UINT16_MAX
                        ? FIRST_PORT
                        : static_cast<std::uint16_t>(lastPort_ + 1);
        if (!portsInUse_.contains(lastPort_)) {
            return lastPort_;
        }
    }
    return std::nullopt;
}

// Looks through the sessions of all clients, which keeps handle numbers unique across the router.
bool Router::handle_in_use(std::uint32_t handle) const {
    return std::any_of(sessions_.begin(), sessions_.end(),
                       [handle](const auto &s) { return s.second.handles.count(handle) != 0; });
}

}  // namespace plcsim
