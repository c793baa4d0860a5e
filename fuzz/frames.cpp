/*
 * Builds single frames in memory and returns each as its own byte vector. The builders differ only
 * in the body they write: a shared template opens the frame, hands the body a writer and closes
 * the frame, and a handle lookup is a request with the name as its written data. No state is kept
 * between calls, so the caller picks the sequence numbers.
 */
#include "fuzz/frames.h"

#include <cstring>

#include "plcsim/core/router.h"
#include "wire/groups.h"
#include "wire/messages.h"

namespace fuzzframes {

namespace {

// The body must append between begin_frame and finish_frame, which needs the start position from
// the former. It runs before this returns, so the builders' lambdas may capture their arguments by
// reference.
template <typename Body>
Bytes frame(wire::Kind kind, std::uint32_t sequence, Body body) {
    Bytes out;
    const std::size_t start = wire::begin_frame(out, kind, sequence);
    wire::Writer w(out);
    body(w);
    wire::finish_frame(out, start);
    return out;
}

// The terminating NUL is part of the result: "MAIN.PLCVar" gives 12 bytes, not 11.
Bytes name_bytes(std::string_view name) {
    Bytes b(name.begin(), name.end());
    b.push_back(0);
    return b;
}

}  // namespace

Bytes empty_frame(wire::Kind kind, std::uint32_t sequence) {
    return frame(kind, sequence, [](wire::Writer &) {});
}

Bytes request(std::uint32_t sequence, std::uint32_t group, std::uint32_t offset,
              std::uint32_t readLength, const Bytes &written) {
    return frame(wire::Kind::REQUEST, sequence, [&](wire::Writer &w) {
        wire::Request r;
        r.netId = plcsim::NODE_ID;
        r.port = KIV_PLC_RUNTIME_PORT;
        r.group = group;
        r.offset = offset;
        r.readLength = readLength;
        r.written = written;
        wire::encode_request(w, r);
    });
}

Bytes handle_by_name(std::uint32_t sequence, std::string_view name) {
    return request(sequence, KIV_GROUP_HANDLE_BY_NAME, 0, sizeof(std::uint32_t), name_bytes(name));
}

Bytes get_value(std::uint32_t sequence, std::string_view name) {
    return frame(wire::Kind::GET_VALUE, sequence,
                 [&](wire::Writer &w) { w.bytes(name_bytes(name)); });
}

// The length counts the name without its NUL, yet the NUL follows: for "MAIN.PLCVar" the body is
// 11, then 12 bytes, then the value.
Bytes set_value(std::uint32_t sequence, std::string_view name, std::uint32_t value) {
    return frame(wire::Kind::SET_VALUE, sequence, [&](wire::Writer &w) {
        w.u32(static_cast<std::uint32_t>(name.size()));
        w.bytes(name_bytes(name));
        w.u32(value);  // a UDINT's 4 bytes
    });
}

Bytes inject_delay(std::uint32_t sequence, std::uint32_t group, std::uint32_t ms,
                   std::uint32_t count) {
    return frame(wire::Kind::INJECT_DELAY, sequence, [&](wire::Writer &w) {
        wire::encode_delay(w, {group, ms, count});
    });
}

Bytes watch_values(std::uint32_t sequence, std::uint32_t first, std::uint32_t count) {
    return frame(wire::Kind::WATCH_VALUES, sequence, [&](wire::Writer &w) {
        wire::encode_watched_range(w, {first, count});
    });
}

Bytes trace(std::uint32_t sequence, std::uint32_t format) {
    // Any number, not only the formats there are: the fuzzer starts from it.
    return frame(wire::Kind::TRACE, sequence, [&](wire::Writer &w) { w.u32(format); });
}

Bytes inject_failure(std::uint32_t sequence, std::uint32_t group, std::int32_t status,
                     std::uint32_t count) {
    return frame(wire::Kind::INJECT_FAILURE, sequence, [&](wire::Writer &w) {
        wire::encode_failure(w, {group, status, count});
    });
}

// Copies the value in the host's byte order: 0x1002 becomes 02 10 00 00 on a little-endian
// machine.
Bytes u32_bytes(std::uint32_t value) {
    Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

}  // namespace fuzzframes
