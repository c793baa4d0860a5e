// The simulated router as its clients meet it: raw socket clients sending
// what no library would, clients dying, the socket's owner-only folder,
// its stop on a signal, and the commands that steer it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivdll/kivdll.h"
#include "plcsim/serve/serve.h"
#include "tests/case_names.h"
#include "tests/library_port.h"
#include "tests/raw_client.h"
#include "tests/router_process.h"
#include "tests/unix_socket.h"
#include "wire/frame.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace testing_support {
namespace {

// Drives a running router from the outside: raw socket clients send it frames, the plcsim commands
// steer and question it, and its log, socket file and exit status are checked. Tests on this
// fixture have a router to themselves, so the port and handle totals they compare start from zero;
// the remaining tests start plcsim with the signal, option or path under test. Answers on a
// connection are read in the order of its requests, so a status() call on a client belongs to its
// oldest unanswered frame, and the sends and reads must stay paired.
class RouterTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to talk to
    // a router that never came up.
    void SetUp() override { ASSERT_TRUE(router_.ready()); }
    // The command's own connection adds nothing to the totals: with no other client the output is
    // "ports: 0\nhandles: 0\n". Its exit status is dropped, so a failed command shows up as a text
    // that does not match.
    std::string status() const { return plcsim(router_.socket(), {"status"}).out; }

    // A client of the router's own kind opens a port and uses a handle.
    static void expect_serving(RawClient &c) {
        // Leaves one port and one handle open on c until its connection ends. The totals in the
        // tests rely on this: two clients served this way give "ports: 2\nhandles: 2\n".
        c.send(frame(wire::Kind::OPEN_PORT, 1));
        EXPECT_EQ(c.status(), 0);
        // Group 0xF003 turns the zero-ended name into a handle of 4 bytes, hence the read length
        // of 4. Group 0xF005 then reads through that handle and 0xF006 releases it.
        c.send(request(0xF003, 0, 4, {'M', 'A', 'I', 'N', '.', 'P', 'L', 'C', 'V', 'a', 'r', 0}));
        EXPECT_EQ(c.status(), 0);
    }

    // Outlives the clients a test body declares, since those locals are gone before the fixture is
    // destroyed.
    RouterProcess router_;
};

// One input to which the router's only reaction may be to close the connection.
struct Malformed {
    const char *name;
    Bytes bytes;
    // Whole only once the client ends: a frame cut short, or half a header.
    bool cutShort = false;
};

// The frame has no payload, so its length in bytes 8 to 11 starts as zero. Setting the lowest and
// the highest byte gives 0xFF0000FF, whose top bit is set, so the length would turn negative if it
// were ever held in a signed 32-bit number.
Bytes oversized_header() {
    Bytes h = frame(wire::Kind::REQUEST, 1);
    h[8] = 0xFF;  // length 0xFF000000 + ...: far beyond the maximum
    h[11] = 0xFF;
    return h;
}

// RouterTest is a plain fixture, so the parameter has to come from WithParamInterface rather than
// TestWithParam.
class MalformedFrame : public RouterTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedFrame, ClosesThatClientOnlyAndTheRouterServesOn) {
    // Connected, with a port and a handle, before the bad frame arrives, so a router that drops
    // its other clients along with the offender is caught.
    RawClient before(router_.socket());
    expect_serving(before);
    {
        RawClient bad(router_.socket());
        bad.send(GetParam().bytes);
        // Without the end of sending, a frame cut short looks like one whose rest is still on its
        // way, and the router would rightly keep waiting for it.
        if (GetParam().cutShort) {
            bad.end_sending();
        }
        EXPECT_TRUE(bad.closed_unanswered()) << "nothing is answered to a malformed frame";
    }
    before.send(frame(wire::Kind::LOCAL_ADDRESS, 2));
    EXPECT_EQ(before.status(), 0) << "a client connected before is still served";
    RawClient after(router_.socket());
    expect_serving(after);
    // One port and one handle each for before and after. The bad client adds nothing, not even
    // where its frame was an OPEN_PORT.
    EXPECT_EQ(status(), "ports: 2\nhandles: 2\n");
}

