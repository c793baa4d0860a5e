// plcsim record beside a running router: the changes plcsim's commands
// make become a scenario's steps at their times, and what the client under
// test did its expect lines, written whole when the recording is stopped.
#include <signal.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivdll/kivdll.h"
#include "plcsim/record/session_recording.h"
#include "tests/background_command.h"
#include "tests/library_port.h"
#include "tests/router_process.h"
#include "wire/groups.h"

namespace testing_support {
namespace {

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text with each step's time made T, and whether the times ran in
// order.
std::string timeless(const std::string &text, bool &inOrder) {
    const std::regex at("^at ([0-9]+)ms ");
    std::string out;
    long last = -1;
    inOrder = true;
    for (const std::string &line : lines_of(text)) {
        std::smatch m;
        if (std::regex_search(line, m, at)) {
            const long ms = std::stol(m[1]);
            inOrder = inOrder && ms >= last;
            last = ms;
            out += "at Tms " + m.suffix().str() + "\n";
        } else {
            out += line + "\n";
        }
    }
    return out;
}

class Recording : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(router_.ready()) << router_.log();
        setenv("KIV_ROUTER_SOCKET", router_.socket().c_str(), 1);
    }
    void TearDown() override { KivPortClose(); }

    void command(const std::vector<std::string> &words) {
        const CommandResult done = plcsim(router_.socket(), words);
        EXPECT_TRUE(done.exited(0)) << done.err;
    }

    // The client under test, in this process: a handle, a read, a write of
    // 11, a read back, the handle released, the port closed.
    static void run_client() {
        LibraryPort port;
        EXPECT_EQ(open_port_and_handle(port), 0);
        std::uint32_t value = 0;
        EXPECT_EQ(KivSyncReadReq(&port.addr, KIV_GROUP_VALUE_BY_HANDLE, port.handle, 4, &value), 0);
        value = 11;
        EXPECT_EQ(KivSyncWriteReq(&port.addr, KIV_GROUP_VALUE_BY_HANDLE, port.handle, 4, &value),
                  0);
        EXPECT_EQ(KivSyncReadReq(&port.addr, KIV_GROUP_VALUE_BY_HANDLE, port.handle, 4, &value), 0);
        EXPECT_EQ(KivSyncWriteReq(&port.addr, KIV_GROUP_RELEASE_HANDLE, 0, 4, &port.handle), 0);
        EXPECT_EQ(KivPortClose(), 0);
    }

    RouterProcess router_{{"--symbols", EXAMPLE_SYMBOLS}};
    TempDir dir_;
    // The first a router hands out: neither the recording nor the commands
    // open a port.
    std::int32_t portNumber_ = 30000;
};

TEST_F(Recording, WritesTheCommandsChangesAsStepsAndTheClientsDoingsAsExpectations) {
    const std::string file = dir_.path() + "/session.scenario";
    BackgroundCommand record(
        PLCSIM_PROGRAM,
        {"record", file, "--expect", std::to_string(portNumber_), "--socket", router_.socket()});
    ASSERT_TRUE(record.wait_for("recording into")) << record.err();
    command({"set", "MAIN.nMode", "3"});
    run_client();
    command({"force", "MAIN.bRunning", "FALSE"});
    command({"fail", "0xF005", "1808", "2"});
    command({"delay", "0xF005", "300", "all"});
    command({"garble", "0xF005", "all", "1", "in", "4"});
    command({"unforce", "all"});
    EXPECT_FALSE(plcsim(router_.socket(), {"set", "MAIN.nMaxSpeed", "1"}).exited(0))
        << "a constant: refused by the router, and no step";
    command({"set", "MAIN.fTemperature", "22.25"});
    command({"status"});  // reads only
    ASSERT_TRUE(record.wait_for("ms set MAIN.fTemperature 22.25\n")) << record.out();
    EXPECT_EQ(record.stop(SIGINT), 0) << record.err();
    EXPECT_NE(record.out().find("recorded into " + file), std::string::npos);

    bool inOrder = false;
    EXPECT_EQ(timeless(file_text(file), inOrder),
              "# Recorded by plcsim record: the changes the clients made, each at its\n"
              "# time since the recording began, and what client 30000 did.\n"
              "# MAIN.PLCVar read 2 times\n"
              "expect read MAIN.PLCVar\n"
              "expect write MAIN.PLCVar 11\n"
              "expect handles released\n"
              "at Tms set MAIN.nMode 3\n"
              "at Tms force MAIN.bRunning FALSE\n"
              "at Tms fail 0xF005 1808 2\n"
              "at Tms delay 0xF005 300 all\n"
              "at Tms garble 0xF005 all 1 in 4\n"
              "at Tms unforce all\n"
              "at Tms set MAIN.fTemperature 22.25\n");
    EXPECT_TRUE(inOrder) << file_text(file);
}

TEST_F(Recording, WithoutAClientToExpectWritesTheChangesAloneAndNoFileHalfWritten) {
    const std::string file = dir_.path() + "/changes.scenario";
    {
        std::ofstream old(file);
        old << "an older file, replaced whole\n";
    }
    BackgroundCommand record(PLCSIM_PROGRAM, {"record", file, "--socket", router_.socket()});
    ASSERT_TRUE(record.wait_for("recording into")) << record.err();
    run_client();
    command({"cut", "0xF003", "1"});
    ASSERT_TRUE(record.wait_for("ms cut 0xF003 1\n")) << record.out();
    EXPECT_EQ(file_text(file), "an older file, replaced whole\n")
        << "nothing is written before the recording ends";
    EXPECT_EQ(record.stop(SIGTERM), 0) << record.err();
    bool inOrder = false;
    EXPECT_EQ(timeless(file_text(file), inOrder),
              "# Recorded by plcsim record: the changes the clients made, each at its\n"
              "# time since the recording began.\n"
              "at Tms cut 0xF003 1\n");
}

