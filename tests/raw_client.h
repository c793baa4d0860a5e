// Frames built by hand and a client that speaks the wire by hand, for
// tests that send the router what no library would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/frames.h"
#include "wire/frame.h"

namespace testing_support {

struct Frame {
    wire::Header header;
    Bytes payload;
};

// Far more requests than a router may take from a client that never reads.
inline constexpr std::size_t FAR_BEYOND = std::size_t{64} << 20U;

class RawClient {
public:
    // Connects to path; throws when nothing listens there.
    explicit RawClient(const std::string &path);
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    void send(const Bytes &bytes) const;
    // For a client the router may already have turned away: false when
    // the bytes could not all be sent.
    bool try_send(const Bytes &bytes) const;
    void end_sending() const;

    // The next frame the router sends, or nullopt when none came in time.
    std::optional<Frame> next_frame(milliseconds timeout = LONG_WAIT);

    // The payload of the next answer, or nullopt when none came.
    std::optional<Bytes> answer();

    // The status at the head of the next answer (-1: none came).
    std::int32_t status();

    // True when the router closes the connection.
    bool closed_by_router();
    // True when the router closes the connection with nothing sent on it
    // since the last frame read.
    bool closed_unanswered();

    // Sends the request again and again, never reading an answer, until the
    // router has taken nothing more for 2 s or FAR_BEYOND bytes have gone
    // out; the bytes sent.
    std::size_t send_until_refused(const Bytes &request) const;
    int fd() const { return fd_; }

private:
    bool receive(milliseconds timeout = LONG_WAIT);

    int fd_ = -1;
    Bytes in_;
    bool eof_ = false;
};

}  // namespace testing_support
