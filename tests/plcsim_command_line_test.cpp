// plcsim's command line as a user meets it: help on request, and every
// mistake refused in one line that says what is wrong, before anything
// is sent or served.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/serve/serve.h"
#include "tests/background_command.h"
#include "tests/case_names.h"
#include "tests/raw_client.h"
#include "tests/router_process.h"
#include "tests/socket_causes.h"
#include "tests/unix_socket.h"
#include "wire/groups.h"
#include "wire/socket_path.h"

namespace testing_support {
namespace {

// Runs the plcsim program as a child process with a chosen command line and checks its exit
// status, standard output and standard error, mostly against exact text or required fragments.
// Tables of cases feed shared test bodies, so a new case is usually one more row. Cases that need
// a live router start one on a socket of its own and then send it commands or raw requests. The
// exit statuses keep two failures apart: USAGE_ERROR for a command line that is refused, 1 for a
// command that was understood but could not be carried out. Towards the end the choice of the
// socket path is tested too, once by calling the wire library inside the test process itself.
constexpr int USAGE_ERROR = 2;

TEST(PlcsimHelp, PrintsTheUsageOnStandardOutputAndSucceeds) {
    const auto result = run_command(PLCSIM_PROGRAM, {"--help"});
    EXPECT_TRUE(result.exited(0)) << result.status;
    // Searching backwards from position 0 can only match at position 0, so this asks whether the
    // output starts with the text.
    EXPECT_EQ(result.out.rfind("usage: plcsim serve", 0), 0U) << result.out;
    // Each piece is looked for on its own, so the usage may be reordered or rewrapped between
    // pieces without failing here.
    for (const char *line :
         {"plcsim fail GROUP STATUS [COUNT]", "plcsim delay GROUP MS [COUNT|all]",
          "plcsim watch NAME... [--interval-ms N]", "plcsim trace [--json]", "[--symbols FILE]",
          "plcsim symbols"}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line;
    }
    // Help that was asked for is a result, not a complaint, so nothing may reach standard error.
    EXPECT_TRUE(result.err.empty()) << result.err;
}

// Each command's own help: plcsim help CMD and plcsim CMD --help alike.
struct Helpful {
    // Becomes part of the test's name through CaseName, so it must be unique in its table and hold
    // only letters, digits and underscores, as gtest requires.
    const char *name;
    // The word as typed on the command line; the test also builds the expected heading, usage line
    // and example from it.
    std::string command;
    std::vector<std::string> names;  // what its help must name: operands, options, groups
};

class CommandHelp : public ::testing::TestWithParam<Helpful> {};

// Writes a group as the help prints it: 0x and at least four capital hex digits, so 7 gives 0x0007
// and 0xF005 gives 0xF005. The largest 32-bit value takes ten characters and the closing zero,
// which fits the 16 bytes.
std::string hex_group(unsigned group) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", group);
    return text;
}

// Takes the output of plcsim help CMD as the reference, checks its parts, and then requires the
// other two ways of asking to print exactly the same bytes. A change to the help text therefore
// needs checking in one place only.
TEST_P(CommandHelp, SaysWhatItDoesWithItsOperandsAndAnExample) {
    const std::string &command = GetParam().command;
    const auto asked = run_command(PLCSIM_PROGRAM, {"help", command});
    EXPECT_TRUE(asked.exited(0)) << asked.status;
    EXPECT_TRUE(asked.err.empty()) << asked.err;
    EXPECT_TRUE(asked.out.starts_with("plcsim " + command + ": ")) << asked.out;
    // The newline in front ties the word to the start of a line, so a mention of usage inside a
    // sentence does not count.
    EXPECT_NE(asked.out.find("\nusage: plcsim " + command), std::string::npos) << asked.out;
    EXPECT_NE(asked.out.find("\nexample"), std::string::npos) << asked.out;
    // The two spaces in front are the indent of an example line; the usage line has one space
    // before plcsim and cannot satisfy this.
    EXPECT_NE(asked.out.find("  plcsim " + command), std::string::npos) << asked.out;
    for (const std::string &name : GetParam().names) {
        EXPECT_NE(asked.out.find(name), std::string::npos) << name << " in:\n" << asked.out;
    }
    const auto option = run_command(PLCSIM_PROGRAM, {command, "--help"});
    EXPECT_TRUE(option.exited(0)) << option.status;
    // Compared with the first output rather than checked piece by piece, so the two forms cannot
    // drift apart even in text no row mentions.
    EXPECT_EQ(option.out, asked.out);
    // Help asked for twice over is the command's still, not help's.
    const auto both = run_command(PLCSIM_PROGRAM, {"help", command, "--help"});
    EXPECT_TRUE(both.exited(0)) << both.status;
    EXPECT_EQ(both.out, asked.out);
}

// The group numbers come from the KIV_GROUP constants through hex_group, so these rows follow the
// constants if they change. The label after each number is matched with its two separating spaces,
// which fixes the column layout of that list as well.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandHelp,
    ::testing::Values(
        Helpful{"Serve", "serve", {"--cycle-ms N", "--symbols FILE", "--verbose", "--socket PATH"}},
        Helpful{"Get", "get", {"NAME"}}, Helpful{"Set", "set", {"NAME", "VALUE"}},
        Helpful{"Symbols", "symbols", {"--socket PATH"}},
        Helpful{"Status", "status", {"--socket PATH"}},
        Helpful{
            "Fail",
            "fail",
            {"GROUP", "STATUS", "COUNT", hex_group(KIV_GROUP_HANDLE_BY_NAME) + "  handle by name",
             hex_group(KIV_GROUP_VALUE_BY_HANDLE) + "  value by handle",
             hex_group(KIV_GROUP_RELEASE_HANDLE) + "  release handle", "0 cancels",
             "Error: KivSyncReadReq: STATUS",
             "fail " + hex_group(KIV_GROUP_VALUE_BY_HANDLE) + " 1808 0"}},
        Helpful{"Delay",
                "delay",
                {"GROUP", "MS", "COUNT", "all",
                 hex_group(KIV_GROUP_HANDLE_BY_NAME) + "  handle by name",
                 hex_group(KIV_GROUP_VALUE_BY_HANDLE) + "  value by handle",
                 hex_group(KIV_GROUP_RELEASE_HANDLE) + "  release handle", "0 cancels",
                 "delay " + hex_group(KIV_GROUP_VALUE_BY_HANDLE) + " 0"}},
        Helpful{"Watch", "watch", {"NAME...", "--interval-ms N"}},
        Helpful{"Trace", "trace", {"--json"}}, Helpful{"Web", "web", {"--listen HOST:PORT"}},
        Helpful{"Help", "help", {"COMMAND"}}),
    CaseName{});

