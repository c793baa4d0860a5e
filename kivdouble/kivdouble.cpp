/*
 * Plays the library and the PLC runtime behind it from one process-wide State. An exported call
 * first takes any scripted failure due for its name, then checks that the port is open, then
 * answers. Those ways out pass through finish, which logs and records the call. The three data
 * requests share one path, request, which can also be held before it is answered. The environment
 * is read at most once, on first use of the state, unless reset() came first.
 */
#include "kivdouble/kivdouble.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "kivdll/requests.h"

namespace kivdouble {

namespace {

bool configured = false;

State &raw_state() {
    static State s;
    return s;
}

// "Op=S,Op=S" into the failure queues; malformed entries are ignored.
void parse_failures(State &s, const char *script) {
    std::stringstream entries(script);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        const auto eq = entry.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        // Base 0 lets the status be decimal or hex: "KivSyncReadReq=0x10" queues 16. Text that is
        // no number gives 0. Repeated names queue up in the order written.
        s.failures[entry.substr(0, eq)].push_back(Failure{
            static_cast<std::int32_t>(std::strtol(entry.c_str() + eq + 1, nullptr, 0)), {}});
    }
}

// "Op=PATH,Op=PATH" into the hold queues.
void parse_holds(State &s, const char *script) {
    std::stringstream entries(script);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            // Only the first equals sign splits the entry, so a path may hold more of them, but
            // not a comma.
            s.holds[entry.substr(0, eq)].push_back(entry.substr(eq + 1));
        }
    }
}

void configure_from_environment(State &s) {
    if (const char *value = std::getenv("KIVDOUBLE_VALUE")) {
        s.value = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 0));
    }
    if (const char *script = std::getenv("KIVDOUBLE_FAIL")) {
        parse_failures(s, script);
    }
    if (const char *holds = std::getenv("KIVDOUBLE_HOLD")) {
        parse_holds(s, holds);
    }
    if (const char *log = std::getenv("KIVDOUBLE_LOG")) {
        s.logPath = log;
    }
}

State &configured_state() {
    State &s = raw_state();
    // Guards the one reading of the environment; a second one would queue the scripted failures
    // and holds again.
    if (!configured) {
        configured = true;
        configure_from_environment(s);
    }
    return s;
}

// The caller must have ruled out a null address. Both the net id and the port have to match.
bool is_runtime(const KivAddr *addr) {
    return std::memcmp(addr->netId, NET_ID.data(), NET_ID.size()) == 0 &&
           addr->port == KIV_PLC_RUNTIME_PORT;
}

// Takes the scripted failure for op, if one is due.
bool take_failure(State &s, const std::string &op, Failure &failure) {
    auto it = s.failures.find(op);
    // A used-up queue stays in the map, so finding the name is not enough to know that an entry is
    // left.
    if (it == s.failures.end() || it->second.empty()) {
        return false;
    }
    failure = it->second.front();
    it->second.pop_front();
    return true;
}

// Waits for the go-ahead of a held call: opening the FIFO waits for its
// writer, the read for a byte (or the writer's close).
void wait_if_held(State &s, const std::string &op) {
    auto it = s.holds.find(op);
    if (it == s.holds.end() || it->second.empty()) {
        return;
    }
    // Copied before the pop, which destroys the string in the queue. The entry is spent even if
    // the path cannot be opened, and then the call goes on without waiting.
    const std::string path = it->second.front();
    it->second.pop_front();
    if (std::FILE *gate = std::fopen(path.c_str(), "rb")) {
        (void)std::fgetc(gate);
        std::fclose(gate);
    }
}

