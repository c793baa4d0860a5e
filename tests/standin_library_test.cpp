// The stand-in KivDll in this process, against a simulated router of the
// test's own: the statuses it gives, what it leaves in the caller's
// buffers, and how it meets a router that is slow, gone, or busy with
// many other clients.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivdll/kivdll.h"
#include "tests/case_names.h"
#include "tests/hand_router.h"
#include "tests/library_port.h"
#include "tests/router_process.h"
#include "tests/socket_causes.h"
#include "tests/stderr_capture.h"
#include "wire/frame.h"
#include "wire/groups.h"
#include "wire/kiv_status.h"
#include "wire/socket_path.h"

namespace testing_support {
namespace {

// Fill for buffers that a failing call must leave alone. Assigned to a 32-bit value it is 165, not
// the byte repeated four times.
constexpr std::uint8_t UNTOUCHED = 0xA5;

// An array and not a pointer, so that sizeof NAME counts the closing zero byte: 11 characters and
// the zero make 12. It is not const because it is passed as the call's data buffer.
char NAME[] = "MAIN.PLCVar";

std::int32_t obtain(KivAddr &addr, std::uint32_t &handle) {
    return KivSyncReadWriteReq(&addr, KIV_GROUP_HANDLE_BY_NAME, 0, sizeof handle, &handle,
                               sizeof NAME, NAME);
}

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(router_.ready());
        setenv("KIV_ROUTER_SOCKET", router_.socket().c_str(), 1);
        open_port();
    }
    void TearDown() override {
        KivPortClose();
        unsetenv("KIV_TIMEOUT_MS");
    }
    void open_port() {
        LibraryPort port;
        ASSERT_EQ(open_port_and_handle(port), 0);
        addr_ = port.addr;
        handle_ = port.handle;
    }
    std::string router_value() const {
        return plcsim(router_.socket(), {"get", "MAIN.PLCVar"}).out;
    }

    // Being a member, the router outlives TearDown, so the port is closed while its router object
    // still exists.
    RouterProcess router_;
    KivAddr addr_{};
    std::uint32_t handle_ = 0;
};

TEST_F(LibraryTest, WritesReadsAndReleasesByHandle) {
    std::uint32_t value = 1234;
    ASSERT_EQ(KivSyncWriteReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, sizeof value, &value), 0);
    EXPECT_EQ(router_value(), "1234\n");
    ASSERT_EQ(plcsim(router_.socket(), {"set", "MAIN.PLCVar", "77"}).status, 0);
    ASSERT_EQ(KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, sizeof value, &value), 0);
    EXPECT_EQ(value, 77U);
    EXPECT_EQ(KivSyncWriteReq(&addr_, KIV_GROUP_RELEASE_HANDLE, 0, sizeof handle_, &handle_), 0);
    EXPECT_EQ(KivSyncWriteReq(&addr_, KIV_GROUP_RELEASE_HANDLE, 0, sizeof handle_, &handle_),
              KIV_STATUS_UNKNOWN_HANDLE);
    EXPECT_EQ(KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, sizeof value, &value),
              KIV_STATUS_UNKNOWN_HANDLE)
        << "a released handle reads nothing";
}

TEST_F(LibraryTest, AReadWritesNoMoreThanItsLength) {
    ASSERT_EQ(plcsim(router_.socket(), {"set", "MAIN.PLCVar", "0x01020304"}).status, 0);
    std::array<std::uint8_t, 8> buffer{};
    buffer.fill(UNTOUCHED);
    ASSERT_EQ(KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, buffer.data()), 0);
    std::uint32_t value = 0;
    std::memcpy(&value, buffer.data(), sizeof value);
    EXPECT_EQ(value, 0x01020304U);
    for (std::size_t i = 4; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], UNTOUCHED) << "byte " << i;
    }
}

// One refused call: given the target and a held handle, makes the call
// into a 16-byte buffer and returns its status.
struct Refusal {
    const char *name;
    std::int32_t status;
    // A plain function pointer, so the cases below capture nothing. The address comes by value,
    // which lets a case alter it while the fixture's own address stays usable for the read that
    // follows.
    std::int32_t (*call)(KivAddr addr, std::uint32_t handle, std::uint8_t *buffer);
};

