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

}  // namespace wire
