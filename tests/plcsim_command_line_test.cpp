// plcsim's command line as a user meets it: help on request, and every
// mistake refused in one line that says what is wrong, before anything
// is sent or served.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/raw_client.h"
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
    EXPECT_TRUE(result.err.ends_with(" (see plcsim --help)\n")) << result.err;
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
        Mistake{"StatusWithTwoSigns", {"fail", "0xF003", "+-5"}, "+-5 is not a valid status"},
        Mistake{"SignedCount", {"fail", "0xF003", "5", "+1"}, "+1 is not a valid count"},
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
        Mistake{"NegativeDelay", {"delay", "0xF005", "-1"}, "-1 is not a valid delay"},
        Mistake{"SetWithOnlyTheEndOfOptions",
                {"set", "MAIN.PLCVar", "--"},
                "wrong number of arguments for set"},
        Mistake{"OptionAfterTheEndOfOptions",
                {"get", "--", "MAIN.PLCVar", "--socket", "DIR"},
                "wrong number of arguments for get"},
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

// The edges of the command line, against a running router: where a word
// that looks like an option is a value, and what checks come first.
struct Edge {
    const char *name;
    std::vector<std::string> args;  // SOCKET stands for the router's socket
    int exitStatus;
    std::string out;  // USAGE: the usage
    std::string err;
    std::string symbol;  // and then get prints this for it
    std::string value;
};

void PrintTo(const Edge &e, std::ostream *os) { *os << e.name; }

class CommandLineEdge : public ::testing::TestWithParam<Edge> {
protected:
    void SetUp() override { ASSERT_TRUE(router_.ready()) << router_.log(); }

    TempDir dir_;
    RouterProcess router_{{"--symbols", [this] {
                               std::string path = dir_.path() + "/edge.sym";
                               std::ofstream(path) << "MAIN.s : STRING(8);\nMAIN.i : INT;\n";
                               return path;
                           }()}};
};

TEST_P(CommandLineEdge, BehavesAsTheUsageSays) {
    const Edge &e = GetParam();
    std::vector<std::string> args = e.args;
    for (std::string &arg : args) {
        if (arg == "SOCKET") {
            arg = router_.socket();
        }
    }
    const auto result = run_command(PLCSIM_PROGRAM, args);
    EXPECT_TRUE(result.exited(e.exitStatus)) << result.status << " " << result.err;
    if (e.out == "USAGE") {
        EXPECT_TRUE(result.out.starts_with("usage: plcsim serve")) << result.out;
    } else {
        EXPECT_EQ(result.out, e.out);
    }
    EXPECT_EQ(result.err, e.err);
    EXPECT_EQ(plcsim(router_.socket(), {"get", e.symbol}).out, e.value + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Edges, CommandLineEdge,
    ::testing::Values(Edge{"SetsAValueThatLooksLikeHelp",
                           {"set", "MAIN.s", "-h", "--socket", "SOCKET"},
                           0,
                           "",
                           "",
                           "MAIN.s",
                           "'-h'"},
                      Edge{"SetsAValueThatLooksLikeAnOption",
                           {"set", "--socket", "SOCKET", "MAIN.s", "--json"},
                           0,
                           "",
                           "",
                           "MAIN.s",
                           "'--json'"},
                      Edge{"SetsAValueAfterTheEndOfOptions",
                           {"set", "--socket", "SOCKET", "MAIN.s", "--", "-h"},
                           0,
                           "",
                           "",
                           "MAIN.s",
                           "'-h'"},
                      Edge{"SetsTheEndOfOptionsItself",
                           {"--socket", "SOCKET", "set", "MAIN.s", "--", "--"},
                           0,
                           "",
                           "",
                           "MAIN.s",
                           "'--'"},
                      Edge{"RefusesHelpAsAWholeNumber",
                           {"set", "MAIN.i", "-h", "--socket", "SOCKET"},
                           2,
                           "",
                           "plcsim: cannot set MAIN.i: '-h' is not a whole number\n",
                           "MAIN.i",
                           "0"},
                      Edge{"HelpBeforeTheValueIsHelp",
                           {"set", "-h", "--socket", "SOCKET"},
                           0,
                           "USAGE",
                           "",
                           "MAIN.s",
                           "''"},
                      Edge{"GetsANameAfterTheEndOfOptions",
                           {"get", "--socket", "SOCKET", "--", "MAIN.i"},
                           0,
                           "0\n",
                           "",
                           "MAIN.i",
                           "0"},
                      Edge{"WatchChecksEveryNameBeforeItPrintsAValue",
                           {"watch", "MAIN.i", "NOPE", "--socket", "SOCKET"},
                           1,
                           "",
                           "plcsim: unknown symbol: NOPE\n",
                           "MAIN.i",
                           "0"},
                      Edge{"NamesAnOddByteVisibly",
                           {"get", std::string("MAIN.\x1b[2J\x7f", 10), "--socket", "SOCKET"},
                           1,
                           "",
                           "plcsim: unknown symbol: MAIN.\\x1b[2J\\x7f\n",
                           "MAIN.i",
                           "0"}),
    [](const auto &info) { return std::string(info.param.name); });

// STATUS is decimal with its sign, + or -: the next request of the group
// is answered with it.
class FailStatus : public ::testing::TestWithParam<std::pair<const char *, std::int32_t>> {};

TEST_P(FailStatus, AnswersTheNextRequestWithTheSignedStatus) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    RawClient client(router.socket());
    client.send(frame(wire::Kind::OPEN_PORT, 1));
    ASSERT_EQ(client.status(), 0);
    const auto failed = plcsim(router.socket(), {"fail", "0xF005", GetParam().first});
    ASSERT_TRUE(failed.exited(0)) << failed.err;
    client.send(request(0xF005, 0x1001, 4, {}));
    EXPECT_EQ(client.status(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Signs, FailStatus,
                         ::testing::Values(std::pair{"+5", 5}, std::pair{"-5", -5},
                                           std::pair{"+2147483647", 2147483647}),
                         [](const auto &info) {
                             return std::string(info.param.first[0] == '+' ? "Plus" : "Minus") +
                                    std::to_string(info.index);
                         });

// A socket path that names a folder is refused before anything is made in it.
class FolderAsSocketPath : public ::testing::TestWithParam<const char *> {};

TEST_P(FolderAsSocketPath, IsRefusedWithNoLockFileLeftInTheFolder) {
    TempDir dir;
    const std::string path = dir.path() + GetParam();
    const auto served = run_command(PLCSIM_PROGRAM, {"serve", "--socket", path});
    EXPECT_TRUE(served.exited(1)) << served.status;
    EXPECT_EQ(served.err, "plcsim: the socket path " + path +
                              " names a folder, not a socket in it: add the socket's name, as in " +
                              dir.path() + "/router.sock\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Paths, FolderAsSocketPath, ::testing::Values("/", "/."),
                         [](const auto &info) { return info.index == 0 ? "Slash" : "Dot"; });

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