class RefusedCall : public LibraryTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedCall, GivesItsStatusAndLeavesTheBufferAlone) {
    std::array<std::uint8_t, 16> buffer{};
    buffer.fill(UNTOUCHED);
    EXPECT_EQ(GetParam().call(addr_, handle_, buffer.data()), GetParam().status);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], UNTOUCHED) << "byte " << i;
    }
    std::uint32_t value = 0;
    EXPECT_EQ(KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &value), 0)
        << "the port serves on after a refusal";
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, RefusedCall,
    ::testing::Values(
        Refusal{"OtherNode", KIV_STATUS_UNKNOWN_TARGET,
                [](KivAddr a, std::uint32_t h, std::uint8_t *b) {
                    a.netId[5] ^= 1U;
                    return KivSyncReadReq(&a, KIV_GROUP_VALUE_BY_HANDLE, h, 4, b);
                }},
        Refusal{"OtherPort", KIV_STATUS_UNKNOWN_TARGET,
                [](KivAddr a, std::uint32_t h, std::uint8_t *b) {
                    a.port = 802;
                    return KivSyncReadReq(&a, KIV_GROUP_VALUE_BY_HANDLE, h, 4, b);
                }},
        Refusal{"UnknownGroup", KIV_STATUS_UNKNOWN_GROUP,
                [](KivAddr a, std::uint32_t h, std::uint8_t *b) {
                    return KivSyncReadReq(&a, 0xF004, h, 4, b);
                }},
        Refusal{"UnknownSymbol", KIV_STATUS_UNKNOWN_SYMBOL,
                [](KivAddr a, std::uint32_t, std::uint8_t *b) {
                    char other[] = "MAIN.Other";
                    return KivSyncReadWriteReq(&a, KIV_GROUP_HANDLE_BY_NAME, 0, 4, b, sizeof other,
                                               other);
                }},
        Refusal{"NameWithoutItsZeroByte", KIV_STATUS_UNKNOWN_SYMBOL,
                [](KivAddr a, std::uint32_t, std::uint8_t *b) {
                    return KivSyncReadWriteReq(&a, KIV_GROUP_HANDLE_BY_NAME, 0, 4, b, 10, NAME);
                }},
        Refusal{"UnknownHandle", KIV_STATUS_UNKNOWN_HANDLE,
                [](KivAddr a, std::uint32_t h, std::uint8_t *b) {
                    return KivSyncReadReq(&a, KIV_GROUP_VALUE_BY_HANDLE, h + 1, 4, b);
                }},
        Refusal{"ShortRead", KIV_STATUS_WRONG_SIZE,
                [](KivAddr a, std::uint32_t h, std::uint8_t *b) {
                    return KivSyncReadReq(&a, KIV_GROUP_VALUE_BY_HANDLE, h, 2, b);
                }},
        Refusal{"LongRead", KIV_STATUS_WRONG_SIZE,
                [](KivAddr a, std::uint32_t h, std::uint8_t *b) {
                    return KivSyncReadReq(&a, KIV_GROUP_VALUE_BY_HANDLE, h, 8, b);
                }},
        Refusal{"LongWrite", KIV_STATUS_WRONG_SIZE,
                [](KivAddr a, std::uint32_t h, std::uint8_t *) {
                    std::uint64_t wide = 1;
                    return KivSyncWriteReq(&a, KIV_GROUP_VALUE_BY_HANDLE, h, sizeof wide, &wide);
                }},
        Refusal{"HandleIntoEightBytes", KIV_STATUS_WRONG_SIZE,
                [](KivAddr a, std::uint32_t, std::uint8_t *b) {
                    return KivSyncReadWriteReq(&a, KIV_GROUP_HANDLE_BY_NAME, 0, 8, b, sizeof NAME,
                                               NAME);
                }},
        Refusal{"NullAddress", KIV_STATUS_INVALID_ARGUMENT,
                [](KivAddr, std::uint32_t h, std::uint8_t *b) {
                    return KivSyncReadReq(nullptr, KIV_GROUP_VALUE_BY_HANDLE, h, 4, b);
                }},
        Refusal{"NullReadBuffer", KIV_STATUS_INVALID_ARGUMENT,
                [](KivAddr a, std::uint32_t h, std::uint8_t *) {
                    return KivSyncReadReq(&a, KIV_GROUP_VALUE_BY_HANDLE, h, 4, nullptr);
                }},
        Refusal{"NullWriteBuffer", KIV_STATUS_INVALID_ARGUMENT,
                [](KivAddr a, std::uint32_t, std::uint8_t *b) {
                    return KivSyncReadWriteReq(&a, KIV_GROUP_HANDLE_BY_NAME, 0, 4, b, 12, nullptr);
                }},
        Refusal{"NullAddressForTheLocalAddress", KIV_STATUS_INVALID_ARGUMENT,
                [](KivAddr, std::uint32_t, std::uint8_t *) { return KivGetLocalAddress(nullptr); }},
        Refusal{"MoreThanARequestCarries", KIV_STATUS_TOO_LARGE,
                [](KivAddr a, std::uint32_t h, std::uint8_t *b) {
                    return KivSyncReadReq(&a, KIV_GROUP_VALUE_BY_HANDLE, h, wire::MAX_DATA + 1, b);
                }}),
    CaseName{});

