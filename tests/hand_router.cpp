/*
 * Plays the router's end of one connection, over a Unix socket in a temporary directory of its
 * own. Construction only begins to listen; next_frame accepts the client on its first call, so it
 * has to come before answer, the sends and hang_up, while open_port makes that call itself. All of
 * them share the one client descriptor: next_frame reads through receive, and answer and
 * send_taken write through send_raw. A client or header that does not come in time is thrown as an
 * exception.
 */
#include "tests/hand_router.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/child_process.h"
#include "tests/unix_socket.h"
#include "wire/kiv_status.h"

namespace testing_support {

HandRouter::HandRouter() : socket_(dir_.path() + "/sock") {
    listenFd_ = listening_socket(socket_);
    if (listenFd_ < 0) {
        throw std::runtime_error("cannot listen");
    }
}

HandRouter::~HandRouter() {
    close(clientFd_);
    close(listenFd_);
}

wire::Header HandRouter::next_frame() {
    // After hang_up the descriptor is -1 again, so the next call waits for a new connection.
    if (clientFd_ < 0) {
        pollfd pfd{listenFd_, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(LONG_WAIT.count())) != 1) {
            throw std::runtime_error("no client came");
        }
        clientFd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    Bytes header(wire::HEADER_SIZE);
    if (!receive(header)) {
        throw std::runtime_error("no frame came");
    }
    // Its header is in: split, it says how much more makes the frame.
    const wire::SplitFrame split = wire::split_frame(header);
    if (split.state == wire::FrameState::BAD) {
        throw std::runtime_error("no frame came");
    }
    Bytes payload(split.size - wire::HEADER_SIZE);
    receive(payload);
    return split.header;
}

void HandRouter::answer(const wire::Header &h, std::int32_t status, const Bytes &data,
                        std::uint16_t magic) const {
    Bytes body;
    wire::Writer w(body);
    w.i32(status);
    w.bytes(data);
    // The low byte is passed first: a magic of 0x1234 goes as 0x34, then 0x12.
    send_raw(with_magic(frame(h.kind, h.sequence, body), static_cast<std::uint8_t>(magic),
                        static_cast<std::uint8_t>(magic >> 8U)));
}

void HandRouter::send_raw(const Bytes &bytes) const {
    (void)!::send(clientFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void HandRouter::send_taken(const Bytes &bytes) const {
    send_raw(bytes);
    const auto safetyNet = std::chrono::steady_clock::now() + LONG_WAIT;
    for (;;) {
        // What the client has yet to read of a Unix socket's stream counts
        // against the sender until the client reads it.
        int unread = 0;
        if (ioctl(clientFd_, SIOCOUTQ, &unread) != 0 || unread == 0) {
            return;
        }
        // No events are asked for, so a hangup or an error ends the poll early; otherwise it is
        // the 1 ms pause between two looks at the queue.
        pollfd pfd{clientFd_, 0, 0};  // POLLHUP: the client closed
        if (poll(&pfd, 1, 1) != 0 || std::chrono::steady_clock::now() > safetyNet) {
            return;
        }
    }
}

void HandRouter::hang_up() {
    close(clientFd_);
    clientFd_ = -1;
}

void HandRouter::open_port() {
    const auto open = next_frame();
    EXPECT_EQ(open.kind, wire::Kind::OPEN_PORT);
    answer(open, KIV_OK, {0x30, 0x75});
}

bool HandRouter::receive(Bytes &into) const {
    std::size_t got = 0;
    while (got < into.size()) {
        pollfd pfd{clientFd_, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(LONG_WAIT.count())) != 1) {
            return false;
        }
        // A stream may deliver a frame in pieces, so each read asks for what is still missing; 0
        // means the client closed.
        const ssize_t n = recv(clientFd_, into.data() + got, into.size() - got, 0);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace testing_support
