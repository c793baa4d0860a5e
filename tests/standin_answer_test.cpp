// The stand-in KivDll against a router played by the test, which decides
// when and what it answers: an answer that is in before the caller looks
// is taken however late the caller looks, and an answer that is not a
// frame of ours is refused.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "kivdll/kivdll.h"
#include "tests/raw_client.h"
#include "tests/router_process.h"
#include "tests/unix_socket.h"
#include "wire/kiv_status.h"

namespace testing_support {
namespace {

constexpr std::uint32_t VALUE = 0x01020304;

// Exit codes of the client child.
constexpr int TOOK_THE_ANSWER = 0;
constexpr int NO_PORT = 10;
constexpr int TIMED_OUT = 11;
constexpr int BAD_ANSWER = 12;
constexpr int OTHER = 13;
constexpr int BUFFER_TOUCHED = 14;

constexpr std::uint32_t UNTOUCHED = 0xA5A5A5A5;

// Listens at a socket of its own and answers by hand, one client.
class HandRouter {
public:
    HandRouter() : socket_(dir_.path() + "/sock") {
        listenFd_ = listening_socket(socket_);
        if (listenFd_ < 0) {
            throw std::runtime_error("cannot listen");
        }
    }
    ~HandRouter() {
        close(clientFd_);
        close(listenFd_);
    }
    HandRouter(const HandRouter &) = delete;
    HandRouter &operator=(const HandRouter &) = delete;

    const std::string &socket() const { return socket_; }

    // The header of the client's next frame (its payload is read and dropped).
    wire::Header next_frame() {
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

    // Answers the frame with a status and data, in a frame of the given magic.
    void answer(const wire::Header &h, std::int32_t status, const Bytes &data,
                std::uint16_t magic = wire::MAGIC) const {
        Bytes body;
        wire::Writer w(body);
        w.i32(status);
        w.bytes(data);
        Bytes f = frame(h.kind, h.sequence, body);
        f[0] = static_cast<std::uint8_t>(magic);
        f[1] = static_cast<std::uint8_t>(magic >> 8U);
        (void)!::send(clientFd_, f.data(), f.size(), MSG_NOSIGNAL);
    }

    // Answers OPEN_PORT and the local address as a router would.
    void open_port() {
        const auto open = next_frame();
        EXPECT_EQ(open.kind, wire::Kind::OPEN_PORT);
        answer(open, KIV_OK, {0x30, 0x75});
    }

private:
    bool receive(Bytes &into) const {
        std::size_t got = 0;
        while (got < into.size()) {
            pollfd pfd{clientFd_, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(LONG_WAIT.count())) != 1) {
                return false;
            }
            const ssize_t n = recv(clientFd_, into.data() + got, into.size() - got, 0);
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    TempDir dir_;
    std::string socket_;
    int listenFd_ = -1;
    int clientFd_ = -1;
};

// In a child: opens a port at socket with the time-out and reads the
// value of handle 1; the exit code says how it went.
pid_t start_reading_client(const std::string &socket, const char *timeoutMs) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    setenv("KIV_ROUTER_SOCKET", socket.c_str(), 1);
    setenv("KIV_TIMEOUT_MS", timeoutMs, 1);
    if (KivPortOpen() == 0) {
        _exit(NO_PORT);
    }
    KivAddr addr{{127, 0, 0, 1, 1, 1}, 801};
    std::uint32_t value = UNTOUCHED;
    const std::int32_t status = KivSyncReadReq(&addr, 0xF005, 1, sizeof value, &value);
    if (status == KIV_OK) {
        _exit(value == VALUE ? TOOK_THE_ANSWER : OTHER);
    }
    if (value != UNTOUCHED) {
        _exit(BUFFER_TOUCHED);  // a failed read leaves the caller's buffer as it was
    }
    _exit(status == KIV_STATUS_TIMEOUT      ? TIMED_OUT
          : status == KIV_STATUS_BAD_ANSWER ? BAD_ANSWER
                                            : OTHER);
}

int exit_code_of(pid_t pid) {
    int status = 0;
    if (!wait_child(pid, status, LONG_WAIT)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes value_bytes() {
    Bytes b(4);
    std::memcpy(b.data(), &VALUE, 4);
    return b;
}

TEST(AnswerTiming, AnAnswerInBeforeTheCallerLooksIsTakenPastTheDeadline) {
    HandRouter router;
    const pid_t client = start_reading_client(router.socket(), "100");
    router.open_port();
    const wire::Header read = router.next_frame();
    // The caller is held still until long past its deadline, with the
    // answer waiting in its socket all the while.
    kill(client, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(client, &status, WUNTRACED), client);
    router.answer(read, KIV_OK, value_bytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(client, SIGCONT);
    EXPECT_EQ(exit_code_of(client), TOOK_THE_ANSWER);
}

TEST(AnswerCheck, AnAnswerWithABadMagicIsRefused) {
    HandRouter router;
    const pid_t client = start_reading_client(router.socket(), "60000");
    router.open_port();
    router.answer(router.next_frame(), KIV_OK, value_bytes(), wire::MAGIC ^ 0x0100U);
    EXPECT_EQ(exit_code_of(client), BAD_ANSWER);
}

// An answer whose data is not the length the read asked for: refused,
// whatever its status says, and nothing of it lands in the buffer.
struct WrongLength {
    const char *name;
    Bytes data;
};

void PrintTo(const WrongLength &w, std::ostream *os) { *os << w.name; }

class AnswerOfTheWrongLength : public ::testing::TestWithParam<WrongLength> {};

TEST_P(AnswerOfTheWrongLength, IsABadAnswerAndLeavesTheBufferAlone) {
    HandRouter router;
    const pid_t client = start_reading_client(router.socket(), "60000");
    router.open_port();
    router.answer(router.next_frame(), KIV_OK, GetParam().data);
    EXPECT_EQ(exit_code_of(client), BAD_ANSWER);
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerOfTheWrongLength,
                         ::testing::Values(WrongLength{"NoData", {}},
                                           WrongLength{"OneByteShort", {1, 2, 3}},
                                           WrongLength{"OneByteLong", {1, 2, 3, 4, 5}},
                                           WrongLength{"TwiceAsLong", Bytes(8, 1)}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_support