TEST_F(LibraryTest, WithoutAPortEveryCallSaysSo) {
    ASSERT_EQ(KivPortClose(), 0);
    std::uint32_t value = 0;
    EXPECT_EQ(KivGetLocalAddress(&addr_), KIV_STATUS_NO_PORT);
    EXPECT_EQ(KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &value),
              KIV_STATUS_NO_PORT);
    EXPECT_EQ(KivSyncWriteReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &value),
              KIV_STATUS_NO_PORT);
    EXPECT_EQ(obtain(addr_, value), KIV_STATUS_NO_PORT);
    EXPECT_EQ(KivPortClose(), KIV_STATUS_NO_PORT);
    EXPECT_TRUE(eventually([&] {
        return plcsim(router_.socket(), {"status"}).out == "ports: 0\nhandles: 0\n";
    })) << "closing the port gives its handle back";
}

TEST_F(LibraryTest, AnAnswerTooLateForItsRequestIsNotTakenForTheNext) {
    KivPortClose();
    setenv("KIV_TIMEOUT_MS", "200", 1);
    open_port();
    kill(router_.pid(), SIGSTOP);
    std::uint32_t value = UNTOUCHED;
    EXPECT_EQ(KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &value),
              KIV_STATUS_TIMEOUT);
    EXPECT_EQ(value, UNTOUCHED);
    kill(router_.pid(), SIGCONT);
    // The late answer to the read comes in first; the write must not take it.
    std::uint32_t written = 42;
    EXPECT_EQ(KivSyncWriteReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &written), 0);
    EXPECT_EQ(KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &value), 0);
    EXPECT_EQ(value, 42U);
}

TEST_F(LibraryTest, ARouterGoingAwayMidRequestFailsItAtOnceWithoutSigpipe) {
    KivPortClose();
    setenv("KIV_TIMEOUT_MS", "600000", 1);  // far beyond the test's patience
    open_port();
    kill(router_.pid(), SIGSTOP);  // the request goes out and waits
    auto pending = std::async(std::launch::async, [this] {
        std::uint32_t value = UNTOUCHED;
        const std::int32_t status =
            KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, sizeof value, &value);
        return std::pair(status, value);
    });
    ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    router_.stop(SIGKILL);
    ASSERT_EQ(pending.wait_for(LONG_WAIT), std::future_status::ready);
    const auto [status, value] = pending.get();
    EXPECT_EQ(status, KIV_STATUS_ROUTER_LOST);
    EXPECT_EQ(value, UNTOUCHED);
    EXPECT_EQ(KivPortClose(), 0);
    EXPECT_EQ(KivPortOpen(), 0) << "no router to open a port on";
}

TEST_F(LibraryTest, ARouterGoneBetweenRequestsGivesAStatusNotSigpipe) {
    router_.stop(SIGKILL);
    // The next request is sent to a connection whose other end is closed.
    std::vector<std::uint8_t> big(wire::MAX_DATA);
    EXPECT_EQ(
        KivSyncWriteReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, wire::MAX_DATA, big.data()),
        KIV_STATUS_ROUTER_LOST);
    std::uint32_t value = UNTOUCHED;
    EXPECT_EQ(KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &value),
              KIV_STATUS_ROUTER_LOST);
    EXPECT_EQ(value, UNTOUCHED);
}

TEST_F(LibraryTest, AOneMillisecondTimeOutStillWaitsForTheAnswer) {
    KivPortClose();
    setenv("KIV_TIMEOUT_MS", "1", 1);
    // A loaded machine may miss a millisecond now and then; never waiting
    // at all would miss every time.
    std::int32_t opened = 0;
    for (int i = 0; i < 100 && opened == 0; ++i) {
        opened = KivPortOpen();
    }
    ASSERT_NE(opened, 0) << "no port opened in 100 tries";
    int answered = 0;
    for (int i = 0; i < 100; ++i) {
        // Either outcome is accepted for a single try, but nothing else is. After a time-out the
        // next call must cope with the earlier answer arriving late, and may not turn it into
        // another error.
        const std::int32_t status = KivGetLocalAddress(&addr_);
        ASSERT_TRUE(status == KIV_OK || status == KIV_STATUS_TIMEOUT) << status;
        answered += status == KIV_OK ? 1 : 0;
    }
    // One answer in 100 tries is enough, since a library that did not wait would have none.
    EXPECT_GT(answered, 0);
}

// One read of MAIN.PLCVar by a client process of its own, opened with the
// time-out that KIV_TIMEOUT_MS gives (unset when null), as the program
// makes it: how it ended, how long it took, and how often the process woke
// meanwhile.
struct WaitedRead {
    // The struct is sent through a pipe as raw bytes from a forked child, so it must stay
    // trivially copyable: no strings, pointers or containers. The -1 values mark what was not
    // measured.
    std::int32_t status = -1;
    std::uint32_t value = 0;
    long long tookMs = -1;
    long long wakeups = -1;
};

