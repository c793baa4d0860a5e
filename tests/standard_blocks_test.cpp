// The standard function blocks: their types, one of each, found by name in
// any case and known by the type itself, never by its name; and the
// instances a runtime's table holds, at any depth, run on its clock from
// what a client writes, their forced members held.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/plc/plc_runtime.h"
#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/standard_blocks.h"
#include "plcsim/plc/symbol_table.h"
#include "tests/case_names.h"

namespace {

using plcsim::StandardBlock;
using Clock = plcsim::PlcRuntime::Clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

struct BlockCase {
    const char *name;
    StandardBlock block;
    std::string description;  // as PlcType::description() writes the type
    // In bytes, with the gaps that alignment leaves. In TON, IN is at 0, PT at 4, Q at 8 and ET at
    // 12, which makes 16 although the members fill only 10.
    std::uint32_t size;
};

class StandardBlockType : public ::testing::TestWithParam<BlockCase> {};

// Goes both ways between name and type: from the name to the type and its layout, then from the
// type's structure back to the block, and from the block to an equal type.
TEST_P(StandardBlockType, HasItsMembersInOrderAndIsKnownByItsOneType) {
    const BlockCase &c = GetParam();
    const auto type = plcsim::standard_block_type(c.name);
    ASSERT_TRUE(type);
    // The structure is dereferenced further down, so the test must stop here if there is none.
    ASSERT_TRUE(type->structure);
    EXPECT_EQ(type->description(), c.description);
    EXPECT_EQ(type->size(), c.size);
    EXPECT_EQ(plcsim::standard_block_of(*type->structure), c.block);
    EXPECT_EQ(plcsim::standard_block_type(c.block), *type);

    std::string lower(c.name);
    for (char &ch : lower) {
        // tolower() is undefined for a negative char, hence the step through unsigned char.
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    const auto again = plcsim::standard_block_type(lower);
    ASSERT_TRUE(again) << lower;
    // Compares the two pointers, not what they point to: an equal copy made for the second lookup
    // would fail. Telling a block by its structure depends on there being a single one.
    EXPECT_EQ(again->structure, type->structure) << lower << ": one type, made once";
}

// CTUD shows how the sizes come about: four BOOLs at 0 to 3, PV at 4, QU and QD at 6 and 7, and CV
// at 8 make 10 bytes without a gap. CTU has its Q at 4 and leaves byte 5 unused so that CV starts
// at an even offset, which gives 8.
INSTANTIATE_TEST_SUITE_P(
    Blocks, StandardBlockType,
    ::testing::Values(
        BlockCase{"TON", StandardBlock::TON, "TON{IN : BOOL; PT : TIME; Q : BOOL; ET : TIME}", 16},
        BlockCase{"TOF", StandardBlock::TOF, "TOF{IN : BOOL; PT : TIME; Q : BOOL; ET : TIME}", 16},
        BlockCase{"TP", StandardBlock::TP, "TP{IN : BOOL; PT : TIME; Q : BOOL; ET : TIME}", 16},
        BlockCase{"CTU", StandardBlock::CTU,
                  "CTU{CU : BOOL; R : BOOL; PV : INT; Q : BOOL; CV : INT}", 8},
        BlockCase{"CTD", StandardBlock::CTD,
                  "CTD{CD : BOOL; LD : BOOL; PV : INT; Q : BOOL; CV : INT}", 8},
        BlockCase{"CTUD", StandardBlock::CTUD,
                  "CTUD{CU : BOOL; CD : BOOL; R : BOOL; LD : BOOL; PV : INT; QU : BOOL; "
                  "QD : BOOL; CV : INT}",
                  10},
        BlockCase{"R_TRIG", StandardBlock::R_TRIG, "R_TRIG{CLK : BOOL; Q : BOOL}", 2},
        BlockCase{"F_TRIG", StandardBlock::F_TRIG, "F_TRIG{CLK : BOOL; Q : BOOL}", 2},
        BlockCase{"RS", StandardBlock::RS, "RS{S : BOOL; R1 : BOOL; Q1 : BOOL}", 3},
        BlockCase{"SR", StandardBlock::SR, "SR{S1 : BOOL; R : BOOL; Q1 : BOOL}", 3}),
    testing_support::CaseName{});

// A structure of a program's own, named and laid out as TON is.
plcsim::Parsed<std::shared_ptr<const plcsim::StructType>> users_ton() {
    plcsim::PlcType b;
    b.element = plcsim::Elementary::BOOL;
    plcsim::PlcType t;
    t.element = plcsim::Elementary::TIME;
    // Same name, same members, same order as the standard TON, so a check that went by name or
    // layout would take it for the block.
    return plcsim::make_struct("TON", {{"IN", b, {}}, {"PT", t, {}}, {"Q", b, {}}, {"ET", t, {}}});
}

TEST(StandardBlockType, IsNoneForOtherNamesAndForAUsersTypeOfTheSameName) {
    // Near misses on purpose: a name too long, one too short, one with a trailing space and one
    // with the wrong separator, besides a user's and an elementary type's name. The lookup
    // forgives case and nothing else here.
    for (const char *name : {"", "TONX", "TO", "CTU ", "R-TRIG", "ST_Motor", "INT"}) {
        EXPECT_FALSE(plcsim::standard_block_type(name)) << '"' << name << '"';
    }
    const auto own = users_ton();
    ASSERT_TRUE(own) << own.error();
    // The first star opens the parse result, the second the pointer to the structure.
    EXPECT_FALSE(plcsim::standard_block_of(**own)) << "a user's TON is a structure like any other";
}

// Dereferences the lookup unchecked, so it is only for names that are known to be blocks.
plcsim::PlcType block(const char *name) { return *plcsim::standard_block_type(name); }

plcsim::Symbol symbol(std::string name, plcsim::PlcType type) {
    plcsim::Symbol s;
    s.name = std::move(name);
    // Has to come before the next line, which moves the type away.
    s.value = plcsim::start_value(type);
    s.type = std::move(type);
    return s;
}

// A runtime over the symbols, its clock started at t0, a day ahead of the
// machine's: a client's write then falls at the time the test last
// advanced to, however fast the machine runs the test.
class BlockRuntime {
public:
    explicit BlockRuntime(const std::vector<plcsim::Symbol> &symbols)
        : runtime_(table_of(symbols)), t0_(Clock::now() + 24h) {
        // Called in the body and not earlier because t0_ is declared after runtime_ and so gets
        // its value last.
        runtime_.start(t0_, 0ms);
    }

    // Times count from the start, not from the previous call. The tests pass times that stay the
    // same or grow.
    void at(milliseconds since) { runtime_.advance(t0_ + since); }
    Clock::time_point t0() const { return t0_; }
    plcsim::PlcRuntime &runtime() { return runtime_; }

    // An unknown name fails the test but does not stop it: the part returned has no symbol, and
    // set(), force() and get() look for that before using it.
    plcsim::SymbolPart part(const std::string &name) {
        const auto found = runtime_.find(name);
        EXPECT_TRUE(found) << name;
        return found ? *found : plcsim::SymbolPart{};
    }
    // A TIME as its milliseconds, whatever text the type model gives it;
    // anything else as a value text, over the part's bytes as they are.
    static std::vector<std::uint8_t> bytes_of(const plcsim::SymbolPart &p,
                                              const std::string &text) {
        if (p.type.elementary() && p.type.element == plcsim::Elementary::TIME) {
            // The text is a plain count of milliseconds, so "300" becomes the four bytes of the
            // number 300 in the machine's own order, the same form get() reads back.
            const auto ms = static_cast<std::uint32_t>(std::stoul(text));
            std::vector<std::uint8_t> bytes(sizeof ms);
            std::memcpy(bytes.data(), &ms, sizeof ms);
            return bytes;
        }
        // Starting from the present bytes lets a text name only some members: "(CU := TRUE, CD :=
        // TRUE)" written to a CTUD leaves its PV as it was.
        const auto parsed = plcsim::parse_value(p.type, text, p.value());
        EXPECT_TRUE(parsed) << p.name << " := " << text << ": " << parsed.error();
        // After a failed parse, zero bytes of the right size stand in, so the caller still has a
        // value that fits the part and the failure already recorded tells the reason.
        return parsed ? *parsed : std::vector<std::uint8_t>(p.type.size());
    }
    void set(const std::string &name, const std::string &text) {
        const plcsim::SymbolPart p = part(name);
        if (p.symbol != nullptr) {
            // Writes through the runtime as a client would, so the blocks it touches are evaluated
            // at the time last given to at(). The result must be 0, also where the member is
            // forced.
            EXPECT_EQ(runtime_.write(p, bytes_of(p, text)), 0) << name;
        }
    }
    void force(const std::string &name, const std::string &text) {
        const plcsim::SymbolPart p = part(name);
        if (p.symbol != nullptr) {
            EXPECT_EQ(runtime_.force(p, bytes_of(p, text)), 0) << name;
        }
    }
    std::string get(const std::string &name) {
        const plcsim::SymbolPart p = part(name);
        if (p.symbol == nullptr) {
            // A text that no expected value equals, so a wrong name also shows up in the
            // comparison.
            return "(no such symbol)";
        }
        if (p.type.elementary() && p.type.element == plcsim::Elementary::TIME) {
            std::uint32_t ms = 0;
            // Copies the bytes out, as nothing promises that a member's bytes are aligned for a
            // 32-bit read.
            std::memcpy(&ms, p.value().data(), sizeof ms);
            return std::to_string(ms);
        }
        return plcsim::format_value(p.type, p.value());
    }

private:
    // Static because it runs while runtime_ is still being built, before there is a whole object
    // to call it on.
    static plcsim::SymbolTable table_of(const std::vector<plcsim::Symbol> &symbols) {
        plcsim::SymbolTable table;
        for (const plcsim::Symbol &s : symbols) {
            table.add(s);
        }
        return table;
    }

    plcsim::PlcRuntime runtime_;
    Clock::time_point t0_;
};

// At a time since the start, the writes in order (each a write of its own),
// then the members as read. Members are of MAIN.fb; "" is the whole of it.
struct Step {
    // Counted from the start, so steps with the same number happen at one moment, one after the
    // other.
    int ms;
    // A list of pairs and not a map, as order and repetition carry meaning: CU written FALSE and
    // then TRUE in one step makes one rising edge.
    std::vector<std::pair<std::string, std::string>> writes;
    std::vector<std::pair<std::string, std::string>> reads;
};

// A script runs on one fresh instance, so each step builds on the state the steps before it left.
// In the CTU script, writing CU TRUE twice counts once, since the second write is no rise; each
// FALSE and TRUE pair after that adds one, and Q comes on when CV reaches the PV of 3.
struct ScriptCase {
    const char *name;
    const char *block;
    std::vector<Step> steps;
};

// The edge blocks show what counts as an evaluation. R_TRIG's Q comes on with the write of CLK at
// 0 ms, is still on at 9 ms and goes off at 10 ms, when the clock evaluates the block again. A
// write does so as well: at 20 ms a second TRUE to CLK, no new rise, ends Q at once.
class StandardBlockRun : public ::testing::TestWithParam<ScriptCase> {};

// Time moves first, then the writes land at that time, then the members are read. Reads therefore
// see what the step's last write led to, with no clock step in between.
TEST_P(StandardBlockRun, GivesTheStandardsOutputsAtEachStep) {
    BlockRuntime plc({symbol("MAIN.fb", block(GetParam().block))});
    // Makes the full name, and lets an empty member stand for the whole block, so that several
    // inputs can change in a single write.
    const auto member = [](const std::string &m) { return m.empty() ? "MAIN.fb" : "MAIN.fb." + m; };
    for (const Step &step : GetParam().steps) {
        plc.at(milliseconds(step.ms));
        for (const auto &[name, text] : step.writes) {
            plc.set(member(name), text);
        }
        for (const auto &[name, text] : step.reads) {
            EXPECT_EQ(plc.get(member(name)), text) << "at " << step.ms << " ms: " << name;
        }
    }
}

// Some numbers to follow. TON's second start is at 250 ms, so ET is 250 at 500 ms and Q comes at
// 250 + 300 = 550. TOF's IN falls at 50, so Q drops at 50 + 200 = 250. TP takes no notice of the
// rise at 50 ms inside its pulse; the next pulse runs from 210 to 310. In CTUD, CU and CD rising
// in one write leave CV at 1; R beats LD, and once R falls, the LD still set loads PV, 2.
INSTANTIATE_TEST_SUITE_P(
    Scripts, StandardBlockRun,
    ::testing::Values(
        ScriptCase{"TonQAfterPtWithEtCountingAtItsTicks",
                   "TON",
                   {{0, {{"PT", "300"}, {"IN", "TRUE"}}, {{"Q", "FALSE"}, {"ET", "0"}}},
                    {100, {}, {{"Q", "FALSE"}, {"ET", "100"}}},
                    {299, {}, {{"Q", "FALSE"}, {"ET", "299"}}},
                    {300, {}, {{"Q", "TRUE"}, {"ET", "300"}}},
                    {5000, {}, {{"Q", "TRUE"}, {"ET", "300"}}},
                    {5000, {{"IN", "FALSE"}}, {{"Q", "FALSE"}, {"ET", "0"}}}}},
        ScriptCase{"TonStartsAgainWhenInFallsBeforePt",
                   "TON",
                   {{0, {{"PT", "300"}, {"IN", "TRUE"}}, {}},
                    {200, {{"IN", "FALSE"}}, {{"Q", "FALSE"}, {"ET", "0"}}},
                    {250, {{"IN", "TRUE"}}, {{"ET", "0"}}},
                    {500, {}, {{"Q", "FALSE"}, {"ET", "250"}}},
                    {550, {}, {{"Q", "TRUE"}, {"ET", "300"}}}}},
        ScriptCase{"TofHoldsQForPtAfterInFalls",
                   "TOF",
                   {{0, {}, {{"Q", "FALSE"}, {"ET", "0"}}},
                    {0, {{"PT", "200"}, {"IN", "TRUE"}}, {{"Q", "TRUE"}, {"ET", "0"}}},
                    {50, {{"IN", "FALSE"}}, {{"Q", "TRUE"}, {"ET", "0"}}},
                    {150, {}, {{"Q", "TRUE"}, {"ET", "100"}}},
                    {250, {}, {{"Q", "FALSE"}, {"ET", "200"}}},
                    {900, {}, {{"Q", "FALSE"}, {"ET", "200"}}},
                    {900, {{"IN", "TRUE"}}, {{"Q", "TRUE"}, {"ET", "0"}}}}},
        ScriptCase{"TofInBackBeforePtKeepsQ",
                   "TOF",
                   {{0, {{"PT", "200"}, {"IN", "TRUE"}}, {}},
                    {10, {{"IN", "FALSE"}}, {}},
                    {100, {{"IN", "TRUE"}}, {{"Q", "TRUE"}, {"ET", "0"}}},
                    {400, {}, {{"Q", "TRUE"}, {"ET", "0"}}}}},
        ScriptCase{"TpPulsesForPtWhateverInDoes",
                   "TP",
                   {{0, {{"PT", "100"}, {"IN", "TRUE"}}, {{"Q", "TRUE"}, {"ET", "0"}}},
                    {20, {{"IN", "FALSE"}}, {{"Q", "TRUE"}, {"ET", "20"}}},
                    {50, {{"IN", "TRUE"}}, {{"Q", "TRUE"}, {"ET", "50"}}},
                    {100, {}, {{"Q", "FALSE"}, {"ET", "100"}}},
                    {200, {{"IN", "FALSE"}}, {{"Q", "FALSE"}, {"ET", "0"}}},
                    {210, {{"IN", "TRUE"}}, {{"Q", "TRUE"}, {"ET", "0"}}},
                    {220, {{"IN", "FALSE"}}, {{"Q", "TRUE"}, {"ET", "10"}}},
                    {310, {}, {{"Q", "FALSE"}, {"ET", "0"}}}}},
        ScriptCase{"CtuCountsEachRisingWriteUntilReset",
                   "CTU",
                   {{0, {{"PV", "3"}}, {{"Q", "FALSE"}, {"CV", "0"}}},
                    {0, {{"CU", "TRUE"}, {"CU", "TRUE"}}, {{"CV", "1"}}},
                    {0, {{"CU", "FALSE"}, {"CU", "TRUE"}}, {{"CV", "2"}, {"Q", "FALSE"}}},
                    {0, {{"CU", "FALSE"}, {"CU", "TRUE"}}, {{"CV", "3"}, {"Q", "TRUE"}}},
                    {0, {{"CU", "FALSE"}, {"CU", "TRUE"}}, {{"CV", "4"}, {"Q", "TRUE"}}},
                    {0, {{"R", "TRUE"}}, {{"CV", "0"}, {"Q", "FALSE"}}},
                    {0, {{"CU", "FALSE"}, {"CU", "TRUE"}}, {{"CV", "0"}}},
                    {0, {{"R", "FALSE"}}, {{"CV", "0"}}},
                    {0, {{"CU", "FALSE"}, {"CU", "TRUE"}}, {{"CV", "1"}}}}},
        ScriptCase{"CtuStopsAtTheTopOfInt",
                   "CTU",
                   {{0, {{"PV", "32767"}, {"CV", "32766"}}, {{"Q", "FALSE"}}},
                    {0, {{"CU", "TRUE"}}, {{"CV", "32767"}, {"Q", "TRUE"}}},
                    {0, {{"CU", "FALSE"}, {"CU", "TRUE"}}, {{"CV", "32767"}}}}},
        ScriptCase{"CtdCountsDownFromALoad",
                   "CTD",
                   {{0, {}, {{"Q", "TRUE"}, {"CV", "0"}}},
                    {0, {{"PV", "2"}, {"LD", "TRUE"}}, {{"CV", "2"}, {"Q", "FALSE"}}},
                    {0, {{"CD", "FALSE"}, {"CD", "TRUE"}}, {{"CV", "2"}}},
                    {0, {{"LD", "FALSE"}, {"CD", "FALSE"}, {"CD", "TRUE"}}, {{"CV", "1"}}},
                    {0, {{"CD", "FALSE"}, {"CD", "TRUE"}}, {{"CV", "0"}, {"Q", "TRUE"}}},
                    {0, {{"CD", "FALSE"}, {"CD", "TRUE"}}, {{"CV", "-1"}, {"Q", "TRUE"}}}}},
        ScriptCase{"CtdStopsAtTheBottomOfInt",
                   "CTD",
                   {{0, {{"CV", "-32767"}, {"CD", "TRUE"}}, {{"CV", "-32768"}}},
                    {0, {{"CD", "FALSE"}, {"CD", "TRUE"}}, {{"CV", "-32768"}}}}},
        ScriptCase{"CtudCountsBothWaysResetOverLoad",
                   "CTUD",
                   {{0, {{"PV", "2"}}, {{"QU", "FALSE"}, {"QD", "TRUE"}, {"CV", "0"}}},
                    {0, {{"CU", "TRUE"}}, {{"CV", "1"}, {"QD", "FALSE"}}},
                    {0, {{"CU", "FALSE"}, {"CU", "TRUE"}}, {{"CV", "2"}, {"QU", "TRUE"}}},
                    {0, {{"CD", "TRUE"}}, {{"CV", "1"}, {"QU", "FALSE"}}},
                    {0, {{"CU", "FALSE"}, {"CD", "FALSE"}}, {{"CV", "1"}}},
                    {0, {{"", "(CU := TRUE, CD := TRUE)"}}, {{"CV", "1"}}},
                    {0, {{"LD", "TRUE"}}, {{"CV", "2"}, {"QU", "TRUE"}}},
                    {0, {{"R", "TRUE"}}, {{"CV", "0"}, {"QU", "FALSE"}, {"QD", "TRUE"}}},
                    {0, {{"R", "FALSE"}}, {{"CV", "2"}}}}},
        ScriptCase{"RTrigQForOneEvaluationAfterARise",
                   "R_TRIG",
                   {{0, {}, {{"Q", "FALSE"}}},
                    {0, {{"CLK", "TRUE"}}, {{"Q", "TRUE"}}},
                    {9, {}, {{"Q", "TRUE"}}},
                    {10, {}, {{"Q", "FALSE"}}},
                    {20, {{"CLK", "FALSE"}}, {{"Q", "FALSE"}}},
                    {20, {{"CLK", "TRUE"}}, {{"Q", "TRUE"}}},
                    {20, {{"CLK", "TRUE"}}, {{"Q", "FALSE"}}}}},
        ScriptCase{"FTrigQForOneEvaluationAfterAFall",
                   "F_TRIG",
                   // As the standard declares it: CLK FALSE at the first
                   // evaluation has fallen.
                   {{0, {}, {{"Q", "TRUE"}}},
                    {10, {}, {{"Q", "FALSE"}}},
                    {10, {{"CLK", "TRUE"}}, {{"Q", "FALSE"}}},
                    {10, {{"CLK", "FALSE"}}, {{"Q", "TRUE"}}},
                    {20, {}, {{"Q", "FALSE"}}}}},
        ScriptCase{"RsResetDominates",
                   "RS",
                   {{0, {{"S", "TRUE"}}, {{"Q1", "TRUE"}}},
                    {0, {{"S", "FALSE"}}, {{"Q1", "TRUE"}}},
                    {0, {{"R1", "TRUE"}}, {{"Q1", "FALSE"}}},
                    {0, {{"S", "TRUE"}}, {{"Q1", "FALSE"}}}}},
        ScriptCase{"SrSetDominates",
                   "SR",
                   {{0, {{"S1", "TRUE"}}, {{"Q1", "TRUE"}}},
                    {0, {{"R", "TRUE"}}, {{"Q1", "TRUE"}}},
                    {0, {{"S1", "FALSE"}}, {{"Q1", "FALSE"}}},
                    {0, {{"R", "FALSE"}}, {{"Q1", "FALSE"}}}}}),
    testing_support::CaseName{});

// The event loop sleeps until next_step(): a timer wakes it at its ticks
// and at PT, no more often, and not at all once its Q has changed.
TEST(StandardBlockClock, ATimerIsDueAtItsTicksAndAtPtOnly) {
    BlockRuntime plc({symbol("MAIN.tDelay", block("TON"))});
    plcsim::PlcRuntime &runtime = plc.runtime();
    EXPECT_FALSE(runtime.next_step()) << "a timer not started moves nothing";
    // PT goes in before IN, since it is the rise of IN that starts the timer.
    plc.set("MAIN.tDelay.PT", "25");
    plc.set("MAIN.tDelay.IN", "TRUE");
    // The write of IN landed at t0, so the first tick is due 10 ms later. A PT of 25 is chosen to
    // fall between two ticks, which lets the test tell the two kinds of wake-up apart.
    EXPECT_EQ(runtime.next_step(), plc.t0() + 10ms);
    plc.at(10ms);
    EXPECT_EQ(runtime.next_step(), plc.t0() + 20ms);
    plc.at(15ms);
    // The clock was moved to 15 ms, between two ticks, and ET keeps the value of the last one.
    EXPECT_EQ(plc.get("MAIN.tDelay.ET"), "10") << "ET holds between its ticks";
    plc.at(20ms);
    // The tick after this one would be at 30 ms, but PT ends at 25, and the earlier of the two is
    // what the loop must wake for.
    EXPECT_EQ(runtime.next_step(), plc.t0() + 25ms);
    EXPECT_EQ(plc.get("MAIN.tDelay.ET"), "20");
    // Kept from before the step, so that the comparison below sees a write made by the block
    // itself: no client writes in between.
    const std::uint64_t writes = runtime.writes();
    plc.at(25ms);
    EXPECT_EQ(plc.get("MAIN.tDelay.Q"), "TRUE");
    EXPECT_GT(runtime.writes(), writes) << "a watcher hears of Q";
    // With Q on, nothing changes until IN does, so the event loop has no time to wait for.
    EXPECT_FALSE(runtime.next_step());
}

TEST(StandardBlockClock, AStepTakenLateGivesTheStateAtItsTime) {
    BlockRuntime plc({symbol("MAIN.tDelay", block("TON")), symbol("MAIN.tPulse", block("TP"))});
    plc.set("MAIN.tDelay.PT", "300");
    plc.set("MAIN.tDelay.IN", "TRUE");
    plc.set("MAIN.tPulse.PT", "100");
    plc.set("MAIN.tPulse.IN", "TRUE");
    // One single move from 0 to 1000 ms jumps over both timers' ends. ET must stop at each PT, 300
    // and 100, and not show the 1000 ms gone by; the pulse, on since 0 ms, must be over.
    plc.at(1000ms);
    EXPECT_EQ(plc.get("MAIN.tDelay.Q"), "TRUE");
    EXPECT_EQ(plc.get("MAIN.tDelay.ET"), "300");
    EXPECT_EQ(plc.get("MAIN.tPulse.Q"), "FALSE");
    EXPECT_EQ(plc.get("MAIN.tPulse.ET"), "100");
    EXPECT_FALSE(plc.runtime().next_step());
}

// A structure of a program's own holding blocks, and an array of those:
// each instance runs on its own, the rest of its symbol untouched.
class NestedBlocks : public ::testing::Test {
protected:
    static plcsim::PlcType station() {
        plcsim::PlcType counters = block("CTU");
        // Bounds, not a length: the elements are aCount[1] and aCount[2]. The stations below are
        // numbered from 0.
        counters.dims = {{1, 2}};
        plcsim::PlcType flag;
        flag.element = plcsim::Elementary::BOOL;
        const auto type = plcsim::make_struct("ST_Station", {{"bReady", flag, {}},
                                                             {"tDelay", block("TON"), {}},
                                                             {"aCount", counters, {}},
                                                             {"fbStart", block("R_TRIG"), {}}});
        // An ASSERT cannot be used here, as it returns without a value and this function has to
        // return one.
        EXPECT_TRUE(type) << type.error();
        plcsim::PlcType t;
        t.structure = *type;
        return t;
    }
    static plcsim::PlcType stations() {
        plcsim::PlcType t = station();
        t.dims = {{0, 1}};
        return t;
    }
    // googletest builds a new fixture for each test, so every test starts with its clock at 0 and
    // its blocks at their start values. The initialiser can call station() and stations() because
    // they are static.
    BlockRuntime plc{{symbol("MAIN.stLine", station()), symbol("MAIN.aStations", stations())}};
};

TEST_F(NestedBlocks, AMemberOfAStructureRuns) {
    plc.set("MAIN.stLine.tDelay.PT", "50");
    plc.set("MAIN.stLine.tDelay.IN", "TRUE");
    plc.at(50ms);
    EXPECT_EQ(plc.get("MAIN.stLine.tDelay.Q"), "TRUE");
    EXPECT_EQ(plc.get("MAIN.stLine.bReady"), "FALSE");
    // CU starts out FALSE, so this one write is already a rise. Only the element written counts
    // it; its neighbour stays at 0.
    plc.set("MAIN.stLine.aCount[2].CU", "TRUE");
    EXPECT_EQ(plc.get("MAIN.stLine.aCount[2].CV"), "1");
    EXPECT_EQ(plc.get("MAIN.stLine.aCount[1].CV"), "0");
}

TEST_F(NestedBlocks, AnElementOfAnArrayOfThemRunsAlone) {
    plc.set("MAIN.aStations[1].tDelay.PT", "50");
    plc.set("MAIN.aStations[1].tDelay.IN", "TRUE");
    // Gives the other station a PT but no IN, so its timer is ready yet must not start along with
    // its neighbour's.
    plc.set("MAIN.aStations[0].tDelay.PT", "50");
    plc.at(50ms);
    EXPECT_EQ(plc.get("MAIN.aStations[1].tDelay.Q"), "TRUE");
    EXPECT_EQ(plc.get("MAIN.aStations[0].tDelay.Q"), "FALSE");
    // Two rises with a fall between them, so CV ends at 2 after three writes.
    for (const char *edge : {"TRUE", "FALSE", "TRUE"}) {
        plc.set("MAIN.aStations[1].aCount[1].CU", edge);
    }
    EXPECT_EQ(plc.get("MAIN.aStations[1].aCount[1].CV"), "2");
    EXPECT_EQ(plc.get("MAIN.aStations[1].aCount[2].CV"), "0");
    EXPECT_EQ(plc.get("MAIN.aStations[0].aCount[1].CV"), "0");
}

TEST_F(NestedBlocks, AWriteOfTheWholeStructureRunsEveryBlockInIt) {
    // One write reaches three blocks at different depths: it starts the timer and gives both
    // counters a rise. The members it does not name keep their bytes.
    plc.set("MAIN.aStations[0]",
            "(tDelay := (IN := TRUE, PT := 20), aCount := [(CU := TRUE), (CU := TRUE)])");
    EXPECT_EQ(plc.get("MAIN.aStations[0].aCount[1].CV"), "1");
    EXPECT_EQ(plc.get("MAIN.aStations[0].aCount[2].CV"), "1");
    plc.at(20ms);
    EXPECT_EQ(plc.get("MAIN.aStations[0].tDelay.Q"), "TRUE");
}

// A write evaluates the blocks it wrote into, no other: an edge's Q is not
// cut short by a write beside it.
TEST_F(NestedBlocks, AWriteBesideABlockLeavesItAlone) {
    // Q is now on and would go off at the next evaluation, since CLK stays TRUE without a new
    // rise. That makes it a detector: if a write below also evaluated this block, the second check
    // of Q would fail.
    plc.set("MAIN.aStations[0].fbStart.CLK", "TRUE");
    EXPECT_EQ(plc.get("MAIN.aStations[0].fbStart.Q"), "TRUE");
    // The three writes come ever less close: a member beside the block in the same station, the
    // same block in the next station, and one in another symbol.
    plc.set("MAIN.aStations[0].bReady", "TRUE");
    plc.set("MAIN.aStations[1].fbStart", "(CLK := TRUE)");
    plc.set("MAIN.stLine.fbStart.CLK", "TRUE");
    EXPECT_EQ(plc.get("MAIN.aStations[0].fbStart.Q"), "TRUE");
    // The clock's own evaluation is what ends Q, which also shows that the block had not simply
    // stopped running.
    plc.at(10ms);
    EXPECT_EQ(plc.get("MAIN.aStations[0].fbStart.Q"), "FALSE");
}

TEST(StandardBlockInstances, AUsersTypeNamedLikeABlockDoesNotRun) {
    const auto own = users_ton();
    ASSERT_TRUE(own) << own.error();
    plcsim::PlcType type;
    type.structure = *own;
    BlockRuntime plc({symbol("MAIN.tOwn", type)});
    plc.set("MAIN.tOwn.IN", "TRUE");
    plc.at(1000ms);
    // IN has been TRUE for a second and Q is still FALSE, so nothing evaluates the structure; with
    // no timer in the table there is no next step either.
    EXPECT_EQ(plc.get("MAIN.tOwn.Q"), "FALSE");
    EXPECT_FALSE(plc.runtime().next_step());
}

// A forced member holds whatever the block makes of it; a forced input
// drives the block as a write does; let go, the block is evaluated anew.
TEST(StandardBlockForcing, AForcedOutputHoldsUntilLetGo) {
    BlockRuntime plc({symbol("MAIN.tDelay", block("TON"))});
    // Forced while Q is FALSE anyway, so the force shows only at 30 ms, when the timer would turn
    // Q on.
    plc.force("MAIN.tDelay.Q", "FALSE");
    plc.set("MAIN.tDelay.PT", "30");
    plc.set("MAIN.tDelay.IN", "TRUE");
    plc.at(30ms);
    EXPECT_EQ(plc.get("MAIN.tDelay.Q"), "FALSE");
    // The force holds Q alone; the timer behind it runs on to its PT.
    EXPECT_EQ(plc.get("MAIN.tDelay.ET"), "30");
    ASSERT_TRUE(plc.runtime().unforce("MAIN.tDelay.Q"));
    // Read with no clock step after the release: letting go must itself evaluate the block, which
    // finds ET at PT and turns Q on.
    EXPECT_EQ(plc.get("MAIN.tDelay.Q"), "TRUE");
}

TEST(StandardBlockForcing, AForcedInputDrivesTheBlockWhateverIsWritten) {
    BlockRuntime plc({symbol("MAIN.tDelay", block("TON")), symbol("MAIN.fbCount", block("CTU"))});
    plc.set("MAIN.tDelay.PT", "30");
    plc.force("MAIN.tDelay.IN", "TRUE");
    plc.at(10ms);
    // The write is accepted but must not reach the block. If it did, the timer would start over,
    // and Q would be FALSE at 30 ms.
    plc.set("MAIN.tDelay.IN", "FALSE");
    plc.at(30ms);
    EXPECT_EQ(plc.get("MAIN.tDelay.Q"), "TRUE");

    // Forcing CU from FALSE to TRUE is itself a rise and counts once. The FALSE and TRUE written
    // after it leave the value the block sees at TRUE, so CV stays at 1.
    plc.force("MAIN.fbCount.CU", "TRUE");
    EXPECT_EQ(plc.get("MAIN.fbCount.CV"), "1");
    plc.set("MAIN.fbCount.CU", "FALSE");
    plc.set("MAIN.fbCount.CU", "TRUE");
    EXPECT_EQ(plc.get("MAIN.fbCount.CV"), "1") << "a forced CU has no edges";
    // Returns how many forces it let go: tDelay.IN and fbCount.CU.
    EXPECT_EQ(plc.runtime().unforce_all(), 2U);
}

}  // namespace
