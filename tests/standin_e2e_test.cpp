// The built program in a terminal of its own, against the stand-in KivDll
// and a simulated router of its own, steered from the side with plcsim as
// an engineer would from a second terminal.
#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/case_names.h"
#include "tests/pty_session.h"
#include "tests/router_process.h"
#include "wire/kiv_status.h"

namespace testing_support {
namespace {

// The result is a copy, so a test can add settings of its own, as the killed-router test does with
// KIV_TIMEOUT_MS.
Env program_env(const RouterProcess &router) {
    Env env = router.env();
    env["LD_LIBRARY_PATH"] = STANDIN_DIR;  // the stand-in, whatever the caller's environment
    return env;
}

// Numbers come back in the order they were printed, so back() is the latest read. Lines with other
// text, such as errors, are passed over. back() needs at least one value line, which is why
// callers first wait for "Value: ".
std::vector<std::uint32_t> shown_values(const std::string &screen) {
    std::vector<std::uint32_t> values;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Value: ")) {
            // The prefix is seven characters long, so "Value: 12" leaves "12" for stoul.
            values.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(7))));
        }
    }
    return values;
}

// Asks the router directly through plcsim, apart from what the program has shown. A failed call
// marks the test as failed but does not end it; empty output gives 0 because stoul would throw on
// it.
std::uint32_t router_value(const RouterProcess &router) {
    const auto got = plcsim(router.socket(), {"get", "MAIN.PLCVar"});
    EXPECT_TRUE(got.exited(0)) << got.err;
    return got.out.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(got.out));
}

std::string status_of(const RouterProcess &router) {
    return plcsim(router.socket(), {"status"}).out;
}

TEST(StandinEndToEnd, TheValueClimbsWithTheCycle) {
    RouterProcess router({"--cycle-ms", "20"});
    ASSERT_TRUE(router.ready());
    PtySession s(wrapped(MONITOR_PROGRAM), program_env(router));
    for (int reads = 1; reads <= 4; ++reads) {
        ASSERT_TRUE(s.wait_for("Value: ", reads)) << s.screen();
        // The program waits for a key only after printing the value and writing any reset, so from
        // here on the router holds what the next read builds on.
        ASSERT_TRUE(s.wait_for_key_wait());
        const std::uint32_t last = shown_values(s.screen()).back();
        // A shown 7 stays in the router, so the next read must exceed 7. A shown 11 was reset to
        // 0, so the next read only has to exceed 0.
        const std::uint32_t floor = last > 10 ? 0 : last;  // above 10 the program reset it
        // Each pass checks the read after it, so the fourth only confirms that the program is
        // waiting again before "q" is typed.
        if (reads == 4) {
            break;
        }
        // Without this wait the key could arrive within the same cycle, and the program would
        // rightly show the same number again.
        ASSERT_TRUE(eventually([&] { return router_value(router) > floor; }));
        s.type("\r");
        ASSERT_TRUE(s.wait_for("Value: ", reads + 1)) << s.screen();
        EXPECT_GT(shown_values(s.screen()).back(), floor) << s.screen();
    }
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
}

// The values are text because they go to plcsim as arguments and are compared with printed output.
struct SetCase {
    const char *name;
    const char *set;
    const char *shown;
    const char *after;  // what the router holds after the program's turn
};

class ValueSetFromTheSide : public ::testing::TestWithParam<SetCase> {};

// The new value is set while the program waits for a key, so the next read is the first to see it.
// No cycle time is given here; the exact comparisons rely on the value standing still between the
// set and the read.
TEST_P(ValueSetFromTheSide, IsShownAndResetOnlyAboveTen) {
    const SetCase &c = GetParam();
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    PtySession s(wrapped(MONITOR_PROGRAM), program_env(router));
    ASSERT_TRUE(s.wait_for("Value: 0\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.PLCVar", c.set}).exited(0));
    s.type("\r");
    // The closing newline pins the whole number: without it, "Value: 10" would also match the
    // start of "Value: 100".
    ASSERT_TRUE(s.wait_for(std::string("Value: ") + c.shown + "\n")) << s.screen();
    ASSERT_TRUE(s.wait_for_key_wait());  // the reset, if any, is written before the wait
    EXPECT_EQ(plcsim(router.socket(), {"get", "MAIN.PLCVar"}).out, std::string(c.after) + "\n");
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
    EXPECT_EQ(count_of(s.screen(), "Error"), 0) << s.screen();
}