// The commands as the usage lists them, each with a help of its own.
TEST(EveryCommand, HasAHelpOfItsOwn) {
    const auto usage = run_command(PLCSIM_PROGRAM, {"--help"});
    // Taken from the printed usage rather than from a list kept here, so a command added to the
    // usage is tested without touching this test. A command shown on two usage lines would enter
    // twice and make the count at the end disagree.
    std::vector<std::string> commands;
    std::istringstream lines(usage.out);
    for (std::string line; std::getline(lines, line);) {
        // The first usage line begins with the word usage, the later ones with seven spaces in its
        // place, so both prefixes are 14 characters long and the command starts in the same
        // column.
        for (const std::string start : {"usage: plcsim ", "       plcsim "}) {
            // A dash there means a form such as plcsim --help, which has no command to ask about.
            // When the line is exactly the prefix, indexing at its size reads the terminating
            // zero, which std::string allows.
            if (line.starts_with(start) && line[start.size()] != '-') {
                const std::string rest = line.substr(start.size());
                // For a command without operands find returns npos, and substr then takes the rest
                // of the line.
                commands.push_back(rest.substr(0, rest.find(' ')));
            }
        }
    }
    // Stops the test if the parsing above found too little. With an empty list the loop would
    // check nothing and the final comparison would be 0 with 0, so a changed usage layout would
    // pass unnoticed.
    ASSERT_GE(commands.size(), 11U) << usage.out;
    std::set<std::string> helps;
    for (const std::string &command : commands) {
        const auto help = run_command(PLCSIM_PROGRAM, {"help", command});
        EXPECT_TRUE(help.exited(0)) << command << ": " << help.err;
        EXPECT_TRUE(help.out.starts_with("plcsim " + command + ": ")) << help.out;
        helps.insert(help.out);
        // The usage's line of it says what it does as its own help begins.
        const std::string prefix = "plcsim " + command + ": ";
        // The rest of the help's first line after the prefix. For get the prefix "plcsim get: " is
        // 12 long, so with the newline at position 40 the summary is the 28 characters from 12 on.
        const std::string summary =
            help.out.substr(prefix.size(), help.out.find('\n') - prefix.size());
        bool listed = false;
        for (const std::string &l : lines_of(usage.out)) {
            // The space after the command keeps a longer command with the same beginning from
            // matching. The two leading spaces belong to the list of summaries; the synopsis lines
            // are indented by seven and go on with plcsim, so they do not match.
            if (l.starts_with("  " + command + " ")) {
                // Assigned, not accumulated: if several lines matched, the last one would decide.
                listed = l.ends_with(" " + summary);
            }
        }
        EXPECT_TRUE(listed) << command << " has no line saying " << summary << " in:\n"
                            << usage.out;
    }
    // The set drops duplicates, so the sizes agree only when no two outputs are equal.
    EXPECT_EQ(helps.size(), commands.size()) << "two commands share a help";
    // Guards against a command that merely prints the general usage when asked for its help.
    EXPECT_EQ(helps.count(usage.out), 0U);
}

