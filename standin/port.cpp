#include "standin/port.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "standin/open_failure.h"
#include "wire/kiv_status.h"
#include "wire/socket_trust.h"

namespace standin {

namespace {

// Sets the socket's SO_RCVTIMEO or SO_SNDTIMEO; current is what it is now.
bool set_timeout(int fd, int option, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds &current) {
    if (timeout == current) {
        return true;  // the usual case: no system call spent on it
    }
    const timeval tv = wire::to_timeval(timeout);
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
        return false;
    }
    current = timeout;
    return true;
}

}  // namespace

std::int32_t Port::connect(const std::string &path, std::chrono::milliseconds timeout) {
    close();
    // Only the user's own router is trusted: one that someone else could
    // have put at the path would see and answer every request.
    const wire::TrustedConnection connection = wire::connect_trusted(path, timeout);
    const int fd = connection.fd;
    if (fd < 0) {
        say_open_failed(wire::connection_problem(path, connection));
        return KIV_STATUS_NO_PORT;
    }
    const timeval tv = wire::to_timeval(socket_wait(timeout));
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        say_open_failed("cannot set a time-out on the connection to " + path + " (" +
                        std::strerror(errno) + ")");
        ::close(fd);
        return KIV_STATUS_NO_PORT;
    }
    fd_ = fd;
    timeout_ = timeout;
    sendTimeout_ = timeout;  // as the trusted connect set it
    in_.reset();
    return KIV_OK;
}

void Port::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::int32_t Port::lost() {
    close();
    return KIV_STATUS_ROUTER_LOST;
}

std::vector<std::uint8_t> &Port::begin(wire::Kind kind) {
    out_.clear();
    kind_ = kind;
    frameStart_ = wire::begin_frame(out_, kind, ++sequence_);
    return out_;
}

std::int32_t Port::exchange(std::span<const std::uint8_t> &answer) {
    if (fd_ < 0) {
        return KIV_STATUS_ROUTER_LOST;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    wire::finish_frame(out_, frameStart_);
    const std::int32_t sent = send_frame(deadline);
    if (sent != KIV_OK) {
        return sent;
    }
    return receive_answer(deadline, answer);
}

// The socket's own send time-out bounds each wait for room: the whole
// time-out for the first, only what is left of it for a frame that went
// out in part, so a request never waits past its deadline.
std::int32_t Port::send_frame(std::chrono::steady_clock::time_point deadline) {
    if (!set_timeout(fd_, SO_SNDTIMEO, timeout_, sendTimeout_)) {
        return lost();
    }
    std::size_t done = 0;
    bool first = true;
    while (done < out_.size()) {
        if (!first) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds(0)) {
                return unsent(done);
            }
            if (!set_timeout(fd_, SO_SNDTIMEO, left, sendTimeout_)) {
                return lost();
            }
        }
        first = false;
        // MSG_NOSIGNAL: a router gone away is a status, never SIGPIPE.
        const ssize_t n = ::send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return unsent(done);
        } else if (errno != EINTR) {
            return lost();
        }
    }
    return KIV_OK;
}

std::int32_t Port::unsent(std::size_t done) {
    if (done > 0) {
        close();  // a frame half sent leaves the stream unusable
    }
    return KIV_STATUS_TIMEOUT;
}

std::chrono::milliseconds Port::socket_wait(std::chrono::milliseconds timeout) {
    return timeout > LAST_STRETCH ? timeout - LAST_STRETCH : std::chrono::milliseconds(0);
}

bool Port::wait_readable(std::chrono::milliseconds timeout) const {
    pollfd pfd{fd_, POLLIN, 0};
    return ::poll(&pfd, 1, static_cast<int>(timeout.count())) >= 0 || errno == EINTR;
}

std::int32_t Port::receive_answer(std::chrono::steady_clock::time_point deadline,
                                  std::span<const std::uint8_t> &answer) {
    using std::chrono::milliseconds;
    bool first = true;
    for (;;) {
        // Late answers to timed-out requests, and any news, are passed over.
        if (const std::optional<wire::Frame> frame = in_.answer_to(kind_, sequence_)) {
            answer = frame->payload;
            return KIV_OK;
        }
        if (in_.broken()) {
            close();
            return KIV_STATUS_BAD_ANSWER;
        }

        // The first wait of a request is the socket's own receive time-out,
        // which needs no system call to arm; it counts in the kernel's
        // ticks, so it ends short of the deadline, and the last stretch is
        // waited in poll(), to the millisecond. The time left is rounded
        // up, so a wait is never cut to nothing; once it is gone, an answer
        // already in the socket is still taken.
        const auto left =
            std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
        const bool late = left <= milliseconds(0);
        const bool onSocketClock = first && socket_wait(timeout_) > milliseconds(0);
        first = false;
        if (!late && !onSocketClock && !wait_readable(left)) {
            return lost();
        }
        const std::span<std::uint8_t> room = in_.room();
        const ssize_t n =
            ::recv(fd_, room.data(), room.size(), late || !onSocketClock ? MSG_DONTWAIT : 0);
        if (n > 0) {
            in_.commit(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (late) {
                return KIV_STATUS_TIMEOUT;
            }
            continue;  // the socket's clock may run a little ahead of ours
        }
        if (n < 0 && errno == EINTR) {
            continue;  // a stop and continue ends the wait early
        }
        return lost();  // the router closed the connection or died
    }
}

}  // namespace standin