// The times this process gave up the processor to wait, so far.
long long voluntary_switches() {
    // The kernel keeps this count for each process in its status file. Matching at position 0
    // matters, because the line "nonvoluntary_ctxt_switches:" contains the same text further in.
    // Returns -1 if the line is not found.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stoll(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

class ClientProcess {
public:
    // Opens the port and obtains the handle, then waits for go().
    ClientProcess(const std::string &socket, const char *timeoutMs) {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Each side closes the ends it does not use. If the child kept its copy of the start
            // pipe's write end, it would not see the end of the pipe when the parent closes its
            // own.
            close(toChild[1]);
            close(fromChild[0]);
            // Does not return, so the child never runs the parent's half of the constructor or the
            // rest of the test.
            run(socket, timeoutMs, toChild[0], fromChild[1]);
        }
        close(toChild[0]);
        close(fromChild[1]);
        go_ = toChild[1];
        results_ = fromChild[0];
    }
    // SIGKILL also ends a child that is stopped or still waiting for its answer, so the waitpid
    // after it cannot hang. It collects the child so that no zombie is left.
    ~ClientProcess() {
        close(go_);
        close(results_);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // A copy would close the same descriptors and kill the same process a second time.
    ClientProcess(const ClientProcess &) = delete;
    ClientProcess &operator=(const ClientProcess &) = delete;

    pid_t pid() const { return pid_; }
    // Whether the port is open and the handle held.
    bool ready() {
        // False covers three cases: the child reported 'n', it ended without a word, or nothing
        // came within LONG_WAIT.
        char byte = 0;
        return receive(&byte, 1, LONG_WAIT) && byte == 'y';
    }
    // The negation inside the cast uses the result of write, since GCC may warn about an ignored
    // result despite a plain cast to void.
    void go() const { (void)!write(go_, "g", 1); }
    // The read's outcome, once it has one.
    std::optional<WaitedRead> result(milliseconds timeout = LONG_WAIT) {
        WaitedRead r;
        if (!receive(&r, sizeof r, timeout)) {
            return std::nullopt;
        }
        return r;
    }
    // Whether the process is blocked waiting for the answer.
    bool waiting_for_the_answer() const {
        // On Linux this file starts with the number of the system call in which the process is
        // blocked. For a running process it holds the word "running", which does not parse as a
        // number and so gives false.
        std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
        long number = -1;
        return (in >> number) && (number == SYS_recvfrom || number == SYS_recvmsg);
    }

private:
    [[noreturn]] static void run(const std::string &socket, const char *timeoutMs, int goFd,
                                 int resultFd) {
        setenv("KIV_ROUTER_SOCKET", socket.c_str(), 1);
        if (timeoutMs != nullptr) {
            setenv("KIV_TIMEOUT_MS", timeoutMs, 1);
        } else {
            unsetenv("KIV_TIMEOUT_MS");
        }
        KivPortClose();  // the parent's port is not this process's
        LibraryPort port;
        const bool ready = open_port_and_handle(port) == 0;
        KivAddr &addr = port.addr;
        const std::uint32_t handle = port.handle;
        (void)!write(resultFd, ready ? "y" : "n", 1);
        char go = 0;
        if (!ready || read(goFd, &go, 1) != 1) {
            _exit(1);
        }
        WaitedRead r;
        const auto start = std::chrono::steady_clock::now();
        const long long switchesBefore = voluntary_switches();
        r.status =
            KivSyncReadReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, handle, sizeof r.value, &r.value);
        r.wakeups = voluntary_switches() - switchesBefore;
        r.tookMs =
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        (void)!write(resultFd, &r, sizeof r);
        _exit(0);
    }

    // Collects exactly size bytes, since a pipe may deliver them in pieces. The deadline is fixed
    // at the start, so pieces that trickle in do not extend it. Time-out, end of the pipe and
    // errors all give false, and the target may then be partly filled.
    bool receive(void *into, std::size_t size, milliseconds timeout) {
        auto *bytes = static_cast<char *>(into);
        std::size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got < size) {
            const auto left = std::chrono::duration_cast<milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{results_, POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) != 1) {
                return false;
            }
            const ssize_t n = read(results_, bytes + got, size - got);
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    pid_t pid_ = -1;
    int go_ = -1;
    int results_ = -1;
};

TEST_F(LibraryTest, ATimeOutIsKeptToTheMillisecondWithoutWakingOften) {
    ClientProcess client(router_.socket(), "1500");
    ASSERT_TRUE(client.ready());
    // Stopped only after ready(), because opening the port and obtaining the handle need a router
    // that answers.
    kill(router_.pid(), SIGSTOP);
    client.go();
    const auto read = client.result();
    // The router is continued before the first assertion, so a failing one does not leave it
    // stopped.
    kill(router_.pid(), SIGCONT);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->status, KIV_STATUS_TIMEOUT);
    // A loaded machine may wake it late, never early.
    EXPECT_GE(read->tookMs, 1490);
    EXPECT_LE(read->tookMs, 3000);
    // A loop looking at the clock every 10 ms would wake about 150 times in 1500 ms, far above
    // this limit.
    EXPECT_LE(read->wakeups, 10) << "the wait is one sleep, not a poll of the clock";
}

