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
#include "tests/case_names.h"
#include "tests/hand_router.h"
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
                         CaseName{});

}  // namespace
}  // namespace testing_support
