// The built program end to end in a terminal of its own, with the scripted
// KivDll loaded in the library's place.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/case_names.h"
#include "tests/pty_session.h"

namespace testing_support {
namespace {

const std::string RELEASE_LINE =
    "KivSyncWriteReq port=801 group=0xF006 offset=0x0 read=0 write=4 status=0\n";
const std::string CLOSE_LINE = "KivPortClose status=0\n";

// A request that the double holds (KIVDOUBLE_HOLD) until the test lets it
// go, or for ever.
class HeldRequest {
public:
    explicit HeldRequest(std::string path) : path_(std::move(path)) { mkfifo(path_.c_str(), 0600); }
    ~HeldRequest() {
        if (writer_ >= 0) {
            close(writer_);
        }
        unlink(path_.c_str());
    }
    HeldRequest(const HeldRequest &) = delete;
    HeldRequest &operator=(const HeldRequest &) = delete;

    const std::string &path() const { return path_; }

    // The double opens the FIFO as the request comes in; until then it has
    // no reader and opening it to write fails.
    bool wait_until_under_way() {
        const auto deadline = std::chrono::steady_clock::now() + LONG_WAIT;
        while ((writer_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // When the program has gone already, the write finds no reader: that is
    // a failed assertion here, not a SIGPIPE that ends the whole test binary.
    void let_go() {
        ASSERT_GE(writer_, 0) << "the request was never under way";
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
        const char go = 1;
        const ssize_t written = write(writer_, &go, 1);
        const int error = errno;
        const timespec none{};
        sigtimedwait(&pipeSignal, nullptr, &none);  // the SIGPIPE of a write that found no reader
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        close(writer_);
        writer_ = -1;
        ASSERT_EQ(written, 1) << "the held request could not be let go: the program had already "
                                 "gone ("
                              << std::strerror(error) << ")";
    }

private:
    std::string path_;
    int writer_ = -1;
};

// The holder of the request, played here by the test, opens the FIFO and
// goes away before the request is let go.
void let_go_after_the_holder_has_gone() {
    char dir[] = "/tmp/binary_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    {
        HeldRequest held(std::string(dir) + "/held");
        const int holder = open(held.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_TRUE(held.wait_until_under_way());
        close(holder);
        held.let_go();
    }
    rmdir(dir);
}

TEST(HeldRequestFixture, LettingGoOfAProgramThatHasGoneIsAFailureThatSaysSo) {
    EXPECT_FATAL_FAILURE(let_go_after_the_holder_has_gone(), "the program had already gone");
}

// Whether sig is still pending for the process (not yet handled).
bool pending(pid_t pid, int sig) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    const unsigned long long bit = 1ULL << (sig - 1);
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
                return true;
            }
        }
    }
    return false;
}

// Sends sig and waits until the program has taken it: two signals sent
// back to back could otherwise arrive as one.
bool deliver(PtySession &s, int sig) {
    kill(s.pid(), sig);
    return s.wait_until([&] { return !pending(s.pid(), sig); });
}

bool in_key_mode(const termios &t) {
    return (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 &&
           (t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF)) == 0;
}

bool died_by(int status, int sig) {
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

class BinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/binary_test_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        log_ = dir_ + "/calls.log";
    }
    void TearDown() override {
        unlink(log_.c_str());
        rmdir(dir_.c_str());
    }

    Env env(const std::string &value = "7") const {
        return {{"LD_LIBRARY_PATH", KIVDOUBLE_DIR},
                {"KIVDOUBLE_LOG", log_},
                {"KIVDOUBLE_VALUE", value}};
    }
    // The first read of the value is held until the test lets it go.
    Env env_holding_first_read(const HeldRequest &held) const {
        Env e = env();
        e["KIVDOUBLE_HOLD"] = "KivSyncReadReq=" + held.path();
        return e;
    }
    std::string fifo_path() const { return dir_ + "/held"; }
    std::string calls() const { return read_file(log_); }
    int reads() const { return count_of(calls(), "KivSyncReadReq "); }
    bool ended_with_release_and_close() const {
        const std::string tail = RELEASE_LINE + CLOSE_LINE;
        const std::string log = calls();
        return log.size() >= tail.size() &&
               log.compare(log.size() - tail.size(), tail.size(), tail) == 0;
    }