TEST_F(Recording, IntoAFileThatCannotBeWrittenEndsAtOnce) {
    const CommandResult r =
        plcsim(router_.socket(), {"record", dir_.path() + "/no such folder/session.scenario"});
    EXPECT_TRUE(r.exited(1)) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot write beside"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("recording into"), std::string::npos) << r.out;
}

// A session made with plcsim's commands beside a client, recorded, then
// replayed by plcsim run with the client under test: the same client
// passes it, and one that writes another value fails it.
TEST_F(Recording, ReplaysAsAScenarioThatChecksTheClient) {
    const std::string file = dir_.path() + "/replay.scenario";
    BackgroundCommand record(
        PLCSIM_PROGRAM,
        {"record", file, "--expect", std::to_string(portNumber_), "--socket", router_.socket()});
    ASSERT_TRUE(record.wait_for("recording into")) << record.err();
    command({"set", "MAIN.nMode", "3"});
    const Env standin{{"LD_LIBRARY_PATH", STANDIN_DIR}, {"KIV_ROUTER_SOCKET", router_.socket()}};
    ASSERT_TRUE(run_command(MISBEHAVING_CLIENT, {"writes", "11"}, standin).exited(0));
    command({"fail", "0xF003", "1808", "0"});
    ASSERT_TRUE(record.wait_for("ms fail 0xF003 1808 0\n")) << record.out();
    ASSERT_EQ(record.stop(SIGINT), 0) << record.err();
    const std::string recorded = file_text(file);
    ASSERT_NE(recorded.find("expect write MAIN.PLCVar 11\n"), std::string::npos) << recorded;

    const auto replay = [&](const char *written) {
        return run_command(PLCSIM_PROGRAM,
                           {"run", file, "--symbols", EXAMPLE_SYMBOLS, "--", MISBEHAVING_CLIENT,
                            "writes", written},
                           {{"LD_LIBRARY_PATH", STANDIN_DIR}}, milliseconds(30000));
    };
    const CommandResult same = replay("11");
    EXPECT_TRUE(same.exited(0)) << recorded << same.out << same.err;
    const CommandResult other = replay("12");
    EXPECT_TRUE(other.exited(1)) << recorded << other.out << other.err;
    EXPECT_NE(other.out.find("FAIL"), std::string::npos) << other.out;
    EXPECT_NE(other.out.find("expect write MAIN.PLCVar 11"), std::string::npos) << other.out;
}

// A fault a session recorded is a step its replay makes: the client's
// release is cut, and the client ends failing, its handle freed for it.
TEST_F(Recording, AFaultReplayedMeetsTheClient) {
    const std::string file = dir_.path() + "/fault.scenario";
    std::ofstream(file) << "expect write MAIN.PLCVar 11\n"
                           "expect exit 1\n"
                           "at 0ms cut 0xF006 1\n";
    const CommandResult run =
        run_command(PLCSIM_PROGRAM, {"run", file, "--", MISBEHAVING_CLIENT, "writes", "11"},
                    {{"LD_LIBRARY_PATH", STANDIN_DIR}}, milliseconds(30000));
    EXPECT_TRUE(run.exited(0)) << run.out << run.err;
    EXPECT_NE(run.out.find("cut 0xF006 1"), std::string::npos) << run.out;
}

// A client that ends holding its handles, or is still connected when the
// recording ends, is not said to release them.
TEST(SessionRecording, ClaimsHandlesReleasedOnlyOfAClientThatReleasedThemAll) {
    const auto began = std::chrono::system_clock::now();
    const auto event = [&](plcsim::TraceKind kind, std::uint32_t group, std::uint32_t handle) {
        plcsim::DecodedRecord r;
        r.pid = 4711;
        r.event.kind = kind;
        r.event.client = 1;
        r.event.port = 30001;
        r.event.at = began;
        r.event.group = group;
        r.event.handle = handle;
        r.event.symbol = "MAIN.PLCVar";
        return r;
    };
    const auto typeOf = [](const std::string &) { return std::optional<plcsim::PlcType>(); };
    plcsim::SessionRecording holding(began, 4711);
    holding.take(event(plcsim::TraceKind::REQUEST, KIV_GROUP_HANDLE_BY_NAME, 0x1001));
    EXPECT_NE(holding.scenario(typeOf).find("# the client was still connected"), std::string::npos);
    auto gone = event(plcsim::TraceKind::DISCONNECT, 0, 0);
    gone.event.freed = {"MAIN.PLCVar"};
    holding.take(gone);
    const std::string text = holding.scenario(typeOf);
    EXPECT_EQ(text.find("expect handles released"), std::string::npos) << text;
    EXPECT_NE(text.find("# the client left handles to be freed at its end"), std::string::npos);
    EXPECT_EQ(text.find("\nat "), std::string::npos) << "a client's traffic is no step";
}

}  // namespace
}  // namespace testing_support
