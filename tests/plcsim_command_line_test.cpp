// plcsim's command line as a user meets it: help on request, and every
// mistake refused in one line that says what is wrong, before anything
// is sent or served.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/router_process.h"
#include "tests/unix_socket.h"

namespace testing_support {
namespace {

constexpr int USAGE_ERROR = 2;

TEST(PlcsimHelp, PrintsTheUsageOnStandardOutputAndSucceeds) {
    const auto result = run_command(PLCSIM_PROGRAM, {"--help"});
    EXPECT_TRUE(result.exited(0)) << result.status;
    EXPECT_EQ(result.out.rfind("usage: plcsim serve", 0), 0U) << result.out;
    for (const char *line :
         {"plcsim fail GROUP STATUS [COUNT]", "plcsim delay GROUP MS [COUNT|all]",
          "plcsim watch NAME... [--interval-ms N]", "plcsim trace [--json]", "[--symbols FILE]",
          "plcsim symbols"}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(result.err.empty()) << result.err;
}

struct Mistake {
    const char *name;
    std::vector<std::string> args;
    const char *said;  // what the one line says
};

void PrintTo(const Mistake &m, std::ostream *os) { *os << m.name; }

class CommandLineMistake : public ::testing::TestWithParam<Mistake> {};

TEST_P(CommandLineMistake, IsRefusedInOneLine) {
    TempDir dir;  // where serve would make its socket, were it to start
    std::vector<std::string> args = GetParam().args;
    for (std::string &arg : args) {
        if (arg == "DIR") {
            arg = dir.path() + "/r/sock";
        }
    }
    const auto result = run_command(PLCSIM_PROGRAM, args);
    EXPECT_TRUE(result.exited(USAGE_ERROR)) << result.status;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_EQ(count_of(result.err, "\n"), 1) << result.err;
    EXPECT_NE(result.err.find(GetParam().said), std::string::npos) << result.err;
    EXPECT_NE(access((dir.path() + "/r").c_str(), F_OK), 0) << "nothing was served";
}

const std::string LONG_NAME(70000, 'n');

INSTANTIATE_TEST_SUITE_P(
    Mistakes, CommandLineMistake,
    ::testing::Values(
        Mistake{"EmptySocketPath", {"serve", "--socket", ""}, "--socket needs a path"},
        Mistake{"SocketWithoutAPath", {"status", "--socket"}, "--socket needs a value"},
        Mistake{"CycleOfTwoToThe31",
                {"serve", "--socket", "DIR", "--cycle-ms", "2147483648"},
                "--cycle-ms 2147483648 is not"},
        Mistake{"CycleOfTwoToThe32",
                {"serve", "--socket", "DIR", "--cycle-ms", "4294967296"},
                "--cycle-ms 4294967296 is not"},
        Mistake{"CycleBeyondADay",
                {"serve", "--socket", "DIR", "--cycle-ms", "86400001"},
                "from 0 to 86400000"},
        Mistake{"NegativeCycle", {"serve", "--socket", "DIR", "--cycle-ms", "-1"}, "-1 is not"},
        Mistake{"SignedHexStatus", {"fail", "0xF003", "0x-5"}, "0x-5 is not a valid status"},
        Mistake{"HexStatusBeyondInt32",
                {"fail", "0xF003", "0x80000000"},
                "0x80000000 is not a valid status"},
        Mistake{"DecimalStatusBeyondInt32",
                {"fail", "0xF003", "2147483648"},
                "2147483648 is not a valid status"},
        Mistake{"NameTooLongToGet", {"get", LONG_NAME}, "name too long"},
        Mistake{"NameTooLongToSet", {"set", LONG_NAME, "1"}, "name too long"},
        Mistake{"TooFewOperands", {"get"}, "wrong number of arguments for get (see plcsim --help)"},
        Mistake{"TooManyOperands",
                {"status", "now"},
                "wrong number of arguments for status (see plcsim --help)"},
        Mistake{"UnknownCommand", {"frobnicate"}, "unknown command frobnicate (see plcsim --help)"},
        Mistake{"UnknownOption",
                {"status", "--verbose"},
                "unknown option --verbose (see plcsim --help)"},
        Mistake{"NoCommand", {}, "no command given (see plcsim --help)"},
        Mistake{"SymbolsWithoutAFile", {"serve", "--symbols"}, "--symbols needs a value"},
        Mistake{
            "DelayBeyondADay", {"delay", "0xF005", "86400001"}, "86400001 is not a valid delay"},
        Mistake{"DelayCountNeitherNumberNorAll",
                {"delay", "0xF005", "100", "many"},
                "many is not a valid count (a number or all)"},
        Mistake{"WatchEveryZeroMs",
                {"watch", "MAIN.PLCVar", "--interval-ms", "0"},
                "0 is not a valid interval"},
        Mistake{"WatchOfNothing", {"watch"}, "wrong number of arguments for watch"},
        Mistake{"WatchOfANameTooLong", {"watch", LONG_NAME}, "name too long"},
        Mistake{"TraceWithAWord", {"trace", "all"}, "wrong number of arguments for trace"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PlcsimConnect, APermissionRefusedIsSaidAsSuchNotAsNoRouter) {
    TempDir dir;
    const std::string socket = dir.path() + "/sock";
    const int fd = listening_socket(socket);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(chmod(socket.c_str(), 0), 0);
    std::vector<std::string> command{PLCSIM_PROGRAM, "status", "--socket", socket};
    if (geteuid() == 0) {
        // Root is let through whatever the mode: the folder and socket
        // become another user's, who runs the command.
        ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(socket.c_str(), 0, 0), 0);
        command.insert(command.begin(),
                       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const auto result =
        run_command(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
    close(fd);
    EXPECT_TRUE(result.exited(1)) << result.status << result.err;
    EXPECT_EQ(count_of(result.err, "\n"), 1) << result.err;
    EXPECT_NE(result.err.find("permission denied at " + socket), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("no router"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace testing_support
