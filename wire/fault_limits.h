// What a fault order may say and how many the router keeps: plain numbers,
// shared by the wire's messages and the PLC runtime that keeps the orders.
#pragma once

#include <cstdint>

namespace wire {

// A delay's count that never runs out: every request until it is lifted.
inline constexpr std::uint32_t EVERY_REQUEST = 0xFFFFFFFF;

// The groups that may have a failure pending at once, and those with a
// delay (one more is refused with KIV_STATUS_TOO_MANY_FAULTS), so that a
// PENDING_FAULTS answer lists every one and stays far below a frame's
// payload.
inline constexpr std::uint32_t MAX_PENDING_SHOWN = 1024;

// What a fault does to the answer of a request it meets, beside a failure
// (a status in place of the answer) and a delay (the answer late).
enum class FaultKind : std::uint32_t {
    CUT = 1,     // the client's connection is closed half way through the answer
    DROP = 2,    // the request is never answered
    GARBLE = 3,  // the answer's data is a byte off its length, or its sequence number wrong
};
inline constexpr bool known_fault(std::uint32_t kind) {
    return kind >= static_cast<std::uint32_t>(FaultKind::CUT) &&
           kind <= static_cast<std::uint32_t>(FaultKind::GARBLE);
}
// The word a command and a scenario's step name the fault by.
inline constexpr const char *fault_word(FaultKind kind) {
    return kind == FaultKind::CUT ? "cut" : kind == FaultKind::DROP ? "drop" : "garble";
}

}  // namespace wire