// Time-outs shorter than a second, one after the other, each measured:
// none ends early, and together they take about their sum. A clock that
// counted whole seconds would end each at the next full second instead.
TEST_F(LibraryTest, TimeOutsShorterThanASecondAreKeptToTheirLength) {
    KivPortClose();
    setenv("KIV_TIMEOUT_MS", "100", 1);
    open_port();
    kill(router_.pid(), SIGSTOP);
    constexpr int TIMES = 10;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < TIMES; ++i) {
        const auto sent = std::chrono::steady_clock::now();
        std::uint32_t value = UNTOUCHED;
        EXPECT_EQ(KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &value),
                  KIV_STATUS_TIMEOUT);
        EXPECT_GE(std::chrono::steady_clock::now() - sent, milliseconds(100))
            << "request " << i << " gave up early";
    }
    const auto took = std::chrono::steady_clock::now() - start;
    kill(router_.pid(), SIGCONT);
    // A loaded machine wakes each late now and then, never by seconds in all.
    EXPECT_LT(took, milliseconds(TIMES * 100 + 4000))
        << std::chrono::duration_cast<milliseconds>(took).count() << " ms for " << TIMES
        << " time-outs of 100 ms";
}

// The largest time-out there is, a day, is taken as it is: a request
// answered later than the default 5 s is still answered.
TEST_F(LibraryTest, TheLargestTimeOutIsTaken) {
    ASSERT_TRUE(plcsim(router_.socket(), {"set", "MAIN.PLCVar", "86"}).exited(0));
    ClientProcess client(router_.socket(), "86400000");
    ASSERT_TRUE(client.ready());
    ASSERT_TRUE(plcsim(router_.socket(), {"delay", "0xF005", "5500"}).exited(0));
    client.go();
    const auto read = client.result(milliseconds(30000));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->status, KIV_OK) << "after " << read->tookMs << " ms";
    EXPECT_EQ(read->value, 86U);
    EXPECT_GE(read->tookMs, 5500);
}

// KIV_TIMEOUT_MS that is no time-out in milliseconds: the default, 5 s.
struct TimeOutText {
    const char *name;
    const char *text;  // null: not set at all
};

class TimeOutSetting : public LibraryTest, public ::testing::WithParamInterface<TimeOutText> {};

// Each text must lead to a wait of about 5 s. The limits of 4990 and 8000 ms tell this apart both
// from a time-out at once and from a much longer one.
TEST_P(TimeOutSetting, ThatIsNoTimeOutGivesTheDefault) {
    ClientProcess client(router_.socket(), GetParam().text);
    ASSERT_TRUE(client.ready());
    kill(router_.pid(), SIGSTOP);
    client.go();
    // Well above the 5 s expected, so a wait that is somewhat too long is still measured and
    // reported with its length.
    const auto read = client.result(milliseconds(20000));
    kill(router_.pid(), SIGCONT);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->status, KIV_STATUS_TIMEOUT);
    EXPECT_GE(read->tookMs, 4990);
    EXPECT_LE(read->tookMs, 8000);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TimeOutSetting,
    ::testing::Values(TimeOutText{"Unset", nullptr}, TimeOutText{"Empty", ""},
                      TimeOutText{"Zero", "0"}, TimeOutText{"Negative", "-1500"},
                      TimeOutText{"Text", "soon"}, TimeOutText{"NumberAndUnit", "1500ms"},
                      TimeOutText{"MoreThanADay", "86400001"},
                      TimeOutText{"BeyondAnyInteger", "99999999999999999999999"}),
    CaseName{});