// Copies byte by byte because a caller's buffer need not be aligned for a 32-bit load.
std::uint32_t load_u32(const void *bytes) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// The PLC runtime's answer to one request on port 801.
std::int32_t serve(State &s, std::uint32_t group, std::uint32_t offset, std::uint32_t readLength,
                   void *readData, std::uint32_t writeLength, const void *writeData) {
    constexpr std::uint32_t VALUE_SIZE = 4;
    switch (group) {
    case KIV_GROUP_HANDLE_BY_NAME: {
        const char *name = static_cast<const char *>(writeData);
        // The zero-length test must come before name[writeLength - 1]. That last byte catches a
        // cut-off name: "MAIN" with length 4 passes strncmp, but ends in 'N' and is refused.
        // Length 12 takes in the whole name and its zero.
        if (offset != 0 || readLength != VALUE_SIZE || writeLength == 0 ||
            std::strncmp(name, "MAIN.PLCVar", writeLength) != 0 || name[writeLength - 1] != 0) {
            return STATUS_BAD_REQUEST;
        }
        // Every successful request gets the same handle, so this is a flag and not a count: one
        // release ends it however often it was obtained.
        s.handleHeld = true;
        std::memcpy(readData, &ISSUED_HANDLE, VALUE_SIZE);
        return 0;
    }
    case KIV_GROUP_VALUE_BY_HANDLE:
        if (!s.handleHeld || offset != ISSUED_HANDLE) {
            return STATUS_BAD_REQUEST;
        }
        // The lengths tell the direction: 4 to read and 0 to write is a read, the reverse is a
        // write. A request that does both, or has another size, falls through to the refusal.
        if (readData != nullptr && readLength == VALUE_SIZE && writeLength == 0) {
            std::memcpy(readData, &s.value, VALUE_SIZE);
            return 0;
        }
        if (writeData != nullptr && writeLength == VALUE_SIZE && readLength == 0) {
            s.value = load_u32(writeData);
            return 0;
        }
        return STATUS_BAD_REQUEST;
    case KIV_GROUP_RELEASE_HANDLE:
        // The handle is loaded only once the length is known to be 4; request has already refused
        // a null buffer with a nonzero length.
        if (!s.handleHeld || offset != 0 || writeLength != VALUE_SIZE || readLength != 0 ||
            load_u32(writeData) != ISSUED_HANDLE) {
            return STATUS_BAD_REQUEST;
        }
        s.handleHeld = false;
        return 0;
    default:
        return STATUS_BAD_REQUEST;
    }
}

void append_to_log(const State &s, const Call &call) {
    if (s.logPath.empty()) {
        return;
    }
    // Opened and closed for each call, so the line has left this process's buffers before the
    // caller gets its status. A log that cannot be opened does not change the answer.
    if (std::FILE *log = std::fopen(s.logPath.c_str(), "a")) {
        std::fprintf(log, "%s\n", describe(call).c_str());
        std::fclose(log);
    }
}

std::int32_t finish(State &s, Call call, std::int32_t status) {
    call.status = status;
    // Must come before the move into s.calls, which empties the call. The status is set first so
    // that both the log and the record show it.
    append_to_log(s, call);
    s.calls.push_back(std::move(call));
    return status;
}

// A request: recorded, then failed as scripted or answered by the runtime.
std::int32_t request(const char *op, KivAddr *addr, std::uint32_t group, std::uint32_t offset,
                     std::uint32_t readLength, void *readData, std::uint32_t writeLength,
                     const void *writeData) {
    State &s = configured_state();
    // Waiting comes before anything is recorded, so a held call appears in neither the log nor
    // s.calls until it is let go.
    wait_if_held(s, op);
    Call call{op, {}, group, offset, readLength, writeLength, {}, 0};
    if (addr != nullptr) {
        call.addr = *addr;
    }
    if (writeData != nullptr) {
        const auto *bytes = static_cast<const std::uint8_t *>(writeData);
        call.written.assign(bytes, bytes + writeLength);
    }
    Failure failure;
    // take_failure removes the entry even when its status is 0; the call then goes on as usual.
    // Being tested first, a scripted failure wins over a closed port or a wrong address.
    if (take_failure(s, op, failure) && failure.status != 0) {
        if (readData != nullptr && !failure.readBack.empty()) {
            // Copies no more than the caller's buffer holds: with readLength 4, six scripted bytes
            // are cut to four, and two leave the last two bytes as they were.
            std::memcpy(readData, failure.readBack.data(),
                        std::min<std::size_t>(readLength, failure.readBack.size()));
        }
        return finish(s, std::move(call), failure.status);
    }
    if (!s.portOpen) {
        return finish(s, std::move(call), STATUS_NOT_OPEN);
    }
    if (addr == nullptr || !is_runtime(addr)) {
        return finish(s, std::move(call), STATUS_BAD_TARGET);
    }
    // A null buffer is fine with length 0, as a plain read or write passes for its unused side.
    // Past this check serve can use a buffer whenever its length is nonzero.
    if ((readLength != 0 && readData == nullptr) || (writeLength != 0 && writeData == nullptr)) {
        return finish(s, std::move(call), STATUS_BAD_REQUEST);
    }
    return finish(s, std::move(call),
                  serve(s, group, offset, readLength, readData, writeLength, writeData));
}

}  // namespace

