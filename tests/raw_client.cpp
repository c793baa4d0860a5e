#include "tests/raw_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/child_process.h"
#include "tests/unix_socket.h"

namespace testing_support {

RawClient::RawClient(const std::string &path) {
    fd_ = connected_socket(path);
    if (fd_ < 0) {
        throw std::runtime_error("cannot connect to the router");
    }
}

RawClient::~RawClient() { close(fd_); }

void RawClient::send(const Bytes &bytes) const {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a fatal SIGPIPE. A failed ASSERT
    // leaves only this method, not the calling test.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

bool RawClient::try_send(const Bytes &bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// Closes one direction only, so answers can still be read.
void RawClient::end_sending() const { shutdown(fd_, SHUT_WR); }

std::size_t RawClient::send_until_refused(const Bytes &request) const {
    Bytes many;
    for (int i = 0; i < 1024; ++i) {
        many.insert(many.end(), request.begin(), request.end());
    }
    std::size_t sent = 0;
    while (sent < FAR_BEYOND) {
        // From where the last send stopped, so a send taken in part leaves
        // no request cut in two.
        const std::size_t at = sent % many.size();
        // With a 40-byte request, many holds 40960 bytes; after 10000 are taken, the next send
        // offers the remaining 30960.
        const ssize_t n =
            ::send(fd_, many.data() + at, many.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ADD_FAILURE() << "sending to the router: " << std::strerror(errno);
            break;
        }
        pollfd pfd{fd_, POLLOUT, 0};
        if (poll(&pfd, 1, 2000) == 0) {
            break;  // the router reads no more
        }
    }
    return sent;
}

std::optional<Frame> RawClient::next_frame(milliseconds timeout) {
    while (true) {
        if (const wire::SplitFrame split = wire::split_frame(in_);
            split.state == wire::FrameState::WHOLE) {
            Frame f{split.header, Bytes(split.payload.begin(), split.payload.end())};
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(split.size));
            return f;
        }
        if (!receive(timeout)) {
            return std::nullopt;
        }
    }
}

std::optional<Bytes> RawClient::answer() {
    auto f = next_frame();
    if (!f) {
        return std::nullopt;
    }
    return std::move(f->payload);
}

std::int32_t RawClient::status() {
    const auto a = answer();
    if (!a) {
        return -1;
    }
    wire::Reader r(*a);
    return r.i32();
}

bool RawClient::closed_by_router() {
    while (receive()) {
    }
    return eof_;
}

// The order matters: closed_by_router() first reads all that arrives into in_.
bool RawClient::closed_unanswered() { return closed_by_router() && in_.empty(); }

bool RawClient::receive(milliseconds timeout) {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    std::uint8_t buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // An error such as a reset counts as closing too.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    in_.insert(in_.end(), buf, buf + n);
    return true;
}

}  // namespace testing_support
