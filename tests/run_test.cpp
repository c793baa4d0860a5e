// The run in-process, against the scripted KivDll and scripted keys.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivdll/requests.h"
#include "kivdouble/kivdouble.h"
#include "monitor/run.h"
#include "tests/scripted_keys.h"

namespace {

using kivdouble::Call;
using kivdouble::Failure;

// Carriage return, the key these tests use to ask for one more read. Line feed (10) is a different
// key to the run and is among the ending keys further down.
constexpr int ENTER = 13;

// The status starts at -1 so that an Output which never received the run's result cannot pass a
// check for 0.
struct Output {
    int status = -1;
    std::string out;  // standard output alone
    std::string err;  // standard error alone
};

// Copies the file's bytes through the stream buffer unchanged. A path that cannot be opened gives
// an empty string, just as an empty file does.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs monitor::run() with fd 1 and fd 2 sent to files: to one shared file
// when shared is set (returned in out), as on a console, else to one each.
Output run_monitor(bool shared = false) {
    // mkstemp() writes the chosen name over the X's, so both paths must be writable arrays. They
    // are used again below to read and unlink the files.
    char outPath[] = "/tmp/run_test_out_XXXXXX";
    char errPath[] = "/tmp/run_test_err_XXXXXX";
    const int outFd = mkstemp(outPath);
    // A dup() shares the file offset with outFd, so writes through fd 1 and fd 2 follow one
    // another. Opening the same path twice would give two offsets, and the lines would overwrite
    // each other.
    const int errFd = shared ? dup(outFd) : mkstemp(errPath);
    // Text still buffered from before the run must leave now, or it would be flushed into the
    // capture file and counted as the run's output.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    dup2(outFd, 1);
    dup2(errFd, 2);

    Output result;
    result.status = monitor::run();

    // This must come before fd 1 is restored: whatever is still in stdio's buffer would otherwise
    // go to the real standard output and be missing from the result.
    std::fflush(stdout);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    close(outFd);
    close(errFd);
    result.out = slurp(outPath);
    unlink(outPath);
    // With a shared file, errPath was never given to mkstemp() and names no file, so err stays
    // empty and the caller reads both streams from out.
    if (!shared) {
        result.err = slurp(errPath);
        unlink(errPath);
    }
    return result;
}

// The bytes stand in the host's own order, as they do in a buffer the run passes to the library:
// 50 gives 32 00 00 00 in hex on a little-endian machine.
std::vector<std::uint8_t> bytes_of(std::uint32_t v) {
    std::vector<std::uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

std::vector<std::string> ops(const std::vector<Call> &calls) {
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (const auto &c : calls) {
        names.push_back(c.op);
    }
    return names;
}

// The double's state outlives a test, so SetUp() clears it first. A test then sets the PLC value,
// the failures and the keys, and only after that calls run_monitor(), which runs the monitor to
// its end. The checks read what the double and the scripted keys recorded.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override { kivdouble::reset(); }

    static kivdouble::State &plc() { return kivdouble::state(); }

    // Queues one outcome for the named call. Outcomes are taken in call order, so a status of 0
    // can be queued to let an earlier call through. The status is what the double returns, and
    // readBack is what it leaves in the caller's buffer although the call failed.
    static void fail_next(const std::string &op, std::int32_t status,
                          std::vector<std::uint8_t> readBack = {}) {
        plc().failures[op].push_back(Failure{status, std::move(readBack)});
    }
};

// There are two reads, one before the first key and one after Enter, and then q ends the run.
// Since 7 is not above the limit of 10 no reset is written, and the one KivSyncWriteReq is the
// release of the handle.
TEST_F(RunTest, OneEnterMakesExactlyTheseCalls) {
    plc().value = 7;
    scripted_keys::set({ENTER, 'q'});

    const Output o = run_monitor();

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Value: 7\nValue: 7\n");
    EXPECT_EQ(o.err, "");
    const auto &calls = plc().calls;
    // An ASSERT, because the fixed indexes below would run past the end of a shorter record.
    ASSERT_EQ(ops(calls),
              (std::vector<std::string>{"KivPortOpen", "KivGetLocalAddress", "KivSyncReadWriteReq",
                                        "KivSyncReadReq", "KivSyncReadReq", "KivSyncWriteReq",
                                        "KivPortClose"}));

    const Call &handle = calls[2];
    EXPECT_EQ(handle.group, 0xF003U);
    EXPECT_EQ(handle.offset, 0U);
    EXPECT_EQ(handle.readLength, 4U);
    EXPECT_EQ(handle.writeLength, 12U);
    const char name[] = "MAIN.PLCVar";  // with its zero byte: 12
    EXPECT_EQ(handle.written, std::vector<std::uint8_t>(name, name + sizeof name));

    // A value is addressed by its handle in the offset. The release below differs: its offset is 0
    // and the handle travels as the written bytes.
    for (int i : {3, 4}) {
        EXPECT_EQ(calls[i].group, 0xF005U);
        EXPECT_EQ(calls[i].offset, kivdouble::ISSUED_HANDLE);
        EXPECT_EQ(calls[i].readLength, 4U);
    }
    const Call &release = calls[5];
    EXPECT_EQ(release.group, 0xF006U);
    EXPECT_EQ(release.offset, 0U);
    EXPECT_EQ(release.written, bytes_of(kivdouble::ISSUED_HANDLE));

    for (int i = 2; i <= 5; ++i) {
        EXPECT_EQ(calls[i].addr.port, 801) << calls[i].op;
        EXPECT_EQ(0, std::memcmp(calls[i].addr.netId, kivdouble::NET_ID.data(), 6));
    }
    EXPECT_FALSE(plc().handleHeld);
    EXPECT_FALSE(plc().portOpen);
    // Both counters tell how many library calls had been made at that moment: 0 when the console
    // is taken, and all 7, the close included, when it is given back.
    EXPECT_EQ(scripted_keys::calls_when_console_taken(), 0) << "the console is the watch's first";
    EXPECT_EQ(scripted_keys::calls_when_console_given_back(), static_cast<long>(calls.size()))
        << "and given back only after the port is closed";
}

// The run goes on after the failed lookup, with the port set and the net id still zero. With q as
// the only key there is one read, so the six calls are open, address, handle, read, release and
// close; indexes 2 to 4 are the requests that carry an address.
TEST_F(RunTest, FailedLocalAddressStillAimsAtPort801OfAZeroAddress) {
    fail_next("KivGetLocalAddress", -5);
    scripted_keys::set({'q'});

    const Output o = run_monitor();

    EXPECT_EQ(o.status, 0);
    // The double refuses node 0 as an unknown target.
    EXPECT_EQ(o.err,
              "Error: KivGetLocalAddress: -5\n"
              "Error: KivSyncReadWriteReq: 102\n"
              "Error: KivSyncReadReq: 102\n"
              "Error: KivSyncWriteReq: 102\n");
    EXPECT_EQ(o.out, "");
    const auto &calls = plc().calls;
    ASSERT_EQ(calls.size(), 6U);
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(calls[i].addr.port, 801) << calls[i].op;
        EXPECT_EQ(std::vector<std::uint8_t>(calls[i].addr.netId, calls[i].addr.netId + 6),
                  std::vector<std::uint8_t>(6, 0));
    }
}