    std::string dir_;
    std::string log_;
};

TEST_F(BinaryTest, ReadsAtOnceAndAgainOnEachEnter) {
    PtySession s(wrapped(MONITOR_PROGRAM), env());
    ASSERT_TRUE(s.wait_for("Value: 7\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    EXPECT_EQ(reads(), 1);
    s.type("\r");
    ASSERT_TRUE(s.wait_for("Value: 7\n", 2));
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
    EXPECT_EQ(s.screen(), "Value: 7\nValue: 7\n") << "no echo, no prompt";
    EXPECT_EQ(reads(), 2);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
}

TEST_F(BinaryTest, KeysTypedAheadAllCount) {
    PtySession s(wrapped(MONITOR_PROGRAM), env());
    s.type("\r\r\rq");  // before the program has even started reading
    EXPECT_TRUE(exited_with(s.wait_exit()));
    EXPECT_EQ(count_of(s.screen(), "Value: 7\n"), 4) << s.screen();
    EXPECT_EQ(reads(), 4);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
    EXPECT_EQ(s.unread_input(), 0);
}

class EndingKey : public BinaryTest, public ::testing::WithParamInterface<Key> {};

TEST_P(EndingKey, EndsWithReleaseAndCloseAndLeavesTheTerminalAsItWas) {
    PtySession s(wrapped(MONITOR_PROGRAM), env());
    ASSERT_TRUE(s.wait_for("Value: 7\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type(GetParam().bytes);

    const int status = s.wait_exit();
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(reads(), 1);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
    EXPECT_TRUE(same_settings(s.settings_at_start(), s.settings()));
    EXPECT_EQ(s.unread_input(), 0) << "the rest of the key was left for the shell";
    EXPECT_EQ(s.screen(), "Value: 7\n");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EndingKey,
    ::testing::Values(Key{"q", "q"}, Key{"Space", " "}, Key{"Esc", "\x1b"}, Key{"CtrlC", "\x03"},
                      Key{"CtrlZ", "\x1a"}, Key{"Up", "\x1b[A"}, Key{"F1", "\x1bOP"},
                      Key{"F5", "\x1b[15~"}, Key{"ShiftF5", "\x1b[15;2~"}, Key{"AltX", "\x1bx"},
                      Key{"EAcute", "\xc3\xa9"}, Key{"Euro", "\xe2\x82\xac"},
                      // A UTF-8 character of each lead byte's class, the ends of each range.
                      Key{"Utf8LowestTwoByteLead", "\xc2\x80"},
                      Key{"Utf8HighestTwoByteLead", "\xdf\xbf"},
                      Key{"Utf8LowestThreeByteLead", "\xe0\xa0\x80"},
                      Key{"Utf8HighestThreeByteLead", "\xef\xbf\xbd"},
                      Key{"Utf8LowestFourByteLead", "\xf0\x9f\x98\x80"},
                      Key{"Utf8HighestFourByteLead", "\xf4\x8f\xbf\xbf"},
                      Key{"LinuxConsoleF1", "\x1b[[A"}, Key{"LinuxConsoleF5", "\x1b[[E"}),
    CaseName{});

// A key whose bytes arrive apart, as over a slow link: the rest comes
// while the program waits for it, and the key is still one key, nothing of
// it left for the shell.
struct KeyInPieces {
    const char *name;
    const char *first;
    const char *rest;
};

class KeyArrivingInPieces : public BinaryTest, public ::testing::WithParamInterface<KeyInPieces> {};

TEST_P(KeyArrivingInPieces, IsOneKey) {
    PtySession s(testing_support::wrapped(MONITOR_PROGRAM), env());
    ASSERT_TRUE(s.wait_for("Value: 7\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type(GetParam().first);
    ASSERT_TRUE(s.wait_for_rest_of_key_wait()) << "the program did not wait for the rest";
    s.type(GetParam().rest);

    const int status = s.wait_exit();
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(s.unread_input(), 0) << "the rest of the key was left for the shell";
    EXPECT_EQ(s.screen(), "Value: 7\n");
    EXPECT_TRUE(same_settings(s.settings_at_start(), s.settings()));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyArrivingInPieces,
    ::testing::Values(KeyInPieces{"UpAfterItsEsc", "\x1b", "[A"},
                      KeyInPieces{"UpAfterItsBracket", "\x1b[", "A"},
                      KeyInPieces{"F5BeforeItsFinalByte", "\x1b[15", "~"},
                      KeyInPieces{"F1AfterItsO", "\x1bO", "P"},
                      KeyInPieces{"LinuxConsoleF1AfterItsBrackets", "\x1b[[", "A"},
                      KeyInPieces{"EuroAfterItsLeadByte", "\xe2", "\x82\xac"},
                      KeyInPieces{"FourByteCharacterInTheMiddle", "\xf0\x9f", "\x98\x80"}),
    CaseName{});

// Typed while the first read is under way, Enter and then the key: the
// terminal echoes nothing and acts on neither (no erase, no flow control,
// no signal), and both count, in order, once the read is answered.
class KeyTypedDuringARequest : public BinaryTest, public ::testing::WithParamInterface<Key> {};

TEST_P(KeyTypedDuringARequest, WaitsUnechoedAndCountsInOrder) {
    HeldRequest held(fifo_path());
    PtySession s(wrapped(MONITOR_PROGRAM), env_holding_first_read(held));
    ASSERT_TRUE(held.wait_until_under_way());
    EXPECT_TRUE(in_key_mode(s.settings())) << "the terminal is cooked while a request runs";
    const std::string typed = std::string("\r") + GetParam().bytes;
    s.type(typed);
    ASSERT_TRUE(s.wait_until([&] { return s.unread_input() == static_cast<int>(typed.size()); }));
    held.let_go();

    const int status = s.wait_exit();
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(s.screen(), "Value: 7\nValue: 7\n");
    EXPECT_EQ(reads(), 2);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
    EXPECT_EQ(s.unread_input(), 0);
    EXPECT_TRUE(same_settings(s.settings_at_start(), s.settings()));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTypedDuringARequest,
                         ::testing::Values(Key{"Backspace", "\x7f"}, Key{"CtrlU", "\x15"},
                                           Key{"CtrlW", "\x17"}, Key{"CtrlS", "\x13"},
                                           Key{"CtrlBackslash", "\x1c"}, Key{"CtrlZ", "\x1a"},
                                           Key{"CtrlV", "\x16"}, Key{"Up", "\x1b[A"}),
                         CaseName{});

// TERM, HUP and INT from outside end the watch the way a key does.
class EndSignal : public BinaryTest, public ::testing::WithParamInterface<int> {};

TEST_P(EndSignal, WhileItWaitsEndsTheWatchWithReleaseAndClose) {
    PtySession s(wrapped(MONITOR_PROGRAM), env());
    ASSERT_TRUE(s.wait_for("Value: 7\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    kill(s.pid(), GetParam());

    const int status = s.wait_exit();
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(reads(), 1);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
    EXPECT_TRUE(same_settings(s.settings_at_start(), s.settings()));
    EXPECT_EQ(s.screen(), "Value: 7\n");
}

TEST_P(EndSignal, DuringARequestLetsItFinishFirst) {
    HeldRequest held(fifo_path());
    PtySession s(wrapped(MONITOR_PROGRAM), env_holding_first_read(held));
    ASSERT_TRUE(held.wait_until_under_way());
    ASSERT_TRUE(deliver(s, GetParam()));
    s.type("\r");  // too late: the watch is ending
    // Only once the terminal has taken the key in (the kernel does that
    // after the write returns) is it typed while the terminal is the watch's.
    ASSERT_TRUE(s.wait_until([&] { return s.unread_input() == 1; }));
    held.let_go();

    const int status = s.wait_exit();
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(s.screen(), "Value: 7\n");
    EXPECT_EQ(reads(), 1);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
    EXPECT_TRUE(same_settings(s.settings_at_start(), s.settings()));
}

TEST_P(EndSignal, SecondOneEndsARequestThatNeverReturns) {
    HeldRequest held(fifo_path());
    PtySession s(wrapped(MONITOR_PROGRAM), env_holding_first_read(held));
    ASSERT_TRUE(held.wait_until_under_way());
    ASSERT_TRUE(deliver(s, GetParam()));
    kill(s.pid(), GetParam());

    const int status = s.wait_exit();
    EXPECT_TRUE(died_by(status, GetParam())) << "wait status " << status;
    EXPECT_TRUE(same_settings(s.settings_at_start(), s.settings()));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// Any other signal that ends the process: the terminal first.
class FatalSignal : public BinaryTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        BinaryTest::SetUp();
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);  // QUIT and ABRT would leave one
    }
};

TEST_P(FatalSignal, GivesTheTerminalBackThenDiesByIt) {
    PtySession s(wrapped(MONITOR_PROGRAM), env());
    ASSERT_TRUE(s.wait_for("Value: 7\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    kill(s.pid(), GetParam());

    const int status = s.wait_exit();
    EXPECT_TRUE(died_by(status, GetParam())) << "wait status " << status;
    EXPECT_TRUE(same_settings(s.settings_at_start(), s.settings()));
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal,
                         ::testing::Values(SIGQUIT, SIGABRT, SIGUSR1, SIGALRM, SIGPIPE),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(BinaryTest, StoppedGivesTheTerminalBackAndContinuedTakesItAgainEveryTime) {
    Start job;
    job.asForegroundJob = true;
    PtySession s(testing_support::wrapped(MONITOR_PROGRAM), env(), job);
    ASSERT_TRUE(s.wait_for("Value: 7\n"));
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(s.wait_for_key_wait()) << "round " << round;
        kill(s.pid(), SIGTSTP);
        ASSERT_EQ(s.wait_stop(), SIGTSTP) << "round " << round;
        EXPECT_TRUE(same_settings(s.settings_at_start(), s.settings()))
            << "round " << round << ": stopped in key mode";

        kill(s.pid(), SIGCONT);
        ASSERT_TRUE(s.wait_until([&] { return in_key_mode(s.settings()); })) << "round " << round;
        s.type("\r");
        ASSERT_TRUE(s.wait_for("Value: 7\n", round + 1)) << "round " << round;
    }
    s.type("q");
    const int status = s.wait_exit();
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(s.screen(), "Value: 7\nValue: 7\nValue: 7\n") << "nothing echoed";
    EXPECT_EQ(reads(), 3);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
    EXPECT_TRUE(same_settings(s.settings_at_start(), s.settings()));
}

// bg: the shell has the terminal, and the program goes on without taking
// key mode from the background; fg gives it key mode again.
TEST_F(BinaryTest, ContinuedInTheBackgroundLeavesTheTerminalToTheShellUntilBroughtBack) {
    Start job;
    job.asForegroundJob = true;
    PtySession s(wrapped(MONITOR_PROGRAM), env(), job);
    ASSERT_TRUE(s.wait_for("Value: 7\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    kill(s.pid(), SIGTSTP);
    ASSERT_EQ(s.wait_stop(), SIGTSTP);
    s.put_in_background();
    ASSERT_TRUE(s.wait_until([&] { return s.foreground_group() != s.pid(); }));

    kill(s.pid(), SIGCONT);
    ASSERT_TRUE(s.wait_continued());
    EXPECT_TRUE(s.wait_for_key_wait()) << "it does not go on waiting for a key";
    EXPECT_TRUE(same_settings(s.settings_at_start(), s.settings()))
        << "key mode taken from the background";

    s.put_in_foreground();
    ASSERT_TRUE(s.wait_until([&] { return s.foreground_group() == s.pid(); }));
    kill(s.pid(), SIGCONT);
    ASSERT_TRUE(s.wait_until([&] { return in_key_mode(s.settings()); }));
    s.type("\r");
    ASSERT_TRUE(s.wait_for("Value: 7\n", 2));
    s.type("q");
    const int status = s.wait_exit();
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(reads(), 2);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
    EXPECT_TRUE(same_settings(s.settings_at_start(), s.settings()));
}

TEST_F(BinaryTest, ASignalIgnoredAtTheStartStaysIgnored) {
    Start nohup;
    nohup.ignoredSignals = {SIGHUP};
    PtySession s(wrapped(MONITOR_PROGRAM), env(), nohup);
    ASSERT_TRUE(s.wait_for("Value: 7\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    ASSERT_TRUE(deliver(s, SIGHUP));
    s.type("\r");
    ASSERT_TRUE(s.wait_for("Value: 7\n", 2)) << "the watch went on";
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
    EXPECT_EQ(reads(), 2);
}

TEST_F(BinaryTest, StdinFromDevNullStillReadsKeysFromTheTerminal) {
    Start start;
    start.stdinFromDevNull = true;
    PtySession s(wrapped(MONITOR_PROGRAM), env(), start);
    ASSERT_TRUE(s.wait_for("Value: 7\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("\r");
    ASSERT_TRUE(s.wait_for("Value: 7\n", 2));
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
    EXPECT_EQ(reads(), 2);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
}

// In the background with SIGTTIN ignored, reading the terminal fails with
// EIO: the watch ends, and the terminal is given back even from there.
TEST_F(BinaryTest, FailedKeyReadWithTheTerminalStillThereGivesItBack) {
    Start job;
    job.asForegroundJob = true;
    job.ignoredSignals = {SIGTTIN};
    PtySession s(wrapped(MONITOR_PROGRAM), env(), job);
    ASSERT_TRUE(s.wait_for("Value: 7\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    s.put_in_background();
    ASSERT_TRUE(s.wait_until([&] { return s.foreground_group() != s.pid(); }));
    s.type("\r");  // wakes the key wait, whose read then fails

    const int status = s.wait_exit();
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(reads(), 1);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
    EXPECT_TRUE(same_settings(s.settings_at_start(), s.settings()));
}

TEST_F(BinaryTest, AboveTenIsShownThenResetAndReadBackAsZero) {
    PtySession s(wrapped(MONITOR_PROGRAM), env("4294967295"));
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("\r");
    ASSERT_TRUE(s.wait_for("Value: 0\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
    EXPECT_EQ(s.screen(), "Value: 4294967295\nValue: 0\n");
}

TEST_F(BinaryTest, WithoutATerminalEndsAfterTheFirstRead) {
    std::string out;
    const int status = run_without_terminal(wrapped(MONITOR_PROGRAM), env(), out);
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(out, "Value: 7\n");
    EXPECT_EQ(reads(), 1);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
}

TEST_F(BinaryTest, ErrorLinesReachTheTerminalInOrder) {
    Env e = env("12");
    e["KIVDOUBLE_FAIL"] = "KivSyncWriteReq=1812,KivPortClose=-3";
    std::string out;
    const int status = run_without_terminal(wrapped(MONITOR_PROGRAM), e, out);
    EXPECT_TRUE(exited_with(status));
    // The reset fails; the release then succeeds and the close fails.
    EXPECT_EQ(out, "Value: 12\nError: KivSyncWriteReq: 1812\nError: KivPortClose: -3\n");
}

}  // namespace
}  // namespace testing_support
