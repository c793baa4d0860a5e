#include "tests/raw_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/child_process.h"

namespace testing_support {

Bytes frame(wire::Kind kind, std::uint32_t sequence, const Bytes &body) {
    Bytes out;
    const std::size_t start = wire::begin_frame(out, kind, sequence);
    out.insert(out.end(), body.begin(), body.end());
    wire::finish_frame(out, start);
    return out;
}

Bytes request(std::uint32_t group, std::uint32_t offset, std::uint32_t readLength,
              const Bytes &written) {
    Bytes body;
    wire::Writer w(body);
    wire::encode_request(w, {NODE, 801, group, offset, readLength, written});
    return frame(wire::Kind::REQUEST, 7, body);
}

Bytes u32_bytes(std::uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

Bytes set_value_body(const std::string &name, const Bytes &value) {
    Bytes body;
    wire::Writer w(body);
    w.u32(static_cast<std::uint32_t>(name.size()));
    w.bytes({reinterpret_cast<const std::uint8_t *>(name.data()), name.size()});
    w.bytes(value);
    return body;
}

RawClient::RawClient(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd_);
        throw std::runtime_error("cannot connect to the router");
    }
}

RawClient::~RawClient() { close(fd_); }

void RawClient::send(const Bytes &bytes) const {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

bool RawClient::try_send(const Bytes &bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

void RawClient::end_sending() const { shutdown(fd_, SHUT_WR); }

std::optional<Frame> RawClient::next_frame(milliseconds timeout) {
    while (true) {
        wire::Header h;
        if (wire::decode_header(in_, h) == wire::HeaderCheck::OK &&
            in_.size() >= wire::HEADER_SIZE + h.length) {
            const auto end =
                in_.begin() + static_cast<std::ptrdiff_t>(wire::HEADER_SIZE + h.length);
            Frame f{h, Bytes(in_.begin() + wire::HEADER_SIZE, end)};
            in_.erase(in_.begin(), end);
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

bool RawClient::receive(milliseconds timeout) {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    std::uint8_t buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    in_.insert(in_.end(), buf, buf + n);
    return true;
}

}  // namespace testing_support
