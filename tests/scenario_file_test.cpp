// What the reader of scenarios makes of a file: every step kind read into
// what it means, and every fault found in one reading, each at its line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/cli/command_words.h"
#include "plcsim/core/change_words.h"
#include "plcsim/scenario/scenario_file.h"
#include "tests/case_names.h"

namespace plcsim::scenario {
namespace {

using namespace std::chrono_literals;
using testing_support::PrintTo;

// For texts that must be readable. Because it returns a value it cannot use ASSERT, so a failure
// is reported here and an empty Scenario goes back; the callers check the number of steps or
// expectations before they index into them. The command check passed in is the command line's own.
Scenario read_ok(const std::string &text) {
    auto read = read_scenario(text, "s.scenario", cli::check_command_words);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : Scenario{};
}

TEST(ScenarioFile, ReadsEachKindOfStep) {
    const Scenario s = read_ok(
        "# the demo, with the plant beside it\n"
        "seed 42\n"
        "at 1.5s set MAIN.nSpeed 100   # a comment after a step\n"
        "every 500ms set MAIN.nTick 1\n"
        "every 1s from 2s to 5s force MAIN.bOn TRUE\n"
        "when MAIN.bStart becomes TRUE after 200ms set MAIN.bRunning TRUE\n"
        "when MAIN.fLevel >= 80 set MAIN.bAlarm TRUE\n"
        "when written MAIN.nSetpoint set MAIN.nActual MAIN.nSetpoint\n"
        "at 0.5s key Enter\n"
        "at 1min key Ctrl+C\n"
        "at 3s stop router\n"
        "at 4s start router\n"
        "at 5s stall router 2s\n"
        "at 6s fail 0xF005 1808 2\n"
        "at 6s set MAIN.w 16#00FF\n"
        "end after 10s\n");
    // Sixteen lines give thirteen steps, since the comment line, the seed and the end are not
    // steps.
    ASSERT_EQ(s.steps.size(), 13U);
    EXPECT_EQ(s.seed, 42U);
    EXPECT_EQ(s.endAfter, 10s);

    EXPECT_EQ(s.steps[0].kind, StepKind::AT);
    EXPECT_EQ(s.steps[0].at, 1500ms);
    EXPECT_EQ(s.steps[0].line, 3U);
    // The kept text ends before the trailing comment, and the blanks in front of the # are gone as
    // well.
    EXPECT_EQ(s.steps[0].text, "at 1.5s set MAIN.nSpeed 100");
    // The words hold the command alone, without its time. std::get throws if the action is of
    // another kind, so a wrong kind fails the test as well.
    EXPECT_EQ(std::get<PlcCommand>(s.steps[0].action).words,
              (std::vector<std::string>{"set", "MAIN.nSpeed", "100"}));

    EXPECT_EQ(s.steps[1].kind, StepKind::EVERY);
    EXPECT_EQ(s.steps[1].period, 500ms);
    EXPECT_EQ(s.steps[1].at, 500ms) << "every P first runs a period after the start";
    EXPECT_FALSE(s.steps[1].until);
    // Given a from time, the first run is at that time and not one period after the start.
    EXPECT_EQ(s.steps[2].at, 2s);
    EXPECT_EQ(s.steps[2].until, 5s);

    EXPECT_EQ(s.steps[3].when.trigger, Trigger::BECOMES);
    EXPECT_EQ(s.steps[3].when.symbol, "MAIN.bStart");
    EXPECT_EQ(s.steps[3].when.value, "TRUE");
    EXPECT_EQ(s.steps[3].after, 200ms);
    EXPECT_EQ(s.steps[4].when.trigger, Trigger::COMPARES);
    EXPECT_EQ(s.steps[4].when.op, ">=");
    EXPECT_EQ(s.steps[4].when.value, "80");
    // A when step without an after part is answered with no delay.
    EXPECT_EQ(s.steps[4].after, 0ms);
    EXPECT_EQ(s.steps[5].when.trigger, Trigger::WRITTEN);
    // The symbol's name stays a plain word here. Reading a scenario does not look up its value,
    // which exists only once the scenario runs.
    EXPECT_EQ(std::get<PlcCommand>(s.steps[5].action).words.back(), "MAIN.nSetpoint");

    // A key is kept as the bytes it sends: Enter is a carriage return, and Ctrl+C is the byte 3.
    EXPECT_EQ(std::get<KeyPress>(s.steps[6].action).bytes, "\r");
    EXPECT_EQ(std::get<KeyPress>(s.steps[7].action).bytes, "\x03");
    EXPECT_EQ(s.steps[7].at, 60s);
    EXPECT_EQ(std::get<RouterStep>(s.steps[8].action).change, RouterChange::STOP);
    EXPECT_EQ(std::get<RouterStep>(s.steps[9].action).change, RouterChange::START);
    EXPECT_EQ(std::get<RouterStep>(s.steps[10].action).change, RouterChange::STALL);
    EXPECT_EQ(std::get<RouterStep>(s.steps[10].action).stall, 2s);
    EXPECT_EQ(std::get<PlcCommand>(s.steps[12].action).words[2], "16#00FF")
        << "a # inside a word is the value's, not a comment";
}

// Each expectation remembers the index of the last step above it. The first has no step above it,
// the next four lines of expectations follow the steps in turn, and those after the key q follow
// step 1.
TEST(ScenarioFile, ReadsEachExpectationAndTheStepItFollows) {
    const Scenario s = read_ok(
        "expect read MAIN.PLCVar\n"
        "at 1s key Enter\n"
        "expect 3 reads MAIN.PLCVar\n"
        "expect write MAIN.PLCVar 0 within 500ms\n"
        "expect no write MAIN.nSetpoint\n"
        "at 2s key q\n"
        "expect handles released\n"
        "expect exit 0\n"
        "expect stdout \"Value: 11\"\n"
        "expect stderr \"Error: \\\"KivSyncReadReq\\\": 1808\"\n");
    ASSERT_EQ(s.expectations.size(), 8U);
    EXPECT_EQ(s.expectations[0].kind, ExpectKind::READ);
    // A read without a number leaves the count empty, which is not the same as a count of 0 or 1.
    EXPECT_FALSE(s.expectations[0].count);
    EXPECT_FALSE(s.expectations[0].afterStep) << "before every step: measured from the start";
    EXPECT_EQ(s.expectations[1].count, 3U);
    // This is step 0, a set value, and differs from the empty one above: comparing an empty
    // optional with 0 gives false.
    EXPECT_EQ(s.expectations[1].afterStep, 0U);
    EXPECT_EQ(s.expectations[2].kind, ExpectKind::WRITE);
    EXPECT_EQ(s.expectations[2].value, "0");
    EXPECT_EQ(s.expectations[2].within, 500ms);
    EXPECT_EQ(s.expectations[3].kind, ExpectKind::NO_WRITE);
    EXPECT_EQ(s.expectations[4].kind, ExpectKind::HANDLES_RELEASED);
    EXPECT_EQ(s.expectations[4].afterStep, 1U);
    EXPECT_EQ(s.expectations[5].exitStatus, 0);
    EXPECT_EQ(s.expectations[6].value, "Value: 11");
    EXPECT_EQ(s.expectations[7].kind, ExpectKind::STDERR);
    // Inside the quotes a backslash before a quote makes it part of the text, so the stored value
    // has plain quotes and no backslashes.
    EXPECT_EQ(s.expectations[7].value, "Error: \"KivSyncReadReq\": 1808");
    EXPECT_EQ(s.expectations[7].line, 10U);
}

// An empty read means that the text must be refused as a time.
struct Time {
    const char *name;
    const char *text;
    std::optional<Duration> read;
};

class ScenarioTime : public ::testing::TestWithParam<Time> {};

TEST_P(ScenarioTime, ReadsAsWritten) { EXPECT_EQ(read_duration(GetParam().text), GetParam().read); }

// A day is the longest time allowed: 1440min is 86400s and is read, while 86401s is refused. 0s is
// a valid time here, although a step that uses it as the period of every is refused.
INSTANTIATE_TEST_SUITE_P(
    Times, ScenarioTime,
    ::testing::Values(Time{"milliseconds", "250ms", 250ms}, Time{"fraction", "1.5s", 1500ms},
                      Time{"minutes", "2min", 120s}, Time{"zero", "0s", 0ms},
                      Time{"a day", "1440min", 86400s}, Time{"past a day", "86401s", std::nullopt},
                      Time{"no unit", "15", std::nullopt}, Time{"sign", "-1s", std::nullopt},
                      Time{"unit alone", "ms", std::nullopt},
                      Time{"two points", "1.2.3s", std::nullopt},
                      Time{"hours", "1h", std::nullopt}),
    testing_support::CaseName{});

// A value as a recording writes it into a step reads back as the one word
// it was, blanks, quotes and all.
struct Written {
    const char *name;
    const char *value;
};

class StepWord : public ::testing::TestWithParam<Written> {};

// Writes the value with step_word() and reads the whole step back. Exactly three words must come
// out, so a value that was split, cut short or lost changes the list and fails the check.
TEST_P(StepWord, ReadsBackAsTheValueItWrites) {
    const std::string value = GetParam().value;
    const Scenario s = read_ok("at 1s set MAIN.sText " + step_word(value) + "\n");
    ASSERT_EQ(s.steps.size(), 1U);
    EXPECT_EQ(std::get<PlcCommand>(s.steps[0].action).words,
              (std::vector<std::string>{"set", "MAIN.sText", value}));
}

// The values are those that plain writing would damage. Blanks would split a value into several
// words, a # at the front would begin a comment, and an empty value would vanish and leave two
// words. The # in 16#FF stands inside a word, where it begins no comment.
INSTANTIATE_TEST_SUITE_P(Values, StepWord,
                         ::testing::Values(Written{"plain", "22.25"},
                                           Written{"a string with blanks", "'hello world'"},
                                           Written{"an array", "[1, 2, 3]"},
                                           Written{"a structure", "(nSpeed := 5, bOn := TRUE)"},
                                           Written{"a comment's mark first", "#1"},
                                           Written{"a mark inside", "16#FF"},
                                           Written{"quotes and backslashes", "'a\"b\\c'"},
                                           Written{"a tab", "'a\tb'"}, Written{"empty", ""}),
                         testing_support::CaseName{});

// The error is compared as a whole, so a fault too many or too few fails the case as much as a
// wrong wording does.
struct Fault {
    const char *name;
    const char *text;
    const char *error;  // the whole failure, every fault a line
};

class UnreadableScenario : public ::testing::TestWithParam<Fault> {};

TEST_P(UnreadableScenario, SaysEachFaultAtItsLine) {
    const auto read = read_scenario(GetParam().text, "s.scenario", cli::check_command_words);
    // An ASSERT, because error() may be asked for only when the reading has failed.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnreadableScenario,
    ::testing::Values(
        Fault{"several in one reading",
              "at 1s set MAIN.PLCVar 1\n"
              "at soon set MAIN.PLCVar 2\n"
              "\n"
              "at 2s sett MAIN.PLCVar 3\n",
              "s.scenario:2: soon is not a time (500ms, 1.5s, 2min, at most a day)\n"
              "s.scenario:4: sett is no step: a step is key, stop router, start router, stall "
              "router, or a command that changes the PLC (set, force, unforce, fail, delay, cut, "
              "drop, garble)"},
        Fault{"no step word", "later set MAIN.PLCVar 1\n",
              "s.scenario:1: later begins no step: a line begins with at, every, when, expect, "
              "seed or end"},
        Fault{"when without what", "at 1s\n",
              "s.scenario:1: the step says when but not what: a key, a router step or a command"},
        Fault{"operands as the command line counts them", "at 1s set MAIN.PLCVar\n",
              "s.scenario:1: wrong number of arguments for set"},
        Fault{"fault order read as fail reads it", "at 1s fail 0xF005 lots\n",
              "s.scenario:1: lots is not a valid status (decimal or 0x hex, 32-bit signed)"},
        Fault{"a group the PLC does not answer", "at 1s delay 0x1234 100\n",
              "s.scenario:1: the PLC answers no request of group 0x1234; it answers 0xF003 "
              "(handle by name), 0xF005 (value by handle), 0xF006 (release handle)"},
        Fault{"unknown key", "at 1s key Hyper\n",
              "s.scenario:1: Hyper is no key: Enter, Tab, Esc, Space, Backspace, Up, Down, Left, "
              "Right, Ctrl+A to Ctrl+Z, or one character"},
        Fault{"stall without time", "at 1s stall router\n",
              "s.scenario:1: stall router takes how long (stall router 2s)"},
        Fault{"every of nothing", "every 0s set MAIN.PLCVar 1\n",
              "s.scenario:1: every needs a period above 0"},
        Fault{"every ending before it begins", "every 1s from 5s to 2s key q\n",
              "s.scenario:1: to 2s comes before the first time, 5.000s"},
        Fault{"when of no condition", "when MAIN.a is 3 key q\n",
              "s.scenario:1: when takes SYMBOL becomes VALUE, SYMBOL OP VALUE (=, <>, <, <=, "
              ">, >=) or written SYMBOL"},
        Fault{"expect of nothing known", "expect miracle\n",
              "s.scenario:1: expect takes read SYMBOL, N reads SYMBOL, write SYMBOL VALUE "
              "[within TIME], no write SYMBOL, handles released, exit N, stdout \"TEXT\" or "
              "stderr \"TEXT\""},
        Fault{"exit status past a byte", "expect exit 256\n",
              "s.scenario:1: 256 is not an exit status (0 to 255)"},
        Fault{"quote left open", "expect stdout \"Value: \n", "s.scenario:1: a quote is left open"},
        Fault{"seed twice", "seed 1\nseed 2\n", "s.scenario:2: the seed is given twice"},
        Fault{"end twice", "end after 1s\nend after 2s\n", "s.scenario:2: the end is given twice"},
        Fault{"control bytes shown", "at 1s key \x1b[31m\n",
              "s.scenario:1: \\x1b[31m is no key: Enter, Tab, Esc, Space, Backspace, Up, Down, "
              "Left, Right, Ctrl+A to Ctrl+Z, or one character"}),
    testing_support::CaseName{});

}  // namespace
}  // namespace plcsim::scenario