TEST_F(LibraryTest, AClientStoppedAndContinuedWhileItWaitsStillGetsItsAnswer) {
    ASSERT_TRUE(plcsim(router_.socket(), {"set", "MAIN.PLCVar", "99"}).exited(0));
    ClientProcess client(router_.socket(), "20000");
    ASSERT_TRUE(client.ready());
    // Holds back answers from group 0xF005, the read by handle, for 1500 ms. That leaves time to
    // stop the client during its wait, and the client's own limit of 20000 ms is not reached.
    ASSERT_TRUE(plcsim(router_.socket(), {"delay", "0xF005", "1500"}).exited(0));
    client.go();
    // Stopping the client before it has entered the receive would not interrupt any wait, and the
    // test would pass without having tried it.
    ASSERT_TRUE(eventually([&] { return client.waiting_for_the_answer(); }));
    kill(client.pid(), SIGSTOP);
    int status = 0;
    // WUNTRACED makes waitpid report a stop as well as an exit. The stop must have taken effect
    // before SIGCONT is sent, because SIGCONT discards a stop signal that is still pending.
    ASSERT_EQ(waitpid(client.pid(), &status, WUNTRACED), client.pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    kill(client.pid(), SIGCONT);
    const auto read = client.result();
    ASSERT_TRUE(read.has_value());
    // On Linux some waits, such as a receive with a time-out set on the socket, fail with EINTR
    // after a stop and continue even without a signal handler. Such a failure must lead to further
    // waiting.
    EXPECT_EQ(read->status, KIV_OK) << "an interrupted wait is not a lost router";
    EXPECT_EQ(read->value, 99U);
}

// A length at the bound of what a request may carry reaches the router,
// which finds it the wrong size for MAIN.PLCVar; one more is refused by
// the library itself. Nothing is written into the buffer either way.
struct LengthCase {
    const char *name;
    bool read;
    std::uint32_t length;
    std::int32_t status;
};

class RequestLength : public LibraryTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(RequestLength, AtTheBoundReachesTheRouterAndOneMoreIsRefused) {
    std::vector<std::uint8_t> buffer(wire::MAX_DATA + 1, UNTOUCHED);
    const LengthCase &c = GetParam();
    const std::int32_t status =
        c.read
            ? KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, c.length, buffer.data())
            : KivSyncWriteReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, c.length, buffer.data());
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), UNTOUCHED),
              static_cast<std::ptrdiff_t>(buffer.size()));
    std::uint32_t value = 0;
    EXPECT_EQ(KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &value), 0)
        << "the port serves on";
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, RequestLength,
    ::testing::Values(LengthCase{"ReadOfTheLargest", true, wire::MAX_DATA, KIV_STATUS_WRONG_SIZE},
                      LengthCase{"ReadOfOneMore", true, wire::MAX_DATA + 1, KIV_STATUS_TOO_LARGE},
                      LengthCase{"WriteOfTheLargest", false, wire::MAX_DATA, KIV_STATUS_WRONG_SIZE},
                      LengthCase{"WriteOfOneMore", false, wire::MAX_DATA + 1,
                                 KIV_STATUS_TOO_LARGE}),
    CaseName{});

// A router that has stopped reading: requests pile up in the socket until
// one can be sent only in part. The stream is then broken, so the port is
// lost: the next call says so at once and sends nothing after the half
// frame.
TEST_F(LibraryTest, ARequestSentOnlyInPartLeavesThePortLost) {
    KivPortClose();
    setenv("KIV_TIMEOUT_MS", "1000", 1);
    open_port();
    kill(router_.pid(), SIGSTOP);
    std::vector<std::uint8_t> big(wire::MAX_DATA, 1);
    std::int32_t status = KIV_STATUS_TIMEOUT;
    int timedOut = 0;
    for (; timedOut < 64 && status == KIV_STATUS_TIMEOUT; ++timedOut) {
        const auto sent = std::chrono::steady_clock::now();
        status =
            KivSyncWriteReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, wire::MAX_DATA, big.data());
        EXPECT_LT(std::chrono::steady_clock::now() - sent, milliseconds(1900))
            << "request " << timedOut << " waited far past its time-out";
    }
    ASSERT_EQ(status, KIV_STATUS_ROUTER_LOST) << "after " << timedOut << " requests";
    ASSERT_GT(timedOut, 1) << "the first request fits in the socket and times out";
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t value = UNTOUCHED;
    EXPECT_EQ(KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &value),
              KIV_STATUS_ROUTER_LOST);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(500)) << "not at once";
    EXPECT_EQ(value, UNTOUCHED);
    kill(router_.pid(), SIGCONT);
    EXPECT_TRUE(testing_support::eventually([&] {
        return plcsim(router_.socket(), {"status"}).out == "ports: 0\nhandles: 0\n";
    })) << "the router saw the connection end";
    EXPECT_EQ(count_of(router_.log(), "after a malformed frame"), 0)
        << "nothing was sent after the half frame: " << router_.log();
    EXPECT_EQ(KivPortClose(), 0);
    open_port();
}

// A router that has stopped reading, and a time-out that is no whole
// number of seconds: each request gives up no sooner than its 1.5 s,
// whether it waited for its answer or for room to be sent in.
TEST_F(LibraryTest, ARequestThatCannotBeSentWaitsItsWholeTimeOut) {
    KivPortClose();
    setenv("KIV_TIMEOUT_MS", "1500", 1);
    open_port();
    kill(router_.pid(), SIGSTOP);
    std::vector<std::uint8_t> big(wire::MAX_DATA, 1);
    std::int32_t status = KIV_STATUS_TIMEOUT;
    int timedOut = 0;
    for (; timedOut < 64 && status == KIV_STATUS_TIMEOUT; ++timedOut) {
        const auto sent = std::chrono::steady_clock::now();
        status =
            KivSyncWriteReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, wire::MAX_DATA, big.data());
        const auto took = std::chrono::steady_clock::now() - sent;
        if (status == KIV_STATUS_TIMEOUT) {
            EXPECT_GE(took, milliseconds(1500)) << "request " << timedOut << " gave up early";
        }
    }
    kill(router_.pid(), SIGCONT);
    EXPECT_EQ(status, KIV_STATUS_ROUTER_LOST)
        << "one was sent only in part, after " << timedOut << " requests";
}

