// The process's one port: its connection to the router, and the exchange
// of one request frame for its answer within the time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wire/frame.h"
#include "wire/frame_reader.h"

namespace standin {

class Port {
public:
    // Answers are received into buffer, which outlives the port.
    constexpr explicit Port(std::span<std::uint8_t, wire::MAX_FRAME> buffer) : in_(buffer) {}
    ~Port() { close(); }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    // Connects to the router's socket at path; the status of the attempt.
    std::int32_t connect(const std::string &path, std::chrono::milliseconds timeout);
    void close();
    bool connected() const { return fd_ >= 0; }

    // Starts the next request frame; the caller appends its body.
    std::vector<std::uint8_t> &begin(wire::Kind kind);

    // Sends the frame begun last and waits for its answer. On 0, answer
    // views the answer's payload until the next exchange. A broken stream
    // drops the connection, so later calls fail at once.
    std::int32_t exchange(std::span<const std::uint8_t> &answer);

private:
    std::int32_t send_frame(std::chrono::steady_clock::time_point deadline);
    // A request whose frame could not be sent by its deadline; the port is
    // lost when part of it went out.
    std::int32_t unsent(std::size_t done);
    std::int32_t receive_answer(std::chrono::steady_clock::time_point deadline,
                                std::span<const std::uint8_t> &answer);
    // What the socket's receive time-out is set to for a request's time-out:
    // LAST_STRETCH short of it, or 0 (none) for a time-out that short.
    static std::chrono::milliseconds socket_wait(std::chrono::milliseconds timeout);
    // Waits until the answer can be read or the time is up; false when the
    // connection cannot be waited on.
    bool wait_readable(std::chrono::milliseconds timeout) const;
    std::int32_t lost();

    // Longer than a kernel tick (10 ms at the coarsest), by which the
    // socket's time-out may run late.
    static constexpr std::chrono::milliseconds LAST_STRETCH{20};

    int fd_ = -1;
    std::chrono::milliseconds timeout_{0};
    std::chrono::milliseconds sendTimeout_{0};  // as set on the socket now
    wire::Kind kind_{};
    std::uint32_t sequence_ = 0;
    std::size_t frameStart_ = 0;
    std::vector<std::uint8_t> out_;
    wire::FrameReader in_;
};

}  // namespace standin