TEST(PlcsimVersion, PrintsTheProjectsVersion) {
    const auto result = run_command(PLCSIM_PROGRAM, {"--version"});
    EXPECT_TRUE(result.exited(0)) << result.status;
    // PROJECT_VERSION must be a macro holding a string literal, since the three pieces are joined
    // by the compiler; the program and this test have to be built with the same value.
    EXPECT_EQ(result.out, "plcsim " PROJECT_VERSION "\n");
    EXPECT_TRUE(result.err.empty()) << result.err;
}

struct Mistake {
    const char *name;
    // An argument that is exactly DIR is replaced by a socket path in the case's own temporary
    // folder; DIR inside a longer word stays as it is.
    std::vector<std::string> args;
    // Only a part of the line, so a row can stop before a list that may grow, as the
    // unknown-command rows do. The closing hint is checked for all rows by the test body, whether
    // or not the row repeats it.
    const char *said;  // what the one line says
};

class CommandLineMistake : public ::testing::TestWithParam<Mistake> {};

// Checks the form common to these refusals, status, silence on standard output, a single line and
// the closing hint, and then the row's own words. A mistake whose message lacks the hint does not
// belong in this table.
TEST_P(CommandLineMistake, IsRefusedInOneLine) {
    TempDir dir;  // where serve would make its socket, were it to start
    // A copy, because the parameter is const and shared with gtest, and the placeholder has to be
    // replaced.
    std::vector<std::string> args = GetParam().args;
    for (std::string &arg : args) {
        if (arg == "DIR") {
            // The folder r does not exist yet, so a serve that went ahead would have to create it,
            // and that is what the last check looks for.
            arg = dir.path() + "/r/sock";
        }
    }
    const auto result = run_command(PLCSIM_PROGRAM, args);
    EXPECT_TRUE(result.exited(USAGE_ERROR)) << result.status;
    EXPECT_TRUE(result.out.empty()) << result.out;
    // One newline in all, and the check below finds it at the very end, so together they mean
    // exactly one complete line.
    EXPECT_EQ(count_of(result.err, "\n"), 1) << result.err;
    EXPECT_NE(result.err.find(GetParam().said), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.ends_with(" (see plcsim --help)\n")) << result.err;
    // access returns nonzero when r is absent. For rows without DIR this holds anyway; it has
    // meaning for the serve rows that use it.
    EXPECT_NE(access((dir.path() + "/r").c_str(), F_OK), 0) << "nothing was served";
}

// Rows for get, set and watch pass this name without naming a socket and still expect a usage
// error about its length, not a message about a router or an unknown symbol.
const std::string LONG_NAME(70000, 'n');