// The rows go wrong at different depths: the magic, the length, the kind, then the payload that
// the kind calls for. Numbers in the payloads are little-endian, so {12, 0, 0, 0, 'M', 'A', 'I',
// 'N'} announces a name of 12 bytes and brings only 4.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MalformedFrame,
    ::testing::Values(
        Malformed{"Garbage",
                  {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n',
                   '\r', '\n'}},
        Malformed{"ZeroBytes", Bytes(64, 0)},
        Malformed{"OnlyItsMagicWrong",
                  [] {
                      Bytes f = frame(wire::Kind::OPEN_PORT, 1);
                      // Flips one bit of the second byte and leaves the rest of a valid frame
                      // alone, so nothing but the check of the magic can refuse it.
                      f[1] ^= 0x01U;
                      return f;
                  }()},
        Malformed{"Truncated", prefix(request(0xF005, 1, 4, {}), 20), true},
        Malformed{"HalfAHeader", prefix(frame(wire::Kind::OPEN_PORT, 1), 6), true},
        // Only the header is sent: the router must refuse it without the payload.
        Malformed{"OversizedLength", oversized_header()},
        Malformed{"JustOverTheMaximum",
                  with_length(frame(wire::Kind::REQUEST, 1), wire::MAX_PAYLOAD + 1)},
        Malformed{"UnknownCommand", frame(static_cast<wire::Kind>(99), 1)},
        Malformed{"RequestBodyTooShort", frame(wire::Kind::REQUEST, 1, Bytes(10, 0))},
        Malformed{"ReadLengthBeyondTheMaximum",
                  [] {
                      Bytes body;
                      wire::Writer w(body);
                      // The body is laid out correctly and only the read length is one too high,
                      // so the refusal has to come from the value of that field and not from the
                      // size of the payload.
                      wire::encode_request(w, {NODE, 801, 0xF005, 1, wire::MAX_DATA + 1, {}});
                      return frame(wire::Kind::REQUEST, 1, body);
                  }()},
        Malformed{"OpenWithAPayload", frame(wire::Kind::OPEN_PORT, 1, {1, 2, 3})},
        // Each control message's payload one byte short of, or one over, its layout.
        Malformed{"LocalAddressWithAPayload", frame(wire::Kind::LOCAL_ADDRESS, 1, {0})},
        Malformed{"SymbolListWithAPayload", frame(wire::Kind::SYMBOL_LIST, 1, {0})},
        Malformed{"RouterStatusWithAPayload", frame(wire::Kind::ROUTER_STATUS, 1, {0})},
        Malformed{"PendingFaultsWithAPayload", frame(wire::Kind::PENDING_FAULTS, 1, {0})},
        Malformed{"WatchWritesWithAPayload", frame(wire::Kind::WATCH_WRITES, 1, {0})},
        // The router's news is its own to send, never a client's to ask.
        Malformed{"NewsOfWritesSentByAClient", frame(wire::Kind::WRITES_MOVED, 1, Bytes(8, 0))},
        Malformed{"NewsOfValuesSentByAClient", frame(wire::Kind::VALUES_CHANGED, 1, Bytes(16, 0))},
        Malformed{"WatchValuesCutShort", frame(wire::Kind::WATCH_VALUES, 1, Bytes(7, 0))},
        Malformed{"WatchValuesWithAByteOver", frame(wire::Kind::WATCH_VALUES, 1, Bytes(9, 0))},
        Malformed{"SetValueCutShort", frame(wire::Kind::SET_VALUE, 1, {11, 0, 0})},
        Malformed{"SetValueNameBeyondItsPayload",
                  frame(wire::Kind::SET_VALUE, 1, {12, 0, 0, 0, 'M', 'A', 'I', 'N'})},
        Malformed{"FailureOrderCutShort", frame(wire::Kind::INJECT_FAILURE, 1, Bytes(11, 1))},
        Malformed{"FailureOrderWithAByteOver", frame(wire::Kind::INJECT_FAILURE, 1, Bytes(13, 1))},
        Malformed{"DelayOrderCutShort", frame(wire::Kind::INJECT_DELAY, 1, Bytes(11, 1))},
        Malformed{"DelayOrderWithAByteOver", frame(wire::Kind::INJECT_DELAY, 1, Bytes(13, 1))},
        Malformed{"TraceOrderCutShort", frame(wire::Kind::TRACE, 1, {0, 0, 0})},
        Malformed{"TraceOrderWithAByteOver", frame(wire::Kind::TRACE, 1, {0, 0, 0, 0, 0})},
        Malformed{"TraceOfAnUnknownFormat", frame(wire::Kind::TRACE, 1, {3, 0, 0, 0})},
        Malformed{"SymbolListFromWithAByteOver",
                  frame(wire::Kind::SYMBOL_LIST, 1, {0, 0, 0, 0, 0})},
        Malformed{"ValuesOfAnUnknownForm", frame(wire::Kind::READ_VALUES, 1, {2, 0, 0, 0, 0, 0, 0, 0})},
        Malformed{"ValuesByNameCutShort", frame(wire::Kind::READ_VALUES, 1, {0, 0, 0, 0, 1, 0})},
        Malformed{"ValuesByNameFewerThanCounted",
                  frame(wire::Kind::READ_VALUES, 1, {0, 0, 0, 0, 2, 0, 0, 0, 'A', 0})},
        Malformed{"ValuesByNameWithoutItsZero",
                  frame(wire::Kind::READ_VALUES, 1, {0, 0, 0, 0, 1, 0, 0, 0, 'A', 'B'})},
        Malformed{"ValuesByNameWithAByteOver",
                  frame(wire::Kind::READ_VALUES, 1, {0, 0, 0, 0, 1, 0, 0, 0, 'A', 0, 0})},
        Malformed{"ValuesOfARunCutShort",
                  frame(wire::Kind::READ_VALUES, 1, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0})},
        Malformed{"ValuesOfARunWithAByteOver",
                  frame(wire::Kind::READ_VALUES, 1, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0})},
        Malformed{"ValuesMoreThanOneMayAsk",
                  [] {
                      Bytes body;
                      wire::Writer w(body);
                      // A complete run from entry 0 whose count is one past the limit: the count
                      // is the only thing wrong with it.
                      wire::encode_values_of_entries(w, 0, wire::MAX_VALUES_ASKED + 1);
                      return frame(wire::Kind::READ_VALUES, 1, body);
                  }()}),
    CaseName{});