// Ten and eleven sit on either side of the reset limit. 4294967295 is the largest 32-bit unsigned
// value; handled as signed it would be -1, shown wrongly and never reset.
INSTANTIATE_TEST_SUITE_P(Values, ValueSetFromTheSide,
                         ::testing::Values(SetCase{"Eleven", "11", "11", "0"},
                                           SetCase{"Ten", "10", "10", "10"},
                                           SetCase{"AllBits", "4294967295", "4294967295", "0"}),
                         CaseName{});

TEST(StandinEndToEnd, QuittingLeavesNoPortAndNoHandle) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    PtySession s(wrapped(MONITOR_PROGRAM), program_env(router));
    ASSERT_TRUE(s.wait_for_key_wait());
    EXPECT_EQ(status_of(router), "ports: 1\nhandles: 1\n");
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
    // Comparing the whole screen also shows that releasing the handle and closing the port printed
    // no error.
    EXPECT_EQ(s.screen(), "Value: 0\n");
    // Polled rather than asked once, so a router slightly behind the program's exit still passes.
    EXPECT_TRUE(eventually([&] { return status_of(router) == "ports: 0\nhandles: 0\n"; }))
        << status_of(router);
}

TEST(StandinEndToEnd, ARefusedNameRunsOnWithEachCallsOwnStatus) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    // The failure is set up before the program starts, because the program asks for its handle
    // ahead of the first read.
    ASSERT_TRUE(plcsim(router.socket(), {"fail", "0xF003", "1808"}).exited(0));
    PtySession s(wrapped(MONITOR_PROGRAM), program_env(router));
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
    // The read and the release carry handle 0, which the runtime never issues.
    const std::string unknownHandle = std::to_string(KIV_STATUS_UNKNOWN_HANDLE);
    // There is no "Value: " line, since a failed read shows its error instead, and no KivPortClose
    // line, since the port itself was opened and closed normally.
    EXPECT_EQ(s.screen(),
              "Error: KivSyncReadWriteReq: 1808\n"
              "Error: KivSyncReadReq: " +
                  unknownHandle +
                  "\n"
                  "Error: KivSyncWriteReq: " +
                  unknownHandle + "\n");
    EXPECT_EQ(status_of(router), "ports: 0\nhandles: 0\n");
}

