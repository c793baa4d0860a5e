// The six operations of KivDll over the router's socket. One port per
// process, guarded by one lock, so calls from several threads take turns.
#include <pthread.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kivdll/kivdll.h"
#include "standin/open_failure.h"
#include "standin/port.h"
#include "wire/frame.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"
#include "wire/socket_path.h"

namespace {

constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{5000};

// The port's receive buffer. Not zeroed on each connect: zero-filled
// static storage, it is no part of the library's file, costs its loading
// nothing and takes no page of memory until an answer fills one.
constinit std::array<std::uint8_t, wire::MAX_FRAME> receiveBuffer{};

struct State {
    std::mutex lock;
    standin::Port port{receiveBuffer};
    bool open = false;  // stays true when the router goes away, until the close
    std::uint16_t number = 0;
    bool forked = false;  // this is a child of fork(): what it holds is its parent's
};

// A constant, made as the library is loaded: no guard on each call.
constinit State theState;

State &state() { return theState; }

// A fork() while another thread holds the lock would leave the child with
// a lock that nobody releases: the lock is taken around every fork instead.
// The child is marked as one, so that a request need not ask whose process
// it runs in (a system call each time).
[[maybe_unused]] const bool forkHandlers = [] {
    pthread_atfork([] { state().lock.lock(); }, [] { state().lock.unlock(); },
                   [] {
                       state().forked = true;
                       state().lock.unlock();
                   });
    return true;
}();

// Called with the lock held by every operation: a child forked with a port
// open starts without one (its calls fail with KIV_STATUS_NO_PORT until it
// opens its own), since what comes on the parent's connection is the
// parent's. Closing the child's copy of the descriptor leaves the parent's
// connection as it was.
State &leave_parents_port(State &s) {
    if (s.forked) {
        s.forked = false;
        s.port.close();
        s.open = false;
    }
    return s;
}

std::chrono::milliseconds timeout_from_environment() {
    const char *text = std::getenv("KIV_TIMEOUT_MS");  // NOLINT(concurrency-mt-unsafe)
    if (text == nullptr) {
        return DEFAULT_TIMEOUT;
    }
    char *end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || ms <= 0 || ms > 24L * 3600 * 1000) {
        return DEFAULT_TIMEOUT;
    }
    return std::chrono::milliseconds(ms);
}

// Why the router did not give a port, for the line the library says it in.
std::string open_refusal(const std::string &path, std::chrono::milliseconds timeout,
                         std::int32_t status) {
    switch (status) {
    case KIV_STATUS_TIMEOUT:
        return "no answer from the router at " + path + " within " +
               std::to_string(timeout.count()) + " ms";
    case KIV_STATUS_ROUTER_LOST:
        return "the router at " + path + " closed the connection";
    case KIV_OK:
    case KIV_STATUS_BAD_ANSWER:
        return "the router at " + path + " gave an answer that is no port";
    case KIV_STATUS_NO_FREE_PORT:
        return "the router at " + path + " has every port number taken (status 7015)";
    default:
        return "the router at " + path + " refused with status " + std::to_string(status);
    }
}

// The status of a call on a port that is not, or no longer, connected.
std::int32_t unconnected(const State &s) {
    return s.open ? KIV_STATUS_ROUTER_LOST : KIV_STATUS_NO_PORT;
}

// Exchanges the frame begun on the port; on 0, the answer's data after
// its status. Otherwise the failing status.
std::int32_t answer_of(State &s, wire::Reader &data) {
    if (!s.port.connected()) {
        return unconnected(s);
    }
    std::span<const std::uint8_t> answer;
    const std::int32_t status = s.port.exchange(answer);
    if (status != KIV_OK) {
        return status;
    }
    data = wire::Reader(answer);
    const std::int32_t answered = data.i32();
    return data.failed() ? KIV_STATUS_BAD_ANSWER : answered;
}