// What follows two good frames in the same write.
struct Trailer {
    const char *name;
    // Has to be refusable as it stands, because the test never ends its sending side: even the two
    // bytes 'x', 'y' must be turned down without waiting for a whole header.
    Bytes bytes;
};

class AfterGoodFrames : public RouterTest, public ::testing::WithParamInterface<Trailer> {};

// Catches a router that throws away answers still waiting to be sent when it meets the bad frame.
TEST_P(AfterGoodFrames, AMalformedFrameClosesOnlyOnceTheirAnswersAreSent) {
    RawClient c(router_.socket());
    Bytes burst = frame(wire::Kind::OPEN_PORT, 1);
    const Bytes set = set_value_body("MAIN.PLCVar", u32_bytes(7));
    for (const Bytes &f : {frame(wire::Kind::SET_VALUE, 2, set), GetParam().bytes}) {
        burst.insert(burst.end(), f.begin(), f.end());
    }
    // A single write lets the router find the bad tail while the answers to the two good frames
    // may still be unsent.
    c.send(burst);  // in one write
    EXPECT_EQ(c.status(), 0);
    EXPECT_EQ(c.status(), 0) << "the set is answered before the connection ends";
    EXPECT_TRUE(c.closed_by_router());
    // Asked over a new connection, since c is closed: the set was carried out as well as answered.
    EXPECT_EQ(plcsim(router_.socket(), {"get", "MAIN.PLCVar"}).out, "7\n");
}

INSTANTIATE_TEST_SUITE_P(
    Trailers, AfterGoodFrames,
    ::testing::Values(Trailer{"TwoBytesOfGarbage", {'x', 'y'}},
                      Trailer{"AnOversizedHeader",
                              with_length(frame(wire::Kind::REQUEST, 3), wire::MAX_PAYLOAD + 1)},
                      Trailer{"AnUnknownKind", frame(static_cast<wire::Kind>(99), 3)}),
    CaseName{});