TEST(StandinEndToEnd, ARouterKilledDuringTheWaitFailsTheNextReadAtOnce) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    Env env = program_env(router);
    // Far longer than the test waits: an answer awaited until the time-out fails it.
    env["KIV_TIMEOUT_MS"] = "600000";
    PtySession s(wrapped(MONITOR_PROGRAM), env);
    ASSERT_TRUE(s.wait_for("Value: 0\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    // Killed only once the program is waiting for a key, so no request is under way and the next
    // read is the first call to meet the loss.
    router.stop(SIGKILL);
    const std::string lost = std::to_string(KIV_STATUS_ROUTER_LOST);
    s.type("\r");
    ASSERT_TRUE(s.wait_for("Error: KivSyncReadReq: " + lost + "\n")) << s.screen();
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
    // The port was open, so closing it succeeds: nothing is left to give back.
    EXPECT_EQ(s.screen(),
              "Value: 0\n"
              "Error: KivSyncReadReq: " +
                  lost +
                  "\n"
                  "Error: KivSyncWriteReq: " +
                  lost + "\n");
}

// The library says why in one line, first; the program's own lines are as
// they always were.
TEST(StandinEndToEnd, NoRouterAtStartGivesAnErrorLineForEveryCall) {
    // The folder exists but holds no socket, which is where "No such file or directory" in the
    // expected message comes from.
    TempDir empty;
    const std::string socket = empty.path() + "/sock";
    PtySession s(wrapped(MONITOR_PROGRAM),
                 {{"KIV_ROUTER_SOCKET", socket}, {"LD_LIBRARY_PATH", STANDIN_DIR}});
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
    const std::string none = std::to_string(KIV_STATUS_NO_PORT);
    // The lines follow the order of the program's calls. Closing fails here too, unlike after a
    // killed router, because no port was ever opened.
    EXPECT_EQ(s.screen(), "KivDll: cannot open a port: no router running at " + socket +
                              " (No such file or directory): start one with plcsim serve\n"
                              "Error: KivGetLocalAddress: " +
                              none +
                              "\n"
                              "Error: KivSyncReadWriteReq: " +
                              none +
                              "\n"
                              "Error: KivSyncReadReq: " +
                              none +
                              "\n"
                              "Error: KivSyncWriteReq: " +
                              none +
                              "\n"
                              "Error: KivPortClose: " +
                              none + "\n");
}

// ----- a watched variable that is a constant, or forced -----

// The path of a file in dir that holds text.
std::string file_in(const TempDir &dir, const std::string &text) {
    std::string path = dir.path() + "/plant.sym";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the path is handed to a router.
    std::ofstream(path) << text;
    return path;
}

// A router serving the symbol file's text, from a folder of the test's own.
class RouterOfFile {
public:
    explicit RouterOfFile(const std::string &text)
        : path_(file_in(dir_, text)), router_({"--symbols", path_}) {}
    // The reference is good only while this object lives, so a test must keep the object in a
    // named variable.
    RouterProcess &router() { return router_; }

private:
    // The order of these members matters: the path is built from the folder and the router is
    // started with the path. Destruction runs in reverse, so the router goes before its folder.
    TempDir dir_;
    std::string path_;
    RouterProcess router_;
};

TEST(StandinEndToEnd, AConstantsResetFailsWithReadOnlyAndTheRunGoesOn) {
    // 12 is above 10, so every read makes the program try a reset.
    RouterOfFile served("VAR CONSTANT\n    MAIN.PLCVar : UDINT := 12;\nEND_VAR\n");
    RouterProcess &router = served.router();
    ASSERT_TRUE(router.ready()) << router.log();
    PtySession s(wrapped(MONITOR_PROGRAM), program_env(router));
    const std::string readOnly = "Error: KivSyncWriteReq: " + std::to_string(KIV_STATUS_READ_ONLY);
    ASSERT_TRUE(s.wait_for(readOnly + "\n")) << s.screen();
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("\r");
    ASSERT_TRUE(s.wait_for(readOnly + "\n", 2)) << s.screen();
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
    // Above 10 each time, and each reset refused: the release and the close succeed.
    EXPECT_EQ(s.screen(), "Value: 12\n" + readOnly + "\nValue: 12\n" + readOnly + "\n");
    // The router outlives the program, so it can still be asked: the refused writes left 12 in
    // place.
    EXPECT_EQ(router_value(router), 12U);
}

// Four reads are traced: 15 while forced, 15 again although 0 was written, 15 once more after
// letting go, then 0, because the reset after the third read is the first to take effect.
TEST(StandinEndToEnd, AForcedValueIsReadWhateverTheResetWritesUntilItIsLetGo) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    ASSERT_TRUE(plcsim(router.socket(), {"force", "MAIN.PLCVar", "15"}).exited(0));
    PtySession s(wrapped(MONITOR_PROGRAM), program_env(router));
    ASSERT_TRUE(s.wait_for("Value: 15\n"));
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("\r");
    // The count is needed because earlier lines stay on the screen; without it the first "Value:
    // 15" would match at once.
    ASSERT_TRUE(s.wait_for("Value: 15\n", 2)) << "the reset to 0 changed nothing read";
    ASSERT_TRUE(s.wait_for_key_wait());
    ASSERT_TRUE(plcsim(router.socket(), {"unforce", "MAIN.PLCVar"}).exited(0));
    s.type("\r");
    ASSERT_TRUE(s.wait_for("Value: 15\n", 3)) << "let go, it holds what it was forced to";
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("\r");
    ASSERT_TRUE(s.wait_for("Value: 0\n")) << "until the program's reset";
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
    EXPECT_EQ(count_of(s.screen(), "Error"), 0) << "a forced value's write succeeds";
}

// ----- the watched variable from the PLC program's own source -----

TEST(StandinEndToEnd, TheWatchedVariableIsServedFromThePlcProgramsSource) {
    TempDir dir;
    const std::string types = dir.path() + "/types.st";
    const std::string main = dir.path() + "/main.st";
    // The starting value stands only in the type, and PLCVar in the other file has none of its
    // own. Reading 12 therefore shows that both files were joined, and also that the IF line in
    // main.st had not changed the value before the first read.
    std::ofstream(types) << "TYPE\n    T_Count : UDINT := 12;  (* above 10: reset *)\nEND_TYPE\n";
    std::ofstream(main) << "PROGRAM MAIN\nVAR\n    PLCVar : T_Count;\nEND_VAR\n"
                           "IF PLCVar > 10 THEN PLCVar := 0; END_IF\nEND_PROGRAM\n";
    RouterProcess router({"--symbols", types, "--symbols", main});
    ASSERT_TRUE(router.ready()) << router.log();
    PtySession s(wrapped(MONITOR_PROGRAM), program_env(router));
    ASSERT_TRUE(s.wait_for("Value: 12\n")) << s.screen();
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("\r");
    ASSERT_TRUE(s.wait_for("Value: 0\n")) << s.screen();
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
    EXPECT_EQ(s.screen(), "Value: 12\nValue: 0\n");
}

}  // namespace
}  // namespace testing_support