// The expected text is spelled out by hand instead of being formatted from value, so a value
// printed as signed would show up as a mismatch.
struct ResetCase {
    std::uint32_t value;
    const char *shown;
    bool reset;
};

// GoogleTest finds this by argument-dependent lookup and prints the value in its messages in place
// of the struct's raw bytes.
void PrintTo(const ResetCase &c, std::ostream *os) { *os << c.value; }

class ResetAboveLimit : public RunTest, public ::testing::WithParamInterface<ResetCase> {};

// With 11 the first read shows 11, one write puts 0 into the PLC and the second read shows 0. With
// 10 both reads show 10 and nothing is written.
TEST_P(ResetAboveLimit, ShowsTheValueAndResetsOnlyAboveTen) {
    const ResetCase c = GetParam();
    plc().value = c.value;
    scripted_keys::set({ENTER, 'q'});

    const Output o = run_monitor();

    const std::string first = std::string("Value: ") + c.shown + "\n";
    const std::string second = c.reset ? "Value: 0\n" : first;
    EXPECT_EQ(o.out, first + second);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(plc().value, c.reset ? 0U : c.value);

    int writes = 0;
    for (const Call &call : plc().calls) {
        // The release also goes through KivSyncWriteReq, in group 0xF006, so the group has to be
        // checked or it would be counted as a reset.
        if (call.op == "KivSyncWriteReq" && call.group == 0xF005) {
            ++writes;
            EXPECT_EQ(call.offset, kivdouble::ISSUED_HANDLE);
            EXPECT_EQ(call.written, bytes_of(0));
        }
    }
    EXPECT_EQ(writes, c.reset ? 1 : 0);
}

