// What the KivDll library asks of the router: a port and its address, and
// the REQUESTs to the PLC runtime's groups (a handle by name, a value by
// handle, a handle given back).
#include "plcsim/core/router.h"

#include "plcsim/core/handle_bytes.h"
#include "wire/groups.h"
#include "wire/kiv_status.h"

namespace plcsim {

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
    handled.fault = runtime_.take_fault(req.group);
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
    append_handle(w, handle);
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
    const std::uint32_t handle = handle_in(req.written);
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