// Many numbers here sit just past a limit. 86400001 is one more than the milliseconds of a day, 24
// * 60 * 60 * 1000 = 86400000. 2147483648 is one more than the largest signed 32-bit value, and
// 4294967296 cut to 32 bits would become 0, a permitted cycle, so it shows that the range is
// checked before any narrowing. 0xF007 follows directly on 0xF006, the last group answered. A lone
// -- is no operand: set with a name and -- still lacks its value.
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
        Mistake{"RetainResetWithoutAFile",
                {"serve", "--socket", "DIR", "--retain-reset"},
                "--retain-reset goes with --retain FILE"},
        Mistake{"EmptyRetainPath", {"serve", "--retain", ""}, "--retain needs a path"},
        Mistake{"RetainOfAnotherCommand",
                {"status", "--retain", "f"},
                "--retain is an option of serve only"},
        Mistake{"SignedHexStatus", {"fail", "0xF003", "0x-5"}, "0x-5 is not a valid status"},
        Mistake{"StatusWithTwoSigns", {"fail", "0xF003", "+-5"}, "+-5 is not a valid status"},
        Mistake{"SignedCount", {"fail", "0xF003", "5", "+1"}, "+1 is not a valid count"},
        Mistake{"HexStatusBeyondInt32",
                {"fail", "0xF003", "0x80000000"},
                "0x80000000 is not a valid status"},
        Mistake{"DecimalStatusBeyondInt32",
                {"fail", "0xF003", "2147483648"},
                "2147483648 is not a valid status"},
        // A fault on a group no request of which the PLC answers never comes due.
        Mistake{"FailOfAGroupThePlcDoesNotAnswer",
                {"fail", "0xF009", "1808"},
                "the PLC answers no request of group 0xF009; it answers 0xF003 (handle by name), "
                "0xF005 (value by handle), 0xF006 (release handle)"},
        Mistake{"DelayOfAGroupJustPastTheLastAnswered",
                {"delay", "0xF007", "100"},
                "the PLC answers no request of group 0xF007"},
        Mistake{"DelayOfGroupZero",
                {"delay", "0", "100"},
                "the PLC answers no request of group 0x0000"},
        Mistake{"NameTooLongToGet", {"get", LONG_NAME}, "name too long"},
        Mistake{"NameTooLongToSet", {"set", LONG_NAME, "1"}, "name too long"},
        Mistake{"TooFewOperands", {"get"}, "wrong number of arguments for get (see plcsim --help)"},
        Mistake{"TooManyOperands",
                {"status", "now"},
                "wrong number of arguments for status (see plcsim --help)"},
        Mistake{"UnknownCommand",
                {"frobnicate"},
                "unknown command frobnicate; the commands are serve, get, set, force, unforce, "
                "symbols, "
                "status,"},
        Mistake{"MistypedCommand",
                {"serv"},
                "unknown command serv (did you mean serve?); the commands are serve, get,"},
        Mistake{"CommandWithTwoLettersSwapped", {"stauts"}, "(did you mean status?)"},
        Mistake{"MistypedCommandAfterItsOperands",
                {"0xF005", "1808", "fial"},
                "unknown command 0xF005"},
        Mistake{
            "HelpOfAMistypedCommand", {"help", "gte"}, "unknown command gte (did you mean get?)"},
        Mistake{"HelpOptionOfAMistypedCommand",
                {"delya", "--help"},
                "unknown command delya (did you mean delay?)"},
        Mistake{"HelpOfTwoCommands", {"help", "get", "set"}, "wrong number of arguments for help"},
        Mistake{"UnknownOption", {"status", "--loud"}, "unknown option --loud (see plcsim --help)"},
        Mistake{"BeginningOfACommand", {"symb"}, "unknown command symb (did you mean symbols?)"},
        Mistake{"BeginningOfAnOption",
                {"watch", "MAIN.PLCVar", "--interval", "5"},
                "unknown option --interval (did you mean --interval-ms?)"},
        Mistake{"MistypedOption",
                {"trace", "--jsno"},
                "unknown option --jsno (did you mean --json?) (see plcsim --help)"},
        Mistake{"VerboseOutsideServe",
                {"status", "--verbose"},
                "--verbose is an option of serve only (see plcsim --help)"},
        // Each option belongs to its command: on another it is refused.
        Mistake{"CycleOfServeOnStatus",
                {"status", "--cycle-ms", "5", "--listen", "x", "--symbols", "nofile"},
                "--cycle-ms is an option of serve only"},
        Mistake{"JsonOfTraceOnGet",
                {"get", "MAIN.PLCVar", "--json"},
                "--json is an option of trace only"},
        Mistake{"IntervalOfWatchOnServe",
                {"serve", "--socket", "DIR", "--interval-ms", "5"},
                "--interval-ms is an option of watch only"},
        Mistake{"ListenOfWebOnDelay",
                {"delay", "0xF005", "100", "--listen", "127.0.0.1:0"},
                "--listen is an option of web only"},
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
    CaseName{});

// The edges of the command line, against a running router: where a word
// that looks like an option is a value, and what checks come first.
struct Edge {
    // Used for the test's name, under the same rules as in the other tables.
    const char *name;
    std::vector<std::string> args;  // SOCKET stands for the router's socket
    // In these rows 0 is success, 1 an unknown symbol or bad index, and 2 a value that does not
    // fit the symbol's type.
    int exitStatus;
    std::string out;  // HELP: the help of the command, the first word
    std::string err;
    // Read back after failed commands as well, which shows that a refused set changed nothing. It
    // must name a symbol that exists, since the value is compared with what get prints.
    std::string symbol;  // and then get prints this for it
    // As get prints it: strings stand in single quotes, so an empty string is '' and not an empty
    // line.
    std::string value;
};

// gtest builds a new fixture for each case, so each has its own router and symbols, and a value
// set by one row cannot be seen by another.
class CommandLineEdge : public ::testing::TestWithParam<Edge> {
protected:
    // A fatal failure here makes gtest skip the test body, so no command is run against a router
    // that did not come up; its log is shown instead.
    void SetUp() override { ASSERT_TRUE(router_.ready()) << router_.log(); }

    // Must stay declared before router_. Members are built in this order, and building router_
    // writes the symbol file into this folder; on the way out router_ is destroyed first, while
    // the folder still exists.
    TempDir dir_;
    // The lambda runs while the arguments are being made, so the symbol file is written first and
    // its path is then passed as the value of --symbols.
    RouterProcess router_{{"--symbols", [this] {
                               std::string path = dir_.path() + "/edge.sym";
                               // The stream is a temporary and closes at the end of this
                               // statement, so the file is complete on disk before the path is
                               // returned and the router starts.
                               std::ofstream(path)
                                   << "TYPE ST_Pair : STRUCT\n  a : INT;\nEND_STRUCT\nEND_TYPE\n"
                                      "MAIN.s : STRING(8);\nMAIN.i : INT;\n"
                                      "MAIN.aLevels : ARRAY[1..4] OF INT;\n"
                                      "MAIN.aGrid : ARRAY[1..2, 0..9] OF INT;\n"
                                      "MAIN.aPairs : ARRAY[1..2] OF ST_Pair;\n";
                               return path;
                           }()}};
};