State &state() { return configured_state(); }

void reset() {
    // Goes through raw_state so that clearing does not trigger the environment reading. The object
    // is assigned in place, so references from state() stay valid.
    raw_state() = State{};
    configured = true;
}

std::string describe(const Call &call) {
    char line[160];
    // Calls that carry no request get the short form without address and sizes. Either form is cut
    // to 159 characters by the buffer.
    if (call.group == 0 && call.readLength == 0 && call.writeLength == 0) {
        std::snprintf(line, sizeof line, "%s status=%" PRId32, call.op.c_str(), call.status);
        return line;
    }
    std::snprintf(line, sizeof line,
                  "%s port=%u group=0x%" PRIX32 " offset=0x%" PRIX32 " read=%" PRIu32
                  " write=%" PRIu32 " status=%" PRId32,
                  call.op.c_str(), static_cast<unsigned>(call.addr.port), call.group, call.offset,
                  call.readLength, call.writeLength, call.status);
    return line;
}

}  // namespace kivdouble

using kivdouble::Failure;

extern "C" {

KIV_API int32_t KivPortOpen(void) {
    auto &s = kivdouble::state();
    kivdouble::Call call{"KivPortOpen", {}, 0, 0, 0, 0, {}, 0};
    Failure failure;
    // There is no test for a nonzero status here, since 0 is itself a result: no port. A scripted
    // result leaves portOpen as it was, even if it is a nonzero port.
    if (kivdouble::take_failure(s, call.op, failure)) {
        return kivdouble::finish(s, call, failure.status);  // the port it returns: 0, none
    }
    s.portOpen = true;
    kivdouble::finish(s, call, kivdouble::OPENED_PORT);
    return kivdouble::OPENED_PORT;
}

KIV_API int32_t KivGetLocalAddress(KivAddr *addr) {
    auto &s = kivdouble::state();
    kivdouble::Call call{"KivGetLocalAddress", {}, 0, 0, 0, 0, {}, 0};
    Failure failure;
    if (kivdouble::take_failure(s, call.op, failure) && failure.status != 0) {
        return kivdouble::finish(s, call, failure.status);
    }
    if (!s.portOpen) {
        return kivdouble::finish(s, call, kivdouble::STATUS_NOT_OPEN);
    }
    if (addr == nullptr) {
        return kivdouble::finish(s, call, kivdouble::STATUS_BAD_REQUEST);
    }
    std::memcpy(addr->netId, kivdouble::NET_ID.data(), kivdouble::NET_ID.size());
    // The caller must put in the runtime's port itself; a request sent with port 0 gets
    // STATUS_BAD_TARGET.
    addr->port = 0;
    call.addr = *addr;
    return kivdouble::finish(s, call, 0);
}

KIV_API int32_t KivSyncReadReq(KivAddr *addr, uint32_t group, uint32_t offset, uint32_t length,
                               void *data) {
    return kivdouble::request("KivSyncReadReq", addr, group, offset, length, data, 0, nullptr);
}

KIV_API int32_t KivSyncWriteReq(KivAddr *addr, uint32_t group, uint32_t offset, uint32_t length,
                                void *data) {
    return kivdouble::request("KivSyncWriteReq", addr, group, offset, 0, nullptr, length, data);
}

KIV_API int32_t KivSyncReadWriteReq(KivAddr *addr, uint32_t group, uint32_t offset,
                                    uint32_t readLength, void *readData, uint32_t writeLength,
                                    void *writeData) {
    return kivdouble::request("KivSyncReadWriteReq", addr, group, offset, readLength, readData,
                              writeLength, writeData);
}

KIV_API int32_t KivPortClose(void) {
    auto &s = kivdouble::state();
    kivdouble::Call call{"KivPortClose", {}, 0, 0, 0, 0, {}, 0};
    Failure failure;
    if (kivdouble::take_failure(s, call.op, failure) && failure.status != 0) {
        return kivdouble::finish(s, call, failure.status);
    }
    if (!s.portOpen) {
        return kivdouble::finish(s, call, kivdouble::STATUS_NOT_OPEN);
    }
    s.portOpen = false;
    // Closing gives up the handle too, so after reopening, the old handle is refused until the
    // name is asked for again.
    s.handleHeld = false;
    return kivdouble::finish(s, call, 0);
}

}  // extern "C"
