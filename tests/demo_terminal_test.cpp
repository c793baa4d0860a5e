// scripts/demo in a terminal of its own, run as a shell runs a job: when
// the terminal is closed, the program ends first, through its release and
// close, which its router still takes and logs; only then the router.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/pty_session.h"
#include "tests/router_process.h"

namespace testing_support {
namespace {

// The demo builds what it runs before it starts, which may take a while.
constexpr milliseconds BUILD_WAIT{300000};

// The router's log, as the demo names it on its screen ("its log: PATH").
std::string log_named_on(const std::string &screen) {
    std::smatch match;
    static const std::regex named("its log: (\\S+)\n");
    return std::regex_search(screen, match, named) ? std::string(SOURCE_DIR) + "/" + match[1].str()
                                                   : std::string();
}

TEST(DemoInATerminal, AHangupEndsTheProgramThroughItsReleaseBeforeTheRouter) {
    TempDir dir;
    const std::string socket = dir.path() + "/sock";
    Start job;
    job.asForegroundJob = true;
    PtySession s({SOURCE_DIR "/scripts/demo"}, {{"KIV_ROUTER_SOCKET", socket}}, job);
    ASSERT_TRUE(s.wait_for("Value: ", 1, BUILD_WAIT)) << s.screen();
    const std::string log = log_named_on(s.screen());
    ASSERT_FALSE(log.empty()) << s.screen();
    ASSERT_TRUE(s.wait_until([&] {
        return read_file(log).find(" connected (pid ") != std::string::npos;
    })) << read_file(log);

    // The terminal closed: the shell that led it hangs up every job's
    // process group, the demo's with the program in it.
    ASSERT_EQ(kill(-s.pid(), SIGHUP), 0);
    ASSERT_NE(s.wait_exit(), -1) << "the demo did not end";

    const std::string said = read_file(log);
    const auto released = said.find(" disconnected, 0 handles released\n");
    const auto stopped = said.find("plcsim: stopped\n");
    EXPECT_NE(released, std::string::npos) << "the program's release and close never came:\n"
                                           << said;
    EXPECT_NE(stopped, std::string::npos) << said;
    EXPECT_LT(released, stopped) << said;
    EXPECT_TRUE(said.ends_with("plcsim: stopped\n")) << said;
    EXPECT_NE(access(socket.c_str(), F_OK), 0) << "the router left its socket behind";
}

}  // namespace
}  // namespace testing_support