std::int32_t request(const KivAddr *addr, std::uint32_t group, std::uint32_t offset,
                     std::uint32_t readLength, void *readData, std::uint32_t writeLength,
                     const void *writeData) {
    if (addr == nullptr || (readLength != 0 && readData == nullptr) ||
        (writeLength != 0 && writeData == nullptr)) {
        return KIV_STATUS_INVALID_ARGUMENT;
    }
    if (readLength > wire::MAX_DATA || writeLength > wire::MAX_DATA) {
        return KIV_STATUS_TOO_LARGE;
    }
    State &s = state();
    const std::lock_guard guard(s.lock);
    leave_parents_port(s);
    if (!s.port.connected()) {
        return unconnected(s);
    }
    wire::Request req;
    std::memcpy(req.netId.data(), addr->netId, req.netId.size());
    req.port = addr->port;
    req.group = group;
    req.offset = offset;
    req.readLength = readLength;
    req.written = {static_cast<const std::uint8_t *>(writeData), writeLength};
    wire::Writer w(s.port.begin(wire::Kind::REQUEST));
    wire::encode_request(w, req);

    wire::Reader data({});
    const std::int32_t status = answer_of(s, data);
    if (status != KIV_OK) {
        return status;  // the caller's buffer stays as it was
    }
    const auto bytes = data.rest();
    if (bytes.size() != readLength) {
        return KIV_STATUS_BAD_ANSWER;
    }
    if (readLength != 0) {
        std::memcpy(readData, bytes.data(), readLength);
    }
    return KIV_OK;
}

}  // namespace

extern "C" {

KIV_API int32_t KivPortOpen(void) {
    State &s = state();
    const std::lock_guard guard(s.lock);
    leave_parents_port(s);
    if (s.open && s.port.connected()) {
        return s.number;
    }
    s.open = false;
    const std::string path = wire::router_socket_path();
    const std::chrono::milliseconds timeout = timeout_from_environment();
    if (s.port.connect(path, timeout) != KIV_OK) {
        return 0;  // the port has said why
    }
    s.port.begin(wire::Kind::OPEN_PORT);
    wire::Reader data({});
    s.open = true;
    const std::int32_t status = answer_of(s, data);
    const auto number = status == KIV_OK ? wire::decode_port_number(data.rest()) : std::nullopt;
    if (!number || *number == 0) {
        s.port.close();
        s.open = false;
        standin::say_open_failed(open_refusal(path, timeout, status));
        return 0;
    }
    s.number = *number;
    return *number;
}

KIV_API int32_t KivPortClose(void) {
    State &s = state();
    const std::lock_guard guard(s.lock);
    leave_parents_port(s);
    if (!s.open) {
        return KIV_STATUS_NO_PORT;
    }
    // The router releases the port's handles when the connection ends.
    s.port.close();
    s.open = false;
    return KIV_OK;
}

KIV_API int32_t KivGetLocalAddress(KivAddr *addr) {
    if (addr == nullptr) {
        return KIV_STATUS_INVALID_ARGUMENT;
    }
    State &s = state();
    const std::lock_guard guard(s.lock);
    leave_parents_port(s);
    s.port.begin(wire::Kind::LOCAL_ADDRESS);
    wire::Reader data({});
    const std::int32_t status = answer_of(s, data);
    if (status != KIV_OK) {
        return status;
    }
    const auto address = wire::decode_local_address(data.rest());
    if (!address) {
        return KIV_STATUS_BAD_ANSWER;
    }
    std::memcpy(addr->netId, address->netId.data(), address->netId.size());
    addr->port = address->port;
    return KIV_OK;
}

KIV_API int32_t KivSyncReadReq(KivAddr *addr, uint32_t group, uint32_t offset, uint32_t length,
                               void *data) {
    return request(addr, group, offset, length, data, 0, nullptr);
}

KIV_API int32_t KivSyncWriteReq(KivAddr *addr, uint32_t group, uint32_t offset, uint32_t length,
                                void *data) {
    return request(addr, group, offset, 0, nullptr, length, data);
}

KIV_API int32_t KivSyncReadWriteReq(KivAddr *addr, uint32_t group, uint32_t offset,
                                    uint32_t readLength, void *readData, uint32_t writeLength,
                                    void *writeData) {
    return request(addr, group, offset, readLength, readData, writeLength, writeData);
}

}  // extern "C"
