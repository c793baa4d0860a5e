/*
 * Runs single commands against a router over a Unix stream socket and returns an exit status of 0
 * or 1. A command packs its body, gives it to an Exchange of its own, reads the status off the
 * front of the answer and lets verdict turn it into the exit status. The Exchange connects, sends
 * one frame, reads one back and closes the socket when it goes out of scope. Results go to
 * standard output and reasons for failure to standard error.
 */
#include "plcsim/commands.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "wire/frame.h"
#include "wire/kiv_status.h"
#include "wire/socket_trust.h"

namespace plcsim {

namespace {

// In seconds, and applied to a single send or recv call: an answer that arrives in pieces may take
// longer in total.
constexpr int ANSWER_TIMEOUT_S = 5;

void fail_line(const std::string &line) { std::fprintf(stderr, "plcsim: %s\n", line.c_str()); }

// One request to the router and its answer's payload; nullopt, with the
// reason on standard error, when there is no answer.
class Exchange {
public:
    // Only keeps the path. The socket is opened in run, so that is where a failure to connect
    // shows.
    explicit Exchange(const std::string &path) : path_(path) {}
    // Closes the socket on every way out, also when connect_router gave up after opening it.
    ~Exchange() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // A copy would share the descriptor, and both destructors would close it.
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    // Meant to be called once per object: a call connects anew and overwrites fd_, and the
    // destructor closes only the last descriptor.
    std::optional<std::vector<std::uint8_t>> run(wire::Kind kind,
                                                 const std::vector<std::uint8_t> &body);

private:
    bool connect_router();
    bool receive(std::uint8_t *into, std::size_t size) const;

