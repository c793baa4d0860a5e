// A client of the simulated router that speaks the wire by hand, sending
// what no library would and reading every frame the router sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "wire/frame.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
    wire::Header header;
    Bytes payload;
};

class RawClient {
public:
    explicit RawClient(const std::string &path);
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    void send(const Bytes &bytes) const;
    void end_sending() const;

    // The next frame, or nullopt when none came within timeout.
    std::optional<Frame> frame(milliseconds timeout = LONG_WAIT);
    // The payload of the next frame.
    std::optional<Bytes> answer();
    // The status at the head of the next answer (-1: none came).
    std::int32_t status();
    // True when the router closes the connection.
    bool closed_by_router();

private:
    bool receive(milliseconds timeout);

    int fd_ = -1;
    Bytes in_;
    bool eof_ = false;
};

}  // namespace testing_support
