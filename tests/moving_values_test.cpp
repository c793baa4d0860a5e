// The values that move on their own, stepped by the runtime on a clock the
// test chooses: each behaviour's value at chosen moments, to the last bit
// of it, as a reader of the table sees it; several behaviours of several
// intervals in one table, each band on its own steps; a forced value held
// while its neighbours step.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/plc/plc_runtime.h"
#include "tests/case_names.h"

namespace testing_support {
namespace {

using std::chrono::milliseconds;
using Clock = plcsim::PlcRuntime::Clock;

plcsim::SymbolTable table_of(const std::string &text) {
    auto table = plcsim::SymbolTable::parse(text, "plant.sym");
    EXPECT_TRUE(table) << table.error();
    return table ? std::move(*table) : plcsim::SymbolTable::builtin();
}

// What a reader of the table sees of the part: its value as plcsim get
// writes it.
std::string value_text(plcsim::PlcRuntime &runtime, const std::string &name) {
    const auto part = runtime.find(name);
    return part ? plcsim::format_value(part->type, part->value()) : "(no " + name + ")";
}

struct Sample {
    int ms;  // after the clock's start
    std::string name;
    std::string value;
};

struct SteppedCase {
    const char *name;
    std::string table;
    std::vector<Sample> samples;  // in the order of their times
};

class Stepped : public ::testing::TestWithParam<SteppedCase> {};

TEST_P(Stepped, EachValueIsWhatItsBehaviourGivesAtThatMoment) {
    plcsim::PlcRuntime runtime(table_of(GetParam().table));
    const auto t0 = Clock::now();
    runtime.start(t0, milliseconds(0));
    for (const Sample &s : GetParam().samples) {
        runtime.advance(t0 + milliseconds(s.ms));
        EXPECT_EQ(value_text(runtime, s.name), s.value) << s.name << " at " << s.ms << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Behaviours, Stepped,
    ::testing::Values(
        SteppedCase{"SineOfAReal",
                    "MAIN.x : REAL := 20 {sine 18..22 60s};\n",
                    {{600, "MAIN.x", "20.125582"},
                     {4200, "MAIN.x", "20.851559"},
                     {15000, "MAIN.x", "22"},
                     {24000, "MAIN.x", "21.175571"},
                     {59400, "MAIN.x", "19.874418"}}},
        SteppedCase{"SineOfAnIntRoundsToAWholeNumber",
                    "MAIN.x : INT {sine -100..100 7s};\n",
                    {{70, "MAIN.x", "6"},
                     {910, "MAIN.x", "73"},
                     {3500, "MAIN.x", "0"},
                     {5390, "MAIN.x", "-99"}}},
        SteppedCase{"RampOfADintReachesItsTopThenStartsAgain",
                    "MAIN.x : DINT {ramp -1000..1000 3s};\n",
                    {{50, "MAIN.x", "-966"},
                     {1500, "MAIN.x", "17"},
                     {2950, "MAIN.x", "1000"},
                     {3000, "MAIN.x", "-1000"},
                     {3050, "MAIN.x", "-966"}}},
        SteppedCase{"RampOfOneStepAPeriodStaysAtItsLowEnd",
                    "MAIN.x : LREAL := 5 {ramp 0..1 20ms};\n",
                    {{20, "MAIN.x", "0"}, {40, "MAIN.x", "0"}}},
        SteppedCase{"CountOfASintWrapsAndCatchesUp",
                    "MAIN.x : SINT := 120 {count 5 every 250ms};\n",
                    {{250, "MAIN.x", "125"}, {500, "MAIN.x", "-126"}, {1250, "MAIN.x", "-111"}}},
        SteppedCase{
            "CountOfALintWrapsAtItsEnd",
            "MAIN.x : LINT := 9223372036854775800 {count 5 every 10ms};\n",
            {{10, "MAIN.x", "9223372036854775805"}, {20, "MAIN.x", "-9223372036854775806"}}},
        SteppedCase{"CountOfARealAddsEveryStepMissed",
                    "MAIN.x : REAL := 0.5 {count 0.1 every 100ms};\n",
                    {{100, "MAIN.x", "0.6"}, {300, "MAIN.x", "0.8"}, {1000, "MAIN.x", "1.5"}}},
        SteppedCase{"SquareIsTrueTheFirstHalfOfEachPeriod",
                    "MAIN.x : BOOL {square 300ms};\n",
                    {{150, "MAIN.x", "FALSE"},
                     {300, "MAIN.x", "TRUE"},
                     {450, "MAIN.x", "FALSE"},
                     {1050, "MAIN.x", "FALSE"},
                     {1200, "MAIN.x", "TRUE"}}},
        SteppedCase{"UptimeCountsWholeSeconds",
                    "MAIN.x : UINT {uptime};\n",
                    {{1000, "MAIN.x", "1"}, {2500, "MAIN.x", "2"}, {7000, "MAIN.x", "7"}}},
        // Three intervals in one table: each steps on its own, and what
        // lies beside a moving element stays.
        SteppedCase{"SeveralIntervalsInOneTable",
                    "MAIN.a : ARRAY[0..2] OF INT;\n"
                    "MAIN.a[1] {count 7 every 30ms};\n"
                    "MAIN.w : WORD {count 1 every 1s};\n"
                    "MAIN.f : REAL {sine 0..10 10s};\n"
                    "MAIN.g : REAL {sine 0..10 10s};\n",
                    {{30, "MAIN.a[1]", "7"},
                     {100, "MAIN.f", "5.3139524"},
                     {100, "MAIN.g", "5.3139524"},
                     {990, "MAIN.a[1]", "231"},
                     {990, "MAIN.w", "16#0000"},
                     {1000, "MAIN.w", "16#0001"},
                     {1000, "MAIN.a[0]", "0"},
                     {1000, "MAIN.a[2]", "0"},
                     {2500, "MAIN.f", "10"}}}),
    CaseName{});

// Values stepping beside one forced: the forced one reads as forced
// through every step, the others move, and each value that stepped counts
// as a write, so that a reader of the table hears of it.
TEST(SteppedBesideAForce, TheForcedValueHoldsAndEachSteppedValueCountsAsAWrite) {
    plcsim::PlcRuntime runtime(
        table_of("MAIN.n : DINT {count 1 every 100ms};\n"
                 "MAIN.m : DINT {count 1 every 100ms};\n"
                 "MAIN.s : INT {sine 0..100 20s};\n"));
    const auto t0 = Clock::now();
    runtime.start(t0, milliseconds(0));
    const auto n = runtime.find("MAIN.n");
    ASSERT_TRUE(n);
    const std::vector<std::uint8_t> fortyTwo{42, 0, 0, 0};
    ASSERT_EQ(runtime.force(*n, fortyTwo), 0);
    const std::uint64_t before = runtime.writes();
    runtime.advance(t0 + milliseconds(300));
    EXPECT_EQ(value_text(runtime, "MAIN.n"), "42");
    EXPECT_EQ(value_text(runtime, "MAIN.m"), "3");
    EXPECT_EQ(runtime.writes() - before, 3U) << "three values stepped";
    runtime.advance(t0 + milliseconds(350));
    EXPECT_EQ(runtime.writes() - before, 3U) << "none was due";
    EXPECT_EQ(runtime.next_step(), t0 + milliseconds(400));
    ASSERT_TRUE(runtime.unforce("MAIN.n"));
    runtime.advance(t0 + milliseconds(400));
    EXPECT_EQ(value_text(runtime, "MAIN.n"), "43") << "counting on from what it was forced to";
}

}  // namespace
}  // namespace testing_support