// 10 and 11 stand on either side of the limit. 0x80000000 and 4294967295 would be negative as
// signed 32-bit numbers, and a signed comparison would leave them without a reset.
INSTANTIATE_TEST_SUITE_P(Values, ResetAboveLimit,
                         ::testing::Values(ResetCase{0, "0", false}, ResetCase{10, "10", false},
                                           ResetCase{11, "11", true},
                                           ResetCase{0x80000000U, "2147483648", true},
                                           ResetCase{4294967295U, "4294967295", true}));

// The first read fails but leaves 50 in the buffer, so no value is shown, yet 50 is above 10 and 0
// is written. The second read then shows 0; without that write it would show 3.
TEST_F(RunTest, FailedReadShowsNoValueAndTestsTheBufferAsLeft) {
    plc().value = 3;
    fail_next("KivSyncReadReq", 1861, bytes_of(50));  // a library that scribbles on failure
    scripted_keys::set({ENTER, 'q'});

    const Output o = run_monitor();

    EXPECT_EQ(o.out, "Value: 0\n");
    EXPECT_EQ(o.err, "Error: KivSyncReadReq: 1861\n");
    EXPECT_EQ(plc().value, 0U) << "50 was left in nData, so 0 must have been written";
}

// The first reset fails, so the PLC keeps 12. The second read fails and sets off no reset, which
// is why the third read shows 12 again before the second reset error appears.
TEST_F(RunTest, LinesKeepTheirOrderOnASharedConsole) {
    plc().value = 12;
    fail_next("KivSyncWriteReq", 7);                // the first reset
    // 2147483648 does not fit an int, so the lowest int is written as a subtraction.
    fail_next("KivSyncWriteReq", -2147483647 - 1);  // the second reset
    fail_next("KivSyncReadReq", 0);                 // the first read is answered
    fail_next("KivSyncReadReq", -9);                // the second is not
    fail_next("KivPortClose", 2147483647);
    scripted_keys::set({ENTER, ENTER, 'x'});

    const Output o = run_monitor(/*shared=*/true);

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out,
              "Value: 12\n"
              "Error: KivSyncWriteReq: 7\n"
              "Error: KivSyncReadReq: -9\n"
              "Value: 12\n"
              "Error: KivSyncWriteReq: -2147483648\n"
              "Error: KivPortClose: 2147483647\n");
}

TEST_F(RunTest, EachValueIsOnTheScreenBeforeTheKeyWait) {
    plc().value = 6;
    scripted_keys::set({ENTER, 'q'});

    run_monitor();

    // The line is 9 bytes long, so the first key wait must find 9 bytes written and the second 18.
    const long line = static_cast<long>(std::strlen("Value: 6\n"));
    EXPECT_EQ(scripted_keys::written_at_each_read(), (std::vector<long>{line, 2 * line}));
}