// In a child forked with the parent's port open: the parent's port is not
// its own, and one of its own works. The exit code names the first fault.
[[noreturn]] void use_port_after_fork(KivAddr addr, std::uint32_t parentsHandle) {
    std::uint32_t value = UNTOUCHED;
    KivAddr local{};
    if (KivSyncReadReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, parentsHandle, 4, &value) !=
            KIV_STATUS_NO_PORT ||
        value != UNTOUCHED) {
        _exit(1);
    }
    if (KivGetLocalAddress(&local) != KIV_STATUS_NO_PORT) {
        _exit(2);
    }
    if (KivPortOpen() == 0) {
        _exit(3);
    }
    std::uint32_t handle = 0;
    if (obtain(addr, handle) != 0 ||
        KivSyncReadReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, handle, 4, &value) != 0 || value != 4242) {
        _exit(4);
    }
    _exit(KivPortClose() == 0 ? 0 : 5);
}

TEST_F(LibraryTest, AForkedChildNeverUsesItsParentsPortAndTheParentsServesOn) {
    std::uint32_t value = 4242;
    ASSERT_EQ(KivSyncWriteReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &value), 0);
    // Enough trials to catch a mix-up that shows once in 200, each with the
    // parent calling while its child does.
    for (int trial = 0; trial < 600; ++trial) {
        const pid_t child = fork();
        if (child == 0) {
            use_port_after_fork(addr_, handle_);
        }
        for (int i = 0; i < 3; ++i) {
            value = UNTOUCHED;
            ASSERT_EQ(KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &value), 0)
                << trial;
            ASSERT_EQ(value, 4242U) << trial;
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(exited_with(status, 0)) << "trial " << trial << ": " << status;
    }
}

// Runs in a child process: cycles of handle, read, write, release, each
// answer checked. Values are written as client * 100000 + cycle, so any
// value read is one some client wrote, or the start value 0.
[[noreturn]] void run_cycles(int client, int cycles) {
    const auto fail = [](const char *what, std::int32_t status) {
        std::fprintf(stderr, "%s: %d\n", what, status);
        _exit(1);
    };
    if (KivPortOpen() == 0) {
        fail("KivPortOpen", 0);
    }
    KivAddr addr{};
    if (const std::int32_t s = KivGetLocalAddress(&addr); s != 0) {
        fail("KivGetLocalAddress", s);
    }
    addr.port = 801;
    for (int i = 0; i < cycles; ++i) {
        std::uint32_t handle = 0;
        if (const std::int32_t s = obtain(addr, handle); s != 0 || handle == 0) {
            fail("handle", s);
        }
        std::uint32_t value = UNTOUCHED;
        if (const std::int32_t s =
                KivSyncReadReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, handle, 4, &value);
            s != 0) {
            fail("read", s);
        }
        const std::uint32_t writer = value / 100000;
        if (value != 0 && (writer < 1 || writer > 16 || value % 100000 >= 1000)) {
            fail("read a value nobody wrote", static_cast<std::int32_t>(value));
        }
        std::uint32_t mine =
            static_cast<std::uint32_t>(client) * 100000 + static_cast<std::uint32_t>(i);
        if (const std::int32_t s =
                KivSyncWriteReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, handle, 4, &mine);
            s != 0) {
            fail("write", s);
        }
        if (const std::int32_t s = KivSyncWriteReq(&addr, KIV_GROUP_RELEASE_HANDLE, 0, 4, &handle);
            s != 0) {
            fail("release", s);
        }
    }
    if (const std::int32_t s = KivPortClose(); s != 0) {
        fail("KivPortClose", s);
    }
    _exit(0);
}

TEST(ManyClients, SixteenProcessesOfAThousandCyclesGetEveryAnswerRight) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    // Both variables are set before the forks, so every child inherits them. The parent opens no
    // port in this test and talks to the router only through plcsim.
    setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
    setenv("KIV_TIMEOUT_MS", "60000", 1);  // a loaded machine is slow, not wrong
    std::vector<pid_t> children;
    for (int client = 1; client <= 16; ++client) {
        const pid_t pid = fork();
        if (pid == 0) {
            run_cycles(client, 1000);
        }
        children.push_back(pid);
    }
    // All the clients are collected before the status is asked for, since one still running would
    // rightly hold a port.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client " << pid;
    }
    EXPECT_TRUE(eventually([&] {
        return plcsim(router.socket(), {"status"}).out == "ports: 0\nhandles: 0\n";
    })) << plcsim(router.socket(), {"status"}).out;
}