// Runs the row's command first and only then reads the symbol back with a second command, so the
// final check sees the state the first one left in the router.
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
    if (e.out == "HELP") {
        // Compares only the beginning, as the full help is checked elsewhere. The name is taken
        // from the first argument, so a HELP row must start with its command, not with an option.
        EXPECT_TRUE(result.out.starts_with("plcsim " + e.args[0] + ": ")) << result.out;
    } else {
        EXPECT_EQ(result.out, e.out);
    }
    // The whole text is compared, unlike in the table of mistakes: an empty err in a row means
    // standard error must be silent.
    EXPECT_EQ(result.err, e.err);
    EXPECT_EQ(plcsim(router_.socket(), {"get", e.symbol}).out, e.value + "\n");
}

// Position decides what a dashed word means: after set and a name, -h is the value, while right
// after set it asks for help. In "-- --" the first ends the options and the second is the value.
// Rows with an index just outside an array read back its nearest valid element, such as aLevels[4]
// for aLevels[5]. The name with odd bytes is given its length, 10: five for "MAIN.", one for the
// escape byte, three for "[2J" and one for the last byte.
INSTANTIATE_TEST_SUITE_P(
    Edges, CommandLineEdge,
    ::testing::Values(
        Edge{"SetsAValueThatLooksLikeHelp",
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
             "HELP",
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
        // Names are IEC names: in any case, the symbol declared.
        Edge{"GetsTheSymbolNamedInAnotherCase",
             {"get", "main.S", "--socket", "SOCKET"},
             0,
             "''\n",
             "",
             "MAIN.s",
             "''"},
        Edge{"SetsTheSymbolNamedInAnotherCase",
             {"set", "MAIN.I", "5", "--socket", "SOCKET"},
             0,
             "",
             "",
             "MAIN.i",
             "5"},
        Edge{"WatchTakesANameInAnotherCaseAndChecksTheRest",
             {"watch", "MAIN.i", "Main.S", "NOPE", "--socket", "SOCKET"},
             1,
             "",
             "plcsim: unknown symbol: NOPE\n",
             "MAIN.i",
             "0"},
        // An index outside an array names its bounds.
        Edge{"GetsAnIndexPastTheEndOfAnArray",
             {"get", "MAIN.aLevels[5]", "--socket", "SOCKET"},
             1,
             "",
             "plcsim: unknown symbol: MAIN.aLevels[5] (MAIN.aLevels is ARRAY[1..4] OF "
             "INT: index 5 lies outside 1..4)\n",
             "MAIN.aLevels[4]",
             "0"},
        Edge{"SetsAnIndexBeforeTheStartOfAnArray",
             {"set", "MAIN.aLevels[0]", "1", "--socket", "SOCKET"},
             1,
             "",
             "plcsim: unknown symbol: MAIN.aLevels[0] (MAIN.aLevels is ARRAY[1..4] OF "
             "INT: index 0 lies outside 1..4)\n",
             "MAIN.aLevels[1]",
             "0"},
        Edge{"GetsAMemberOfAnElementPastTheEnd",
             {"get", "main.apairs[3].a", "--socket", "SOCKET"},
             1,
             "",
             "plcsim: unknown symbol: main.apairs[3].a (MAIN.aPairs is ARRAY[1..2] OF "
             "ST_Pair: index 3 lies outside 1..2)\n",
             "MAIN.aPairs[2].a",
             "0"},
        Edge{"GetsTheSecondIndexPastItsDimension",
             {"get", "MAIN.aGrid[2,10]", "--socket", "SOCKET"},
             1,
             "",
             "plcsim: unknown symbol: MAIN.aGrid[2,10] (MAIN.aGrid is ARRAY[1..2, "
             "0..9] OF INT: index 10 lies outside 0..9)\n",
             "MAIN.aGrid[2,9]",
             "0"},
        Edge{"GetsOneIndexOfTwo",
             {"get", "MAIN.aGrid[1]", "--socket", "SOCKET"},
             1,
             "",
             "plcsim: unknown symbol: MAIN.aGrid[1] (MAIN.aGrid is ARRAY[1..2, 0..9] "
             "OF INT: it takes 2 indices)\n",
             "MAIN.i",
             "0"},
        Edge{"GetsAnIndexOfNoArray",
             {"get", "MAIN.i[1]", "--socket", "SOCKET"},
             1,
             "",
             "plcsim: unknown symbol: MAIN.i[1] (MAIN.i is INT: it is no array)\n",
             "MAIN.i",
             "0"},
        Edge{"NamesNoSymbolForANameOneLetterOff",
             {"get", "MAIN.j", "--socket", "SOCKET"},
             1,
             "",
             "plcsim: unknown symbol: MAIN.j\n",
             "MAIN.i",
             "0"},
        Edge{"NamesAnOddByteVisibly",
             {"get", std::string("MAIN.\x1b[2J\x7f", 10), "--socket", "SOCKET"},
             1,
             "",
             "plcsim: unknown symbol: MAIN.\\x1b[2J\\x7f\n",
             "MAIN.i",
             "0"}),
    CaseName{});

// STATUS is decimal with its sign, + or -: the next request of the group
// is answered with it.
class FailStatus : public ::testing::TestWithParam<std::pair<const char *, std::int32_t>> {};

// The fault is set by a separate plcsim process and met by a raw client, so this covers the whole
// way of the number: parsed from text, sent to the router, and returned in a reply with its sign
// intact.
TEST_P(FailStatus, AnswersTheNextRequestWithTheSignedStatus) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    RawClient client(router.socket());
    client.send(frame(wire::Kind::OPEN_PORT, 1));
    // Takes the reply to the opening first, so that the next status read belongs to the request
    // and not to this.
    ASSERT_EQ(client.status(), 0);
    // No COUNT is given; one request is all this test sends. The command has ended before that
    // request goes out, so the fault is already in place.
    const auto failed = plcsim(router.socket(), {"fail", "0xF005", GetParam().first});
    ASSERT_TRUE(failed.exited(0)) << failed.err;
    // Has to be of the group named in the fail command, as a fault applies to one group.
    client.send(request(0xF005, 0x1001, 4, {}));
    EXPECT_EQ(client.status(), GetParam().second);
}