TEST_F(RouterTest, ARequestOfTheMaximumPayloadIsServedAndThePortServesOn) {
    RawClient c(router_.socket());
    c.send(frame(wire::Kind::OPEN_PORT, 1));
    ASSERT_EQ(c.status(), 0);
    // The symbol fills bytes 0 to 10 and the rest stay zero, so the name ends at byte 11 and the
    // long tail must be ignored.
    Bytes name(wire::MAX_DATA, 0);
    const std::string symbol = "MAIN.PLCVar";
    std::copy(symbol.begin(), symbol.end(), name.begin());
    const Bytes big = request(0xF003, 0, 4, name);
    // Pins the request to the exact limit. If it came out shorter, the test would still pass but
    // no longer cover the boundary that JustOverTheMaximum tests from the other side.
    ASSERT_EQ(big.size(), wire::MAX_FRAME);
    c.send(big);
    EXPECT_EQ(c.status(), 0) << "the name up to its zero byte is the symbol";
    // Answered only if the router took exactly the big frame off the stream and found the next
    // header right behind it.
    c.send(frame(wire::Kind::LOCAL_ADDRESS, 2));
    EXPECT_EQ(c.status(), 0);
    EXPECT_EQ(status(), "ports: 1\nhandles: 1\n");
}

TEST_F(RouterTest, AHalfFrameHoldsUpNobody) {
    RawClient slow(router_.socket());
    slow.send(frame(wire::Kind::OPEN_PORT, 1));
    ASSERT_EQ(slow.status(), 0);
    const Bytes whole = frame(wire::Kind::LOCAL_ADDRESS, 9);
    // Five bytes are less than a header, so the router has to keep them for this client and go on
    // serving others instead of blocking in a read for the rest.
    slow.send(Bytes(whole.begin(), whole.begin() + 5));
    RawClient other(router_.socket());
    expect_serving(other);
    slow.send(Bytes(whole.begin() + 5, whole.end()));
    const auto answer = slow.answer();
    ASSERT_TRUE(answer.has_value()) << "the frame completed later is answered";
    // The answer holds the 4-byte status first and then the net id, so the two must be read in
    // this order.
    wire::Reader r(*answer);
    EXPECT_EQ(r.i32(), 0);
    EXPECT_EQ(r.net_id(), NODE);
}

TEST_F(RouterTest, AnswersFramesSentTogetherEachInTurn) {
    RawClient c(router_.socket());
    Bytes burst = frame(wire::Kind::OPEN_PORT, 1);
    for (const Bytes &f : {frame(wire::Kind::LOCAL_ADDRESS, 2), request(0xF005, 12345, 4, {}),
                           request(0xF777, 0, 4, {})}) {
        burst.insert(burst.end(), f.begin(), f.end());
    }
    // Handle 12345 was never obtained and group 0xF777 does not exist. Both are well-formed
    // requests, so they get an error status and the connection stays open; their different codes
    // would show answers given out of order.
    c.send(burst);
    EXPECT_EQ(c.status(), 0);
    EXPECT_EQ(c.status(), 0);
    EXPECT_EQ(c.status(), KIV_STATUS_UNKNOWN_HANDLE);
    EXPECT_EQ(c.status(), KIV_STATUS_UNKNOWN_GROUP);
}

// A client that asks and asks and never reads its answers: once it has
// left as many unread as the router lets a client leave, the router reads
// no more of it, and serves everyone else as before.
TEST_F(RouterTest, AClientThatNeverReadsIsNoLongerReadFromAndOthersAreServed) {
    RawClient flood(router_.socket());
    flood.send(frame(wire::Kind::OPEN_PORT, 1));
    ASSERT_EQ(flood.status(), 0);
    // Each request is answered with fewer bytes than it takes, so the
    // answers it may leave unread stand for a few MiB of requests at most.
    const Bytes one = request(0xF005, 1, 4, {});
    // Sends copies of the request without reading an answer until the socket takes no more, which
    // happens once the router has stopped reading and the buffers between them are full.
    const std::size_t sent = flood.send_until_refused(one);
    EXPECT_LT(sent, FAR_BEYOND) << "the router went on reading a client that never reads";
    RawClient other(router_.socket());
    expect_serving(other);
    EXPECT_EQ(plcsim(router_.socket(), {"get", "MAIN.PLCVar"}).out, "0\n");

    // Once it reads, it gets every answer, in order, and is read from again.
    const std::size_t requests = sent / one.size();
    // The division above rounds down, so a last request that went out only in part is not counted:
    // its frame is incomplete and no answer to it is due.
    for (std::size_t i = 0; i < requests; ++i) {
        ASSERT_EQ(flood.status(), KIV_STATUS_UNKNOWN_HANDLE)
            << "answer " << i << " of " << requests;
    }
}