TEST(Report, FlushesStandardOutputBeforeTheErrorLine) {
    char path[] = "/tmp/run_test_report_XXXXXX";
    const int fd = mkstemp(path);
    std::fflush(stdout);
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    dup2(fd, 1);
    dup2(fd, 2);
    // This line is left for report() to flush. If the error went out first, the file would hold
    // the two lines the other way round.
    std::fputs("pending\n", stdout);
    kivdll::report("Error: KivPortClose: ", -42);
    // A status of 0 must print nothing, which is why the expected text has one error line and not
    // two.
    kivdll::report("Error: KivPortClose: ", 0);
    std::fflush(stdout);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    close(fd);
    EXPECT_EQ(slurp(path), "pending\nError: KivPortClose: -42\n");
    unlink(path);
}

// For KivPortOpen the 0 is the returned port, not a success code. Both key waits still happen, and
// the single KivSyncWriteReq error comes from the release, as no reset is tried.
TEST_F(RunTest, EveryCallFailingStillRunsEveryStep) {
    fail_next("KivPortOpen", 0);  // no port: the double then refuses every call
    scripted_keys::set({ENTER, 'q'});

    const Output o = run_monitor();

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "Error: KivGetLocalAddress: 101\n"
              "Error: KivSyncReadWriteReq: 101\n"
              "Error: KivSyncReadReq: 101\n"
              "Error: KivSyncReadReq: 101\n"
              "Error: KivSyncWriteReq: 101\n"
              "Error: KivPortClose: 101\n");
    EXPECT_EQ(scripted_keys::reads(), 2);
}

// The refused lookup leaves the handle at 0, and the run still uses it: both reads have offset 0
// and the release writes four zero bytes. The double answers each with 103, while the port itself
// closes normally.
TEST_F(RunTest, RefusedNameStillCyclesAndReleasesWithTheStartHandle) {
    plc().value = 4;
    fail_next("KivSyncReadWriteReq", 1808);
    scripted_keys::set({ENTER, 'q'});

    const Output o = run_monitor();

    EXPECT_EQ(o.err,
              "Error: KivSyncReadWriteReq: 1808\n"
              "Error: KivSyncReadReq: 103\n"
              "Error: KivSyncReadReq: 103\n"
              "Error: KivSyncWriteReq: 103\n");
    const auto &calls = plc().calls;
    ASSERT_EQ(calls.size(), 7U);
    EXPECT_EQ(calls[3].offset, 0U);
    EXPECT_EQ(calls[4].offset, 0U);
    EXPECT_EQ(calls[5].written, bytes_of(0));
    EXPECT_EQ(calls[6].op, "KivPortClose");
    EXPECT_EQ(calls[6].status, 0);
}

class EndingKey : public RunTest, public ::testing::WithParamInterface<int> {};

// Two Enters give the second and third read, and the key under test ends the run there. The Enter
// queued after it must stay unread, so the count of key reads is 3 and not 4.
TEST_P(EndingKey, EndsAfterTheCurrentReadWithReleaseAndClose) {
    plc().value = 5;
    scripted_keys::set({ENTER, ENTER, GetParam(), ENTER});

    const Output o = run_monitor();

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Value: 5\nValue: 5\nValue: 5\n");
    EXPECT_EQ(scripted_keys::reads(), 3);
    const auto &calls = plc().calls;
    // Guards the size() - 2 below, which would wrap round to a huge index on a shorter record.
    ASSERT_GE(calls.size(), 2U);
    EXPECT_EQ(calls[calls.size() - 2].group, 0xF006U);
    EXPECT_EQ(calls.back().op, "KivPortClose");
    EXPECT_FALSE(plc().handleHeld);
}

// q, Space, Esc, Ctrl+C, LF, the lead codes of extended keys, no console.
INSTANTIATE_TEST_SUITE_P(Keys, EndingKey, ::testing::Values('q', ' ', 27, 3, 10, 0, 0xE0, -1));

}  // namespace