// 2147483647 is the largest signed 32-bit value, the counterpart of the rows for fail that refuse
// 2147483648.
INSTANTIATE_TEST_SUITE_P(Signs, FailStatus,
                         ::testing::Values(std::pair{"+5", 5}, std::pair{"-5", -5},
                                           std::pair{"+2147483647", 2147483647}),
                         [](const auto &info) {
                             // The signs themselves are not allowed in a gtest name, so they are
                             // spelled out. The index keeps the two positive rows apart: Plus0,
                             // Minus1, Plus2.
                             return std::string(info.param.first[0] == '+' ? "Plus" : "Minus") +
                                    std::to_string(info.index);
                         });

// A socket path that names a folder is refused before anything is made in it.
class FolderAsSocketPath : public ::testing::TestWithParam<const char *> {};

// The folder exists and is writable, so only the form of the path can be the reason for the
// refusal. The exit status is 1, not USAGE_ERROR, and the message carries no hint to see the help.
TEST_P(FolderAsSocketPath, IsRefusedWithNoLockFileLeftInTheFolder) {
    TempDir dir;
    const std::string path = dir.path() + GetParam();
    const auto served = run_command(PLCSIM_PROGRAM, {"serve", "--socket", path});
    EXPECT_TRUE(served.exited(1)) << served.status;
    // The path is repeated as it was typed, with its trailing slash or dot, while the suggestion
    // is built on the plain folder.
    EXPECT_EQ(served.err, "plcsim: the socket path " + path +
                              " names a folder, not a socket in it: add the socket's name, as in " +
                              dir.path() + "/router.sock\n");
    // Counts hidden files too, so a lock file with any name would be noticed.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Names the rows by position, so the names here have to follow the order of the values.
INSTANTIATE_TEST_SUITE_P(Paths, FolderAsSocketPath, ::testing::Values("/", "/."),
                         [](const auto &info) { return info.index == 0 ? "Slash" : "Dot"; });

// Puts a real listening socket in place and takes all permissions from it, so connecting fails on
// permission alone. A message about a missing router would send the user off to start a second
// one.
TEST(PlcsimConnect, APermissionRefusedIsSaidAsSuchNotAsNoRouter) {
    TempDir dir;
    const std::string socket = dir.path() + "/sock";
    // Kept open until the command has ended, so there is a listener at the path throughout.
    const int fd = listening_socket(socket);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(chmod(socket.c_str(), 0), 0);
    std::vector<std::string> command{PLCSIM_PROGRAM, "status", "--socket", socket};
    // The user with id 0 is not stopped by file modes, so the command then has to run under
    // another id for the mode to count.
    if (geteuid() == 0) {
        // Root is let through whatever the mode: the folder and socket
        // become another user's, who runs the command.
        ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
        // The socket stays with root and keeps its empty mode, while the folder above now belongs
        // to id 65534. The command can pass through the folder and is stopped at the socket
        // itself.
        ASSERT_EQ(chown(socket.c_str(), 0, 0), 0);
        // Goes in front of the whole command, so setpriv becomes the program to run and plcsim
        // with its arguments becomes setpriv's operands. Clearing the groups keeps root's
        // supplementary groups from being inherited.
        command.insert(command.begin(),
                       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    // run_command takes the program apart from its arguments, so the first word is split off here,
    // whether it is plcsim or setpriv.
    const auto result =
        run_command(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
    close(fd);
    EXPECT_TRUE(result.exited(1)) << result.status << result.err;
    EXPECT_EQ(count_of(result.err, "\n"), 1) << result.err;
    EXPECT_NE(result.err.find("permission denied at " + socket), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("no router"), std::string::npos) << result.err;
}

// Every refusal to use a socket names its true cause and a safe way on:
// never to change a folder that is someone else's, the system's or shared.
using SocketRefusal = SocketCauseTest;

// The router refuses to serve there and a command to connect there, each
// in one line, and serve leaves nothing behind.
TEST_P(SocketRefusal, NamesTheCauseAndASafeWayOn) {
    const std::string socket = GetParam().socket(dir_.path());
    // Everything before the last slash, but at least one character, so that a socket directly
    // under the root keeps its folder: "/sock" has its slash at 0 and gives "/", "/a/sock" has it
    // at 2 and gives "/a".
    const std::string folder = socket.substr(0, std::max<std::size_t>(socket.rfind('/'), 1));
    // Noted before anything runs, because some cases may start without the folder; the last check
    // compares with this instead of assuming either state.
    const bool folderWasThere = access(folder.c_str(), F_OK) == 0;
    // Both commands are put to the same path in the same state, status first, so serve has not yet
    // run when the client's message is checked.
    for (const std::string command : {"status", "serve"}) {
        const auto result = run_command(PLCSIM_PROGRAM, {command, "--socket", socket});
        EXPECT_TRUE(result.exited(1)) << command << ": " << result.status << " " << result.err;
        EXPECT_EQ(count_of(result.err, "\n"), 1) << command << ": " << result.err;
        EXPECT_TRUE(result.err.starts_with("plcsim: ")) << command << ": " << result.err;
        std::vector<std::string> says = GetParam().says;
        // The client may have more to say than the router; those parts are added to the copy for
        // status only, and serve is held to the common ones.
        if (command == "status") {
            says.insert(says.end(), GetParam().clientSays.begin(), GetParam().clientSays.end());
        }
        for (const std::string &part : says) {
            EXPECT_NE(result.err.find(filled(part, socket)), std::string::npos)
                << command << ": " << filled(part, socket) << " in: " << result.err;
        }
        // Compares two truths, so it fails both when the advice is missing where it is expected
        // and when it appears where it is not.
        EXPECT_EQ(result.err.find("chmod") != std::string::npos, GetParam().chmodAdvised)
            << command << ": " << result.err;
    }
    // The lock file's name is the socket path with .lock added, so it would lie beside the socket.
    EXPECT_NE(access((socket + ".lock").c_str(), F_OK), 0) << "serve left its lock file";
    // Holds either way round: a folder that was missing must still be missing, and one that was
    // there must not have been removed.
    EXPECT_EQ(access(folder.c_str(), F_OK) == 0, folderWasThere) << "serve made " << folder;
}

INSTANTIATE_TEST_SUITE_P(Causes, SocketRefusal, ::testing::ValuesIn(serve_refusals()), CaseName{});

// The longest path a socket address holds, 107 bytes: served and reached.
TEST(SocketPathOfTheLongestLength, IsServedAndReached) {
    const TempDir dir;
    // Fills the name up to the limit whatever the folder's length: a folder path of 20 bytes, one
    // slash and 106 - 20 = 86 letters make 107. The folder path must be shorter than 106 bytes, or
    // no room is left for a name.
    const std::string socket = dir.path() + "/" + std::string(106 - dir.path().size(), 'x');
    ASSERT_EQ(socket.size(), 107U);
    BackgroundCommand router(PLCSIM_PROGRAM, {"serve", "--socket", socket});
    // The router runs in the background, so the socket has to appear before a command can reach
    // it; if it does not, the router's own error output is shown.
    ASSERT_TRUE(wait_for_socket(socket, LONG_WAIT, router.pid())) << router.err();
    const auto result = plcsim(socket, {"status"});
    EXPECT_TRUE(result.exited(0)) << result.status << " " << result.err;
    // A new router has neither ports nor handles, and the status command does not count itself as
    // a port.
    EXPECT_EQ(result.out, "ports: 0\nhandles: 0\n");
}

// The folder exists but holds no socket, so connecting fails with the system's error for a missing
// file, whose text stands in the brackets. The message is compared as a whole, advice included.
TEST(SocketRefusalOfACommand, WithNoRouterTellsToStartOne) {
    TempDir dir;
    const auto result = plcsim(dir.path() + "/sock", {"status"});
    EXPECT_TRUE(result.exited(1)) << result.status;
    EXPECT_EQ(result.err, "plcsim: no router running at " + dir.path() +
                              "/sock (No such file or directory): start one with plcsim serve\n");
}

TEST(SocketRefusalOfServe, WithAnotherRouterThereNamesItsPid) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    const auto result = run_command(PLCSIM_PROGRAM, {"serve", "--socket", router.socket()});
    // A status with a name of its own, taken from plcsim's namespace so that the test follows its
    // value. Lookup before the double colon skips functions, so the helper called plcsim does not
    // get in the way.
    EXPECT_TRUE(result.exited(plcsim::ANOTHER_ROUTER_SERVES)) << result.status;
    // The pid must be that of the router already running, as the advice to kill it would otherwise
    // hit another process. It appears twice in the message, and both places are checked.
    const std::string pid = std::to_string(router.pid());
    EXPECT_EQ(result.err, "plcsim: another router (pid " + pid + ") is already serving at " +
                              router.socket() + ": stop it first (kill " + pid +
                              "), or use that one\n");
}

// Where the library, the router and the commands look for the socket.
struct SocketPathCase {
    const char *name;
    const char *routerSocket;  // KIV_ROUTER_SOCKET; nullptr: unset
    const char *runtimeDir;    // XDG_RUNTIME_DIR; nullptr: unset
    // The path expected in full, compared for equality.
    std::string path;
};

class SocketPathChoice : public ::testing::TestWithParam<SocketPathCase> {
protected:
    // Keeps unset and empty apart: nullptr removes the variable, "" leaves it present without a
    // value, and the table has rows for both. The 1 makes setenv replace a value inherited from
    // the shell.
    static void set(const char *name, const char *value) {
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    }
};

TEST_P(SocketPathChoice, FollowsTheEnvironment) {
    set("KIV_ROUTER_SOCKET", GetParam().routerSocket);
    set("XDG_RUNTIME_DIR", GetParam().runtimeDir);
    // Asked of the library directly in this process, which is why the variables are changed here
    // and not passed to a child. Both are set or removed in each case, so neither the shell nor an
    // earlier case influences the answer.
    EXPECT_EQ(wire::router_socket_path(), GetParam().path);
}

// Carries the effective user id so that each user has a folder of their own under /tmp: id 1000
// gives /tmp/kivrouter-1000/router.sock.
const std::string DEFAULT_SOCKET = "/tmp/kivrouter-" + std::to_string(geteuid()) + "/router.sock";

// The order of preference: KIV_ROUTER_SOCKET if not empty, then the runtime folder if it is an
// absolute path, then the default. An empty variable counts like an unset one, so NamedEmpty falls
// through to the runtime folder and EmptyRuntimeFolder to the default.
INSTANTIATE_TEST_SUITE_P(
    Environments, SocketPathChoice,
    ::testing::Values(
        SocketPathCase{"Named", "/r/s.sock", "/run/user/7", "/r/s.sock"},
        SocketPathCase{"NamedEmpty", "", "/run/user/7", "/run/user/7/kivrouter/router.sock"},
        SocketPathCase{"RuntimeFolder", nullptr, "/run/user/7",
                       "/run/user/7/kivrouter/router.sock"},
        SocketPathCase{"RelativeRuntimeFolder", nullptr, "run/user/7", DEFAULT_SOCKET},
        SocketPathCase{"DotRuntimeFolder", nullptr, ".", DEFAULT_SOCKET},
        SocketPathCase{"EmptyRuntimeFolder", nullptr, "", DEFAULT_SOCKET},
        SocketPathCase{"Neither", nullptr, nullptr, DEFAULT_SOCKET}),
    CaseName{});

// A runtime folder that is no absolute path is no runtime folder: the
// default is used in its place, never a path relative to where one stands.
TEST(SocketPath, ARelativeRuntimeFolderIsIgnored) {
    TempDir dir;
    // Here the program is run with the variables given to it, so the rule is seen in the command's
    // message too. The empty KIV_ROUTER_SOCKET keeps a value from the user's shell from deciding
    // the path first.
    const auto result = run_command(PLCSIM_PROGRAM, {"status"},
                                    {{"KIV_ROUTER_SOCKET", ""}, {"XDG_RUNTIME_DIR", "relative"}});
    EXPECT_EQ(result.err.find("relative"), std::string::npos) << result.err;
    if (!result.exited(0)) {  // unless the user's own router serves there
        // The space in front shows that the path begins at /tmp, and is not the tail of a longer
        // path with some other folder before it.
        EXPECT_NE(result.err.find(" /tmp/kivrouter-" + std::to_string(geteuid()) + "/router.sock"),
                  std::string::npos)
            << result.err;
    }
}

}  // namespace
}  // namespace testing_support