TEST_F(RouterTest, AHandleServesOnlyTheConnectionThatObtainedIt) {
    RawClient owner(router_.socket());
    owner.send(frame(wire::Kind::OPEN_PORT, 1));
    ASSERT_EQ(owner.status(), 0);
    owner.send(request(0xF003, 0, 4, {'M', 'A', 'I', 'N', '.', 'P', 'L', 'C', 'V', 'a', 'r', 0}));
    const auto answer = owner.answer();
    ASSERT_TRUE(answer.has_value());
    // The answer is the 4-byte status followed by the data, which here is the handle.
    wire::Reader r(*answer);
    ASSERT_EQ(r.i32(), 0);
    const auto data = r.rest();
    // Kept as bytes as well as a number, because a read passes the handle in the request's offset
    // field while a release passes it as the payload.
    const Bytes handleBytes(data.begin(), data.end());
    ASSERT_EQ(handleBytes.size(), 4U);
    std::uint32_t handle = 0;
    std::memcpy(&handle, handleBytes.data(), 4);
    EXPECT_NE(handle, 0U);

    RawClient stranger(router_.socket());
    // With a port of its own, the stranger is refused because of the handle and not for want of an
    // open port.
    stranger.send(frame(wire::Kind::OPEN_PORT, 1));
    ASSERT_EQ(stranger.status(), 0);
    stranger.send(request(0xF005, handle, 4, {}));
    EXPECT_EQ(stranger.status(), KIV_STATUS_UNKNOWN_HANDLE);
    stranger.send(request(0xF006, 0, 0, handleBytes));
    EXPECT_EQ(stranger.status(), KIV_STATUS_UNKNOWN_HANDLE);
    owner.send(request(0xF005, handle, 4, {}));
    EXPECT_EQ(owner.status(), 0) << "the stranger's release did not take the owner's handle";
}

TEST_F(RouterTest, AClientKilledWhileHoldingAHandleLeavesNoneBehind) {
    // The child reports through this pipe once it has tried to take the handle, so the parent need
    // not guess how long that takes.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The holder has to be a process of its own, since only a killed process goes without closing
    // its port or releasing its handle.
    const pid_t child = fork();
    if (child == 0) {
        // Set after the fork, so it points only the child's library at this router and leaves the
        // test process's environment alone.
        setenv("KIV_ROUTER_SOCKET", router_.socket().c_str(), 1);
        LibraryPort port;
        const bool held = open_port_and_handle(port) == 0;
        const char byte = held ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        // Keeps the port and handle open until the kill. _exit, should it be reached, runs no
        // destructors, so the child never tears down its copy of the fixture.
        pause();
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies before writing ends the
    // read below with 0 bytes instead of leaving it blocked for good.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(byte, 'y');
    EXPECT_EQ(status(), "ports: 1\nhandles: 1\n");
    // SIGKILL cannot be caught, so the end of the connection is all the router gets to learn of
    // the death.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The child is gone by now, but the router notices in its own time, so the totals are asked
    // for repeatedly.
    EXPECT_TRUE(eventually([&] { return status() == "ports: 0\nhandles: 0\n"; })) << status();
    EXPECT_EQ(count_of(router_.log(), "disconnected, 1 handle released"), 1) << router_.log();
}

TEST_F(RouterTest, FailAnswersTheNextRequestsOfItsGroupOnly) {
    RawClient c(router_.socket());
    expect_serving(c);
    // 61446 is 0xF006 in decimal: the next two requests of that group are to be answered with -5.
    ASSERT_TRUE(plcsim(router_.socket(), {"fail", "61446", "-5", "2"}).exited(0));
    // Handle 99 does not exist, so the third release shows the router's real answer again. The
    // 0xF005 reads in between would show it if requests of another group used up the two failures:
    // the second -5 would then be missing.
    for (const std::int32_t expected : {-5, -5, static_cast<int>(KIV_STATUS_UNKNOWN_HANDLE)}) {
        c.send(request(0xF005, 99, 4, {}));
        EXPECT_EQ(c.status(), KIV_STATUS_UNKNOWN_HANDLE) << "another group is not failed";
        c.send(request(0xF006, 0, 0, u32_bytes(99)));
        EXPECT_EQ(c.status(), expected);
    }
}

// The hangup test further down is a plain TEST that shares this name but not this class;
// GoogleTest lists the parameterised runs apart from it, under Signals/StopSignal.
class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsTheRouterCleanly) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    RawClient c(router.socket());
    c.send(frame(wire::Kind::OPEN_PORT, 1));
    ASSERT_EQ(c.status(), 0);
    const int status = router.stop(GetParam());
    // WEXITSTATUS means something only after a normal exit. A router ended by the signal's default
    // action fails at WIFEXITED, so this asks for a handled stop and not just for an end.
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(access(router.socket().c_str(), F_OK), 0) << "the socket file is removed";
    EXPECT_TRUE(c.closed_by_router());
    const std::string log = router.log();
    // Must be the last line, so nothing may be logged after it, not even the going of the client
    // that was still connected.
    EXPECT_TRUE(log.ends_with("plcsim: stopped\n")) << log;
}