// Why a port could not be opened, said by the library on standard error
// in one line of its own each time an open fails: the program sees only 0
// and 7001. What to do comes with it, and never is to change a folder of
// someone else's or of the system's.
class LibraryOpenFailure : public SocketCauseTest {
protected:
    void TearDown() override {
        SocketCauseTest::TearDown();
        unsetenv("KIV_ROUTER_SOCKET");
    }
};

TEST_P(LibraryOpenFailure, IsSaidOnceForEachFailedOpenWithWhatToDo) {
    const std::string socket = GetParam().socket(dir_.path());
    setenv("KIV_ROUTER_SOCKET", socket.c_str(), 1);
    const StderrCapture captured;
    EXPECT_EQ(KivPortOpen(), 0);
    const std::string line = captured.text();
    EXPECT_EQ(count_of(line, "\n"), 1) << line;
    EXPECT_TRUE(line.starts_with("KivDll: cannot open a port: ")) << line;
    std::vector<std::string> says = GetParam().says;
    says.insert(says.end(), GetParam().clientSays.begin(), GetParam().clientSays.end());
    for (const std::string &part : says) {
        const std::string expected = filled(part, socket);
        EXPECT_NE(line.find(expected), std::string::npos) << expected << " in: " << line;
    }
    EXPECT_EQ(line.find("chmod") != std::string::npos, GetParam().chmodAdvised) << line;

    KivAddr addr{};
    EXPECT_EQ(KivGetLocalAddress(&addr), KIV_STATUS_NO_PORT);
    EXPECT_EQ(KivPortClose(), KIV_STATUS_NO_PORT);
    EXPECT_EQ(captured.text(), line) << "only an open says why";
    EXPECT_EQ(KivPortOpen(), 0);
    EXPECT_EQ(captured.text(), line + line) << "each failed open says it again";
}

INSTANTIATE_TEST_SUITE_P(Causes, LibraryOpenFailure, ::testing::ValuesIn(socket_causes()),
                         CaseName{});

// A router that was reached but gave no port, played by the test: how it
// answers the port's first frame.
struct OpenRefusal {
    const char *name;
    void (*answer)(HandRouter &router, const wire::Header &open);
    std::string says;  // {socket} stands for the path
};

class LibraryOpenRefused : public ::testing::TestWithParam<OpenRefusal> {
protected:
    void TearDown() override {
        unsetenv("KIV_ROUTER_SOCKET");
        unsetenv("KIV_TIMEOUT_MS");
    }
};

TEST_P(LibraryOpenRefused, SaysWhyInOneLine) {
    HandRouter router;
    setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
    setenv("KIV_TIMEOUT_MS", "200", 1);
    const StderrCapture captured;
    auto played =
        std::async(std::launch::async, [&] { GetParam().answer(router, router.next_frame()); });
    EXPECT_EQ(KivPortOpen(), 0);
    played.get();
    std::string says = GetParam().says;
    says.replace(says.find("{socket}"), 8, router.socket());
    EXPECT_EQ(captured.text(), "KivDll: cannot open a port: " + says + "\n");
    KivAddr addr{};
    EXPECT_EQ(KivGetLocalAddress(&addr), KIV_STATUS_NO_PORT);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LibraryOpenRefused,
    ::testing::Values(
        OpenRefusal{"EveryPortNumberTaken",
                    [](HandRouter &r, const wire::Header &open) {
                        r.answer(open, KIV_STATUS_NO_FREE_PORT, {});
                    },
                    "the router at {socket} has every port number taken (status 7015)"},
        OpenRefusal{"AStatusOfItsOwn",
                    [](HandRouter &r, const wire::Header &open) { r.answer(open, 1808, {}); },
                    "the router at {socket} refused with status 1808"},
        OpenRefusal{"NoPortNumber",
                    [](HandRouter &r, const wire::Header &open) { r.answer(open, KIV_OK, {}); },
                    "the router at {socket} gave an answer that is no port"},
        OpenRefusal{"ClosedUnanswered", [](HandRouter &r, const wire::Header &) { r.hang_up(); },
                    "the router at {socket} closed the connection"},
        OpenRefusal{"NeverAnswered", [](HandRouter &, const wire::Header &) {},
                    "no answer from the router at {socket} within 200 ms"}),
    CaseName{});

TEST(LibraryOpen, ThatSucceedsSaysNothing) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
    // Capturing starts once the router is up, so only what is written during the open and the
    // close counts.
    const StderrCapture captured;
    EXPECT_NE(KivPortOpen(), 0);
    EXPECT_EQ(KivPortClose(), 0);
    unsetenv("KIV_ROUTER_SOCKET");
    EXPECT_EQ(captured.text(), "");
}

}  // namespace
}  // namespace testing_support
