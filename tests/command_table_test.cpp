// plcsim's table of commands as its readers rely on it: every row a help
// that names what the row takes, each option one meaning wherever it is
// named, and a command's words read without an argv (a scenario file's
// step) as the command line reads them.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/cli/command_table.h"
#include "plcsim/cli/command_words.h"
#include "tests/case_names.h"

namespace testing_support {
namespace {

using plcsim::cli::Command;
using plcsim::cli::commands;
using plcsim::cli::Option;

// A row whose help leaves out an operand or an option would have the
// usage and the help say less than the command takes; the names the
// command line keeps for itself would be shadowed by a command's.
TEST(CommandTable, EveryRowHasAHelpThatNamesWhatItTakes) {
    std::set<std::string_view> names;
    for (const Command &c : commands()) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_TRUE(names.insert(c.name).second) << "two rows of one name";
        EXPECT_TRUE(
            c.help.synopsis.starts_with(std::string(c.name)) &&
            (c.help.synopsis.size() == c.name.size() || c.help.synopsis[c.name.size()] == ' '))
            << c.help.synopsis;
        EXPECT_FALSE(c.help.summary.empty());
        EXPECT_EQ(c.help.summary.find('\n'), std::string::npos) << c.help.summary;
        EXPECT_TRUE(c.help.examples.starts_with("  plcsim ")) << c.help.examples;
        EXPECT_TRUE(c.help.examples.ends_with("\n")) << c.help.examples;
        EXPECT_LE(c.minOperands, c.maxOperands);
        EXPECT_NE(c.run, nullptr);
        if (c.verbatimOperand) {
            EXPECT_LT(*c.verbatimOperand, c.maxOperands);
        }
        for (const Option &o : c.options) {
            EXPECT_TRUE(o.name.starts_with("--")) << o.name;
            for (const std::string_view own : {"--socket", "--help", "--version", "--"}) {
                EXPECT_NE(o.name, own) << "an option of the command line's own";
            }
            EXPECT_NE(c.help.synopsis.find(o.name), std::string::npos) << o.name;
            EXPECT_NE(c.help.operands.find("  " + std::string(o.name)), std::string::npos)
                << o.name << " is not told of in:\n"
                << c.help.operands;
        }
    }
}

// An option is read before the command it belongs to is known, by the
// first row that names it: two rows that name it must mean one option.
TEST(CommandTable, AnOptionOfSeveralCommandsIsOneOption) {
    for (const Command &c : commands()) {
        for (const Option &o : c.options) {
            const Option *read = plcsim::cli::option_named(o.name);
            ASSERT_NE(read, nullptr) << o.name;
            EXPECT_EQ(read->takesValue, o.takesValue) << o.name << " of " << c.name;
            EXPECT_EQ(read->repeats, o.repeats) << o.name << " of " << c.name;
        }
    }
}

// A command's words after its name, read as a step of a scenario reads
// them: nullopt where the command line would run the command, else its
// usage error's words.
struct Words {
    const char *name;
    std::string command;
    std::vector<std::string> words;
    std::optional<std::string> refusal;      // what the refusal begins with
    std::vector<std::string> operands = {};  // when taken
};

class CommandWords : public ::testing::TestWithParam<Words> {};

TEST_P(CommandWords, AreReadAsTheCommandLineReadsThem) {
    const Words &w = GetParam();
    const Command *command = plcsim::cli::command_named(w.command);
    ASSERT_NE(command, nullptr);
    const auto why = plcsim::cli::check_operands(*command, w.words);
    if (!w.refusal) {
        EXPECT_EQ(why, std::nullopt) << *why;
        const auto call = plcsim::cli::invocation_of(*command, w.words);
        ASSERT_TRUE(call) << call.error();
        EXPECT_EQ(call->operands, w.operands);
        EXPECT_FALSE(call->socketPath.empty());
    } else {
        ASSERT_NE(why, std::nullopt);
        EXPECT_TRUE(why->starts_with(*w.refusal)) << *why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CommandWords,
    ::testing::Values(
        Words{"Get", "get", {"MAIN.PLCVar"}, std::nullopt, {"MAIN.PLCVar"}},
        Words{"SetOfAValueThatLooksLikeAnOption",
              "set",
              {"MAIN.s", "--help"},
              std::nullopt,
              {"MAIN.s", "--help"}},
        Words{"OperandsAfterTheEndOfOptions",
              "watch",
              {"--interval-ms", "5", "--", "--odd"},
              std::nullopt,
              {"--odd"}},
        Words{"FailOfAGroupAndACount",
              "fail",
              {"0xF005", "1808", "2"},
              std::nullopt,
              {"0xF005", "1808", "2"}},
        Words{"TooFewOperands", "set", {"MAIN.s"}, "wrong number of arguments for set"},
        Words{"TooManyOperands", "status", {"now"}, "wrong number of arguments for status"},
        Words{"AnOptionOfAnotherCommand",
              "get",
              {"MAIN.x", "--json"},
              "--json is an option of trace only"},
        Words{
            "AnUnknownOption", "trace", {"--jsno"}, "unknown option --jsno (did you mean --json?)"},
        Words{"AnOptionWithoutItsValue",
              "watch",
              {"MAIN.x", "--interval-ms"},
              "--interval-ms needs a value"},
        Words{"AnIntervalOfNothing",
              "watch",
              {"MAIN.x", "--interval-ms", "0"},
              "0 is not a valid interval"},
        Words{"AGroupThePlcDoesNotAnswer",
              "fail",
              {"0xF009", "1808"},
              "the PLC answers no request of group 0xF009"},
        Words{"ADelayCountOfNoNumber",
              "delay",
              {"0xF005", "100", "many"},
              "many is not a valid count"},
        Words{"ANameTooLong", "get", {std::string(70000, 'n')}, "name too long"},
        Words{"ARetainResetAlone", "serve", {"--retain-reset"}, "--retain-reset goes with"},
        Words{"AnAddressNotOfThisMachine",
              "web",
              {"--listen", "192.0.2.1:80"},
              "--listen 192.0.2.1:80: "},
        Words{"AnEmptySocket", "status", {"--socket", ""}, "--socket needs a path"},
        Words{"HelpAskedForInAStep",
              "get",
              {"MAIN.x", "--help"},
              "--help is an option of plcsim alone"}),
    CaseName{});

// A whole step's words, the command's name first, as a reader handed the
// table's check reads them.
TEST(CommandWordsWithTheirName, AreCheckedByTheRowTheyName) {
    using plcsim::cli::check_command_words;
    EXPECT_EQ(check_command_words(std::vector<std::string>{"set", "MAIN.s", "-1"}), std::nullopt);
    EXPECT_EQ(check_command_words(std::vector<std::string>{"delay", "0xF005", "100", "many"}),
              "many is not a valid count (a number or all)");
    const auto unknown = check_command_words(std::vector<std::string>{"stauts"});
    ASSERT_NE(unknown, std::nullopt);
    EXPECT_TRUE(unknown->starts_with(
        "unknown command stauts (did you mean status?); the commands are serve, get, set"))
        << *unknown;
    EXPECT_EQ(check_command_words(std::vector<std::string>{}), "no command given");
}

}  // namespace
}  // namespace testing_support
