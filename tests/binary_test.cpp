// The built program end to end in a terminal of its own, with the scripted
// KivDll loaded in the library's place.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/pty_session.h"

namespace {

using testing_support::count_of;
using testing_support::Env;
using testing_support::exited_with;
using testing_support::Key;
using testing_support::PtySession;
using testing_support::read_file;

const std::string RELEASE_LINE =
    "KivSyncWriteReq port=801 group=0xF006 offset=0x0 read=0 write=4 status=0\n";
const std::string CLOSE_LINE = "KivPortClose status=0\n";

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
    PtySession s(testing_support::wrapped(MONITOR_PROGRAM), env());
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
    PtySession s(testing_support::wrapped(MONITOR_PROGRAM), env());
    s.type("\r\r\rq");  // before the program has even started reading
    EXPECT_TRUE(exited_with(s.wait_exit()));
    EXPECT_EQ(count_of(s.screen(), "Value: 7\n"), 4) << s.screen();
    EXPECT_EQ(reads(), 4);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
    EXPECT_EQ(s.unread_input(), 0);
}

class EndingKey : public BinaryTest, public ::testing::WithParamInterface<Key> {};

TEST_P(EndingKey, EndsWithReleaseAndCloseAndLeavesTheTerminalAsItWas) {
    PtySession s(testing_support::wrapped(MONITOR_PROGRAM), env());
    ASSERT_TRUE(s.wait_for("Value: 7\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type(GetParam().bytes);

    const int status = s.wait_exit();
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(reads(), 1);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
    EXPECT_TRUE(testing_support::same_settings(s.settings_at_start(), s.settings()));
    EXPECT_EQ(s.unread_input(), 0) << "the rest of the key was left for the shell";
    EXPECT_EQ(s.screen(), "Value: 7\n");
}

INSTANTIATE_TEST_SUITE_P(Keys, EndingKey,
                         ::testing::Values(Key{"q", "q"}, Key{"Space", " "}, Key{"Esc", "\x1b"},
                                           Key{"CtrlC", "\x03"}, Key{"CtrlZ", "\x1a"},
                                           Key{"Up", "\x1b[A"}, Key{"F1", "\x1bOP"},
                                           Key{"F5", "\x1b[15~"}, Key{"ShiftF5", "\x1b[15;2~"},
                                           Key{"AltX", "\x1bx"}, Key{"EAcute", "\xc3\xa9"},
                                           Key{"Euro", "\xe2\x82\xac"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BinaryTest, AboveTenIsShownThenResetAndReadBackAsZero) {
    PtySession s(testing_support::wrapped(MONITOR_PROGRAM), env("4294967295"));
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
    const int status = testing_support::run_without_terminal(
        testing_support::wrapped(MONITOR_PROGRAM), env(), out);
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(out, "Value: 7\n");
    EXPECT_EQ(reads(), 1);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
}

TEST_F(BinaryTest, ErrorLinesReachTheTerminalInOrder) {
    Env e = env("12");
    e["KIVDOUBLE_FAIL"] = "KivSyncWriteReq=1812,KivPortClose=-3";
    std::string out;
    const int status =
        testing_support::run_without_terminal(testing_support::wrapped(MONITOR_PROGRAM), e, out);
    EXPECT_TRUE(exited_with(status));
    // The reset fails; the release then succeeds and the close fails.
    EXPECT_EQ(out, "Value: 12\nError: KivSyncWriteReq: 1812\nError: KivPortClose: -3\n");
}

}  // namespace
