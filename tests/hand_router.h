// A router played by the test: it listens at a socket of its own and
// answers one client by hand, when and with what the test decides, frames
// of ours or not.
#pragma once

#include <cstdint>
#include <string>

#include "tests/frames.h"
#include "tests/router_process.h"
#include "wire/frame.h"

namespace testing_support {

class HandRouter {
public:
    HandRouter();
    ~HandRouter();
    HandRouter(const HandRouter &) = delete;
    HandRouter &operator=(const HandRouter &) = delete;

    const std::string &socket() const { return socket_; }

    // The header of the client's next frame (its payload is read and
    // dropped); the first call waits for the client to connect.
    wire::Header next_frame();

    // Answers the frame with a status and data, in a frame of the given magic.
    void answer(const wire::Header &h, std::int32_t status, const Bytes &data,
                std::uint16_t magic = wire::MAGIC) const;
    // Sends bytes as they are.
    void send_raw(const Bytes &bytes) const;
    // Sends bytes as they are and waits until the client has taken them
    // off its socket, or closed it: bytes sent one piece at a time so
    // reach the client in as many reads.
    void send_taken(const Bytes &bytes) const;
    // Ends the connection with the client.
    void hang_up();

    // Answers OPEN_PORT as a router would.
    void open_port();

private:
    bool receive(Bytes &into) const;

    TempDir dir_;
    std::string socket_;
    int listenFd_ = -1;
    int clientFd_ = -1;
};

}  // namespace testing_support
