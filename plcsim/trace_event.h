// What a trace reader is told of: one event of a client's traffic through
// the router, as the router saw it and answered it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace plcsim {

using ClientId = std::uint64_t;

enum class TraceFormat : std::uint32_t { TEXT = 0, JSON = 1 };

enum class TraceKind { OPEN_PORT, LOCAL_ADDRESS, REQUEST, DISCONNECT };

struct TraceEvent {
    TraceKind kind = TraceKind::REQUEST;
    ClientId client = 0;
    std::uint16_t port = 0;  // the client's port, 0 before it opened one
    std::chrono::system_clock::time_point at;
    std::chrono::steady_clock::time_point received;
    std::chrono::nanoseconds took{0};   // from the request to its answer going out
    std::chrono::milliseconds held{0};  // of which the answer was held back
    bool dropped = false;               // held until its client had gone, and never sent

    // A request and its answer.
    std::uint32_t group = 0;
    std::uint32_t offset = 0;
    std::uint32_t readLength = 0;
    std::uint32_t writeLength = 0;
    std::vector<std::uint8_t> written;  // the first of the written bytes
    std::int32_t status = 0;
    std::vector<std::uint8_t> answered;  // the first of the data answered
    std::string symbol;                  // the name the request or its handle stands for
    std::uint32_t handle = 0;            // the handle the request names or obtained

    // A client gone: the names of the handles freed with it.
    std::vector<std::string> freed;
};

}  // namespace plcsim