// SIGHUP: the terminal that runs it was closed.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

TEST(StopSignal, AHangupIgnoredAtTheStartStaysIgnored) {
    TempDir dir;
    const std::string socket = dir.path() + "/sock";
    const pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec, whereas a handler would be reset, so the
        // router starts with SIGHUP already ignored and must not put a handler of its own in
        // place.
        signal(SIGHUP, SIG_IGN);  // as nohup starts it
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 2);
        execl(PLCSIM_PROGRAM, PLCSIM_PROGRAM, "serve", "--socket", socket.c_str(), nullptr);
        // Reached only when exec fails. _exit keeps the forked copy of the test program from
        // running on as a second test run.
        _exit(127);
    }
    ASSERT_TRUE(wait_for_socket(socket, LONG_WAIT, pid));
    kill(pid, SIGHUP);
    EXPECT_TRUE(plcsim(socket, {"status"}).exited(0)) << "it still serves";
    // SIGTERM still ends it normally: honouring the ignored hangup must not cost it the other stop
    // signals.
    EXPECT_TRUE(exited_with(stop_child(pid, SIGTERM), 0));
}

// The router's log is about its clients, not about plcsim's own commands:
// those show only with --verbose. A client's going is logged when its
// coming was.
struct ClientLogCase {
    const char *name;
    std::vector<std::string> options;
    // For the library client, the commands below and (only with
    // --verbose) the probe that found the router ready, which sent nothing.
    int connectLines;
};

class ClientLog : public ::testing::TestWithParam<ClientLogCase> {};

TEST_P(ClientLog, ShowsTheLibrarysClientsAndTheCommandsOnlyWhenAsked) {
    RouterProcess router(GetParam().options);
    ASSERT_TRUE(router.ready());
    const std::vector<std::vector<std::string>> commands = {
        {"status"},  {"set", "MAIN.PLCVar", "3"}, {"get", "MAIN.PLCVar"},
        {"symbols"}, {"fail", "0xF005", "1808"},  {"delay", "0xF005", "0"}};
    for (const auto &command : commands) {
        ASSERT_TRUE(plcsim(router.socket(), command).exited(0)) << command[0];
    }
    // The library client runs in this very process, which is why the log line checked at the end
    // must carry getpid().
    setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
    ASSERT_NE(KivPortOpen(), 0);
    EXPECT_EQ(KivPortClose(), 0);
    // Later tests in this process would otherwise be pointed at a router that is gone.
    unsetenv("KIV_ROUTER_SOCKET");
    // A client's going is logged after its coming, so once the expected "disconnected" lines are
    // there, the "connected" lines can be counted from a single reading of the log.
    ASSERT_TRUE(eventually([&] {
        return count_of(router.log(), " disconnected") == GetParam().connectLines;
    })) << router.log();
    const std::string log = router.log();
    EXPECT_EQ(count_of(log, " connected (pid "), GetParam().connectLines) << log;
    EXPECT_NE(log.find(" connected (pid " + std::to_string(getpid()) + ")\n"), std::string::npos)
        << log;
}

