#include "plcsim/client/router_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plcsim/plc/text.h"
#include "wire/kiv_status.h"
#include "wire/socket_trust.h"

namespace plcsim {

void fail_line(const std::string &line) {
    std::fprintf(stderr, "plcsim: %s\n", text::visible(line).c_str());
}

std::string router_gone(const std::string &socketPath) {
    return "the router at " + socketPath + " has gone away";
}

std::string answer_cut_short(const std::string &name) {
    return "the router's answer" + (name.empty() ? std::string() : " for " + name) +
           " is cut short";
}

Refusal unanswered(const wire::FrameReader &reader, bool closed, const std::string &socketPath) {
    if (reader.broken()) {
        return {FailureReason::BAD_ANSWER,
                "the router at " + socketPath + " sent bytes that are no frame"};
    }
    if (closed && reader.cut_short()) {
        return {FailureReason::BAD_ANSWER, answer_cut_short()};
    }
    if (closed) {
        return {FailureReason::ROUTER_SILENT, router_gone(socketPath)};
    }
    return {FailureReason::ROUTER_SILENT, "no answer from the router at " + socketPath};
}

Refusal refusal_of(std::int32_t status, const std::string &name, const std::string &hint) {
    if (status == KIV_STATUS_UNKNOWN_SYMBOL) {
        return {FailureReason::UNKNOWN_SYMBOL,
                "unknown symbol: " + name + (hint.empty() ? std::string() : " (" + hint + ")")};
    }
    if (status == KIV_STATUS_READ_ONLY) {
        return {FailureReason::READ_ONLY, name + ": the symbol is read-only (status " +
                                              std::to_string(status) +
                                              "), a constant that no client may write"};
    }
    if (status == KIV_STATUS_OUT_OF_RANGE) {
        return {FailureReason::REFUSED,
                name + ": the value lies outside the range of its type (status " +
                    std::to_string(status) + ")"};
    }
    if (status == KIV_STATUS_WRONG_SIZE && !name.empty()) {
        return {FailureReason::REFUSED, "the value does not fit " + name};
    }
    if (status == KIV_STATUS_TOO_MANY_FAULTS) {
        return {
            FailureReason::REFUSED,
            "the router keeps no more: " + std::to_string(wire::MAX_PENDING_SHOWN) +
                " groups have one pending; lift one first (fail GROUP STATUS 0, delay GROUP 0)"};
    }
    return {FailureReason::REFUSED,
            "the router refused the request with status " + std::to_string(status)};
}

void RouterClient::complain_of_refusal(std::int32_t status, const std::string &name,
                                       const std::string &hint) {
    const Refusal why = refusal_of(status, name, hint);
    complain(why.reason, why.line);
}

void RouterClient::complain(FailureReason reason, const std::string &line) {
    reason_ = reason;
    complaint_ = line;
    if (complaints_ == Complaints::TO_STDERR) {
        fail_line(line);
    }
}

bool RouterClient::more_waiting() {
    if (!kept_.empty() || in_.frame_waiting()) {
        return true;
    }
    pollfd pfd{fd_, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0;
}

void RouterClient::hang_up() const {
    if (fd_ >= 0) {
        // Shutting down wakes a poll() waiting on the socket, and recv() then reports its end. The
        // descriptor stays open for the waiting thread until the destructor closes it.
        shutdown(fd_, SHUT_RDWR);
    }
}

RouterClient::~RouterClient() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool RouterClient::connect() {
    // A router that stops reading fails a request after the time-out
    // instead of holding the command for ever.
    const wire::TrustedConnection connection =
        wire::connect_trusted(path_, std::chrono::milliseconds(ANSWER_TIMEOUT_MS));
    if (connection.fd < 0) {
        complain(FailureReason::NO_ROUTER, wire::connection_problem(path_, connection));
        return false;
    }
    fd_ = connection.fd;
    return true;
}

bool RouterClient::send_whole(const std::vector<std::uint8_t> &frames) {
    std::size_t sent = 0;
    while (sent < frames.size()) {
        const ssize_t n = send(fd_, frames.data() + sent, frames.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            complain(FailureReason::ROUTER_SILENT, router_gone(path_));
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> RouterClient::request(wire::Kind kind,
                                                               std::span<const std::uint8_t> body) {
    if (in_.broken()) {
        // No answer could be told apart on this connection again.
        const Refusal why = unanswered(in_, gone_, path_);
        complain(why.reason, why.line);
        return std::nullopt;
    }
    std::vector<std::uint8_t> frame;
    const std::uint32_t sequence = ++sequence_;
    const std::size_t start = wire::begin_frame(frame, kind, sequence);
    frame.insert(frame.end(), body.begin(), body.end());
    wire::finish_frame(frame, start);
    if (!send_whole(frame)) {
        return std::nullopt;
    }
    const auto answer = receive_frame(kind, sequence, ANSWER_TIMEOUT_MS);
    if (!answer) {
        const Refusal why = unanswered(in_, gone_, path_);
        complain(why.reason, why.line);
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(answer->begin(), answer->end());
}

std::optional<std::vector<std::uint8_t>> RouterClient::next_frame(wire::Kind kind) {
    const auto payload = next_frame_view(kind);
    return payload ? std::optional(std::vector<std::uint8_t>(payload->begin(), payload->end()))
                   : std::nullopt;
}

std::optional<std::span<const std::uint8_t>> RouterClient::next_frame_view(wire::Kind kind) {
    if (!kept_.empty() && kind == keptKind_) {
        given_ = std::move(kept_.front());
        kept_.pop_front();
        return given_;
    }
    return receive_frame(kind, 0, -1);
}

std::optional<std::span<const std::uint8_t>> RouterClient::receive_frame(wire::Kind kind,
                                                                         std::uint32_t sequence,
                                                                         int timeoutMs) {
    // The router's news of the kind kept is kept for next_frame(); the rest
    // (a trace line before the answer, say) is not this one's.
    const auto keep = [this](const wire::Frame &news) {
        if (news.header.kind == keptKind_) {
            kept_.emplace_back(news.payload.begin(), news.payload.end());
        }
    };
    for (;;) {
        if (const auto frame = in_.answer_to(kind, sequence, keep)) {
            return frame->payload;
        }
        if (in_.broken()) {
            // Nothing more on it can be told from garbage: the router is
            // told so at once, as a client gone.
            hang_up();
            return std::nullopt;
        }
        if (!fill(timeoutMs)) {
            return std::nullopt;
        }
    }
}

bool RouterClient::fill(int timeoutMs) {
    pollfd pfd{fd_, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&pfd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return false;
    }
    const std::span<std::uint8_t> room = in_.room();
    ssize_t n = 0;
    do {
        n = recv(fd_, room.data(), room.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        gone_ = true;
        return false;
    }
    in_.commit(static_cast<std::size_t>(n));
    return true;
}

}  // namespace plcsim