    std::string path_;
    // -1 means no socket was opened, so there is nothing to close.
    int fd_ = -1;
};

// Why connecting failed, in the words a user acts on.
std::string connect_failure(const std::string &path, int error) {
    // These two errors mean that access was denied, not that nobody is listening, so they get a
    // message of their own.
    if (error == EACCES || error == EPERM) {
        return "permission denied at " + path + " (" + std::strerror(error) + ")";
    }
    return "no router running at " + path + " (" + std::strerror(error) + ")";
}

// Only the user's own router is trusted, as the library trusts it: the
// folder is checked before connecting, the peer's user after.
bool Exchange::connect_router() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the closing zero, so a path exactly as long as the array is refused
    // too. The copy of size() + 1 bytes below relies on this.
    if (path_.size() >= sizeof addr.sun_path) {
        fail_line("socket path too long: " + path_);
        return false;
    }
    // Done before the socket is created, so nothing is sent to a router in a folder that fails the
    // check.
    if (const std::string problem = wire::socket_folder_problem(path_); !problem.empty()) {
        fail_line("not trusting the router at " + path_ + ": " + problem);
        return false;
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{ANSWER_TIMEOUT_S, 0};
    // The steps run left to right and stop at the first that fails, so errno belongs to that step
    // when the message is made. The timeouts are set before connect so that they cover the whole
    // conversation.
    if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
        connect(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        fail_line(connect_failure(path_, errno));
        return false;
    }
    // Needs the connected descriptor, but still comes before the request is sent.
    if (const std::string problem = wire::peer_problem(fd_); !problem.empty()) {
        fail_line("not trusting the router at " + path_ + ": " + problem);
        return false;
    }
    return true;
}

// Fills the buffer completely or returns false. A stream may deliver 16 wanted bytes as 10 and
// then 6, so got marks where the next piece goes. A size of 0 succeeds without touching the
// socket.
bool Exchange::receive(std::uint8_t *into, std::size_t size) const {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = recv(fd_, into + got, size - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> Exchange::run(wire::Kind kind,
                                                       const std::vector<std::uint8_t> &body) {
    if (!connect_router()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> frame;
    // The frame is finished only after the body is appended, when its size is settled; start tells
    // finish_frame where it began.
    const std::size_t start = wire::begin_frame(frame, kind, 1);
    frame.insert(frame.end(), body.begin(), body.end());
    wire::finish_frame(frame, start);
    // MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE that would end the
    // process. A partly sent frame counts as failure and is not resumed.
    if (send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
        fail_line("the router at " + path_ + " did not take the request");
        return std::nullopt;
    }
    std::vector<std::uint8_t> answer(wire::HEADER_SIZE);
    wire::Header header;
    // The header is read in full before it is decoded, and an answer of another kind than the
    // request is refused.
    if (!receive(answer.data(), answer.size()) ||
        wire::decode_header(answer, header) != wire::HeaderCheck::OK || header.kind != kind) {
        fail_line("no answer from the router at " + path_);
        return std::nullopt;
    }
    // The same buffer is reused: the payload overwrites the header, so callers get the payload
    // alone, its status first.
    answer.resize(header.length);
    if (!receive(answer.data(), answer.size())) {
        fail_line("no answer from the router at " + path_);
        return std::nullopt;
    }
    return answer;
}

std::vector<std::uint8_t> name_bytes(const std::string &name) { return {name.begin(), name.end()}; }

// The answer's status: 0, or 1 after a line that explains it.
int verdict(std::int32_t status, const std::string &name) {
    if (status == KIV_OK) {
        return 0;
    }
    if (status == KIV_STATUS_UNKNOWN_SYMBOL) {
        fail_line("unknown symbol: " + name);
    } else {
        fail_line("the router refused the request with status " + std::to_string(status));
    }
    return 1;
}

}  // namespace

int get_value(const std::string &socketPath, const std::string &name) {
    Exchange ex(socketPath);
    const auto answer = ex.run(wire::Kind::GET_VALUE, name_bytes(name));
    if (!answer) {
        return 1;
    }
    wire::Reader r(*answer);
    const std::int32_t status = r.i32();
    const std::uint32_t value = r.u32();
    // Being cut short is an error only under a success status. A refusal that carries no value
    // still goes on to verdict, which explains it.
    if (status == KIV_OK && r.failed()) {
        fail_line("the router's answer was cut short");
        return 1;
    }
    if (verdict(status, name) != 0) {
        return 1;
    }
    std::printf("%" PRIu32 "\n", value);
    return 0;
}

int set_value(const std::string &socketPath, const std::string &name, std::uint32_t value) {
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    // The value goes first because its width is fixed; the name then runs to the end of the body
    // and needs no length.
    w.u32(value);
    w.bytes(name_bytes(name));
    Exchange ex(socketPath);
    const auto answer = ex.run(wire::Kind::SET_VALUE, body);
    if (!answer) {
        return 1;
    }
    wire::Reader r(*answer);
    return verdict(r.i32(), name);
}

int print_status(const std::string &socketPath) {
    Exchange ex(socketPath);
    const auto answer = ex.run(wire::Kind::ROUTER_STATUS, {});
    if (!answer) {
        return 1;
    }
    wire::Reader r(*answer);
    const std::int32_t status = r.i32();
    const std::uint32_t ports = r.u32();
    const std::uint32_t handles = r.u32();
    if (r.failed() || verdict(status, "") != 0) {
        return 1;
    }
    std::printf("ports: %" PRIu32 "\nhandles: %" PRIu32 "\n", ports, handles);
    return 0;
}

int inject_failure(const std::string &socketPath, std::uint32_t group, std::int32_t status,
                   std::uint32_t count) {
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    // Group, status and count follow each other as four bytes each, 12 in all.
    w.u32(group);
    w.i32(status);
    w.u32(count);
    Exchange ex(socketPath);
    const auto answer = ex.run(wire::Kind::INJECT_FAILURE, body);
    if (!answer) {
        return 1;
    }
    wire::Reader r(*answer);
    return verdict(r.i32(), "");
}

}  // namespace plcsim