// Plain logs just the library client. Verbose adds the six commands and the probe that found the
// router ready: 1 + 6 + 1 = 8, so a command added to the test's list raises this number too.
INSTANTIATE_TEST_SUITE_P(Options, ClientLog,
                         ::testing::Values(ClientLogCase{"Plain", {}, 1},
                                           ClientLogCase{"Verbose", {"--verbose"}, 8}),
                         CaseName{});

// lstat looks at a link itself, not at its target. The mask drops the file type, so a socket's
// 0140600 gives 0600, and a path that does not exist gives 0 because st starts zeroed.
mode_t mode_of(const std::string &path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// plcsim serve at socket, in the foreground of a child; its pid.
pid_t start_serving(const std::string &socket) {
    // Returns as soon as the child exists, which is before it serves, so callers must wait for the
    // socket before they use it.
    const pid_t pid = fork();
    if (pid == 0) {
        execl(PLCSIM_PROGRAM, PLCSIM_PROGRAM, "serve", "--socket", socket.c_str(), nullptr);
        _exit(127);
    }
    return pid;
}

// Waits for the end as well, so the router is gone before the caller's TempDir is, and no zombie
// is left.
void stop_serving(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

TEST(SocketFolder, AMissingFolderIsMadeForTheOwnerAlone) {
    TempDir dir;
    const std::string socket = dir.path() + "/made/sock";
    const pid_t pid = start_serving(socket);
    ASSERT_TRUE(wait_for_socket(socket, LONG_WAIT, pid));
    EXPECT_EQ(mode_of(dir.path() + "/made"), 0700U);
    EXPECT_EQ(mode_of(socket), 0600U);
    // Runs while the first router still listens. run_command comes back only because the second
    // one gives up instead of serving.
    const auto second = run_command(PLCSIM_PROGRAM, {"serve", "--socket", socket});
    EXPECT_TRUE(second.exited(plcsim::ANOTHER_ROUTER_SERVES)) << "a second router on a live socket";
    EXPECT_EQ(count_of(second.err, "\n"), 1) << second.err;
    stop_serving(pid);
}

TEST(SocketFolder, ASocketLeftByADeadRouterIsTakenOver) {
    TempDir dir;
    const std::string socket = dir.path() + "/sock";
    // Closing a bound Unix socket does not remove its file, so this leaves what a killed router
    // would: a path of the right type that refuses connections.
    const int stale = bound_socket(socket);
    ASSERT_GE(stale, 0);
    close(stale);  // the file stays, with nobody listening
    const pid_t pid = start_serving(socket);
    EXPECT_TRUE(wait_for_socket(socket, LONG_WAIT, pid));
    EXPECT_EQ(plcsim(socket, {"status"}).out, "ports: 0\nhandles: 0\n");
    stop_serving(pid);
}

TEST(SocketFolder, AFileThatIsNoSocketIsLeftAlone) {
    TempDir dir;
    const std::string notes = dir.path() + "/notes.txt";
    const std::string text = "what the user wrote\n";
    std::ofstream(notes) << text;
    // Starting on a leftover socket means replacing the file at that path, so the router has to
    // tell a socket from a user's file before it touches anything.
    const auto served = run_command(PLCSIM_PROGRAM, {"serve", "--socket", notes});
    EXPECT_TRUE(served.exited(1)) << served.status;
    EXPECT_EQ(served.err,
              "plcsim: " + notes + " exists and is not a socket: choose another socket path\n");
    EXPECT_EQ(read_file(notes), text) << "the file is as it was";
}

struct FolderCase {
    const char *name;
    // Makes the folder; false when this user cannot make it so.
    bool (*make)(const std::string &folder, const std::string &elsewhere);
};

class RefusedFolder : public ::testing::TestWithParam<FolderCase> {};

// A refusal is exit status 1, one line that names the folder, and no socket made inside it.
TEST_P(RefusedFolder, KeepsTheRouterFromStarting) {
    TempDir dir;
    const std::string folder = dir.path() + "/f";
    if (!GetParam().make(folder, dir.path() + "/elsewhere")) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    const auto served = run_command(PLCSIM_PROGRAM, {"serve", "--socket", folder + "/sock"});
    EXPECT_TRUE(served.exited(1)) << served.status;
    EXPECT_EQ(count_of(served.err, "\n"), 1) << served.err;
    EXPECT_NE(served.err.find(folder), std::string::npos) << served.err;
    EXPECT_NE(access((folder + "/sock").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RefusedFolder,
    ::testing::Values(FolderCase{"OpenToAll",
                                 [](const std::string &f, const std::string &) {
                                     mkdir(f.c_str(), 0777);
                                     // mkdir's mode is cut down by the umask, with 022 to 0755,
                                     // for example; chmod is not, so the folder is open to all
                                     // whatever the umask.
                                     chmod(f.c_str(), 0777);
                                     return true;
                                 }},
                      FolderCase{"GroupMayEnter",
                                 [](const std::string &f, const std::string &) {
                                     // The group may only pass through, neither list nor write,
                                     // and even that is too much.
                                     mkdir(f.c_str(), 0710);
                                     return true;
                                 }},
                      // Private by its mode, but to someone else.
                      FolderCase{"OwnedByAnotherUser",
                                 [](const std::string &f, const std::string &) {
                                     mkdir(f.c_str(), 0700);
                                     // Changing the owner takes root, so for other users this
                                     // returns false and the test is skipped. Where it works, the
                                     // router runs as root too and could use the folder anyway, so
                                     // the refusal has to come from comparing owners.
                                     return chown(f.c_str(), 65534, 65534) == 0;
                                 }},
                      FolderCase{"ALinkToAPrivateFolder",
                                 [](const std::string &f, const std::string &e) {
                                     // The target would be accepted if it were named directly, so
                                     // only a check of the link itself, without following it, can
                                     // refuse this.
                                     mkdir(e.c_str(), 0700);
                                     symlink(e.c_str(), f.c_str());
                                     return true;
                                 }},
                      FolderCase{"NotAFolder",
                                 [](const std::string &f, const std::string &) {
                                     close(open(f.c_str(), O_CREAT | O_WRONLY, 0600));
                                     return true;
                                 }}),
    CaseName{});

// Shared by the two fixtures below, one without a router and one with a router that lacks the
// symbol.
struct CommandCase {
    const char *name;
    std::vector<std::string> args;
};

class CommandWithoutRouter : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandWithoutRouter, FailsWithOneClearLine) {
    // The folder exists but holds no socket, so the command fails at connecting and not over a
    // missing folder.
    TempDir empty;
    const auto result = plcsim(empty.path() + "/sock", GetParam().args);
    EXPECT_FALSE(result.exited(0));
    // Standard output stays empty on failure, so a script that captures a value never takes an
    // error text for one.
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_EQ(count_of(result.err, "\n"), 1) << result.err;
    EXPECT_NE(result.err.find("no router"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandWithoutRouter,
                         ::testing::Values(CommandCase{"Get", {"get", "MAIN.PLCVar"}},
                                           CommandCase{"Set", {"set", "MAIN.PLCVar", "1"}},
                                           CommandCase{"Status", {"status"}},
                                           CommandCase{"Fail", {"fail", "0xF003", "1808"}},
                                           CommandCase{"Symbols", {"symbols"}},
                                           CommandCase{"Delay", {"delay", "0xF005", "100"}},
                                           CommandCase{"Watch", {"watch", "MAIN.PLCVar"}},
                                           CommandCase{"Trace", {"trace"}}),
                         CaseName{});

class CommandWithUnknownName : public RouterTest,
                               public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandWithUnknownName, FailsWithOneClearLine) {
    const auto result = plcsim(router_.socket(), GetParam().args);
    EXPECT_TRUE(result.exited(1));
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_EQ(result.err, "plcsim: unknown symbol: MAIN.Nothing\n");
    // The router still answers, and the failed set has not written its 5 to the one symbol that
    // does exist.
    EXPECT_EQ(plcsim(router_.socket(), {"get", "MAIN.PLCVar"}).out, "0\n");
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandWithUnknownName,
                         ::testing::Values(CommandCase{"Get", {"get", "MAIN.Nothing"}},
                                           CommandCase{"Set", {"set", "MAIN.Nothing", "5"}}),
                         CaseName{});

}  // namespace
}  // namespace testing_support
