// The PLC program in the router's core, driven by its clock and bytes
// alone, without a socket or a wait: the parts of a structure by handle,
// the values that move on their own, the constants no client may write,
// and the values forced against everything that writes them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/core/router.h"
#include "tests/case_names.h"
#include "tests/frames.h"
#include "tests/motor_type.h"
#include "wire/frame.h"
#include "wire/groups.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace testing_support {
namespace {

using std::chrono::milliseconds;
using Clock = plcsim::Router::Clock;

plcsim::SymbolTable table_of(const std::string &text) {
    auto table = plcsim::SymbolTable::parse(text, "plant.sym");
    EXPECT_TRUE(table) << table.error();
    return table ? std::move(*table) : plcsim::SymbolTable::builtin();
}

template <typename T>
Bytes bytes_of(T value) {
    Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

template <typename T>
T value_of(const Bytes &b) {
    T value{};
    EXPECT_EQ(b.size(), sizeof value);
    std::memcpy(&value, b.data(), std::min(b.size(), sizeof value));
    return value;
}

Bytes name_bytes(const std::string &name) {
    Bytes b(name.begin(), name.end());
    b.push_back(0);
    return b;
}

// A client of the library's with its port open on a router of the
// program's symbols, and plcsim's own requests beside it.
class Program {
public:
    explicit Program(const std::string &text) : router_(table_of(text)) {
        client_ = router_.connect();
        EXPECT_EQ(status(answer(frame(wire::Kind::OPEN_PORT, 1))), KIV_OK);
    }

    plcsim::Router &router() { return router_; }

    // The payload of the one answer to the frame.
    Bytes answer(const Bytes &f) {
        Bytes out;
        EXPECT_TRUE(router_.receive(client_, f, out));
        const auto frames = whole_frames(out);
        EXPECT_EQ(frames.size(), 1U);
        return frames.empty() ? Bytes{} : Bytes(frames[0].payload.begin(), frames[0].payload.end());
    }
    static std::int32_t status(const Bytes &payload) {
        const auto a = wire::decode_answer(payload);
        return a ? a->status : -1;
    }
    static Bytes data(const Bytes &payload) {
        const auto a = wire::decode_answer(payload);
        return a ? Bytes(a->data.begin(), a->data.end()) : Bytes{};
    }

    std::uint32_t handle(const std::string &name) {
        const Bytes a = answer(request(KIV_GROUP_HANDLE_BY_NAME, 0, 4, name_bytes(name)));
        EXPECT_EQ(status(a), KIV_OK) << name;
        return value_of<std::uint32_t>(data(a));
    }
    Bytes read(std::uint32_t h, std::uint32_t size) {
        const Bytes a = answer(request(KIV_GROUP_VALUE_BY_HANDLE, h, size, {}));
        EXPECT_EQ(status(a), KIV_OK);
        return data(a);
    }
    std::int32_t write(std::uint32_t h, const Bytes &value) {
        return status(answer(request(KIV_GROUP_VALUE_BY_HANDLE, h, 0, value)));
    }
    // plcsim set, get, force and unforce, as the commands send them.
    std::int32_t set(const std::string &name, const Bytes &value) {
        return status(answer(frame(wire::Kind::SET_VALUE, 2, set_value_body(name, value))));
    }
    Bytes get(const std::string &name) {
        const Bytes d =
            data(answer(frame(wire::Kind::GET_VALUE, 3, Bytes(name.begin(), name.end()))));
        const auto typed = wire::decode_typed_bytes(d);
        return typed ? Bytes(typed->value.begin(), typed->value.end()) : Bytes{};
    }
    std::int32_t force(const std::string &name, const Bytes &value) {
        return status(answer(frame(wire::Kind::FORCE, 4, set_value_body(name, value))));
    }
    std::uint32_t unforce(const std::string &name) {
        const Bytes a = answer(frame(wire::Kind::UNFORCE, 5, Bytes(name.begin(), name.end())));
        EXPECT_EQ(status(a), KIV_OK);
        return wire::decode_count(data(a)).value_or(99);
    }
    std::vector<std::string> forced() {
        const Bytes a = answer(frame(wire::Kind::FORCED_SYMBOLS, 6));
        const Bytes d = data(a);
        const auto names = wire::decode_names(d);
        return names ? std::vector<std::string>(names->begin(), names->end())
                     : std::vector<std::string>{"(no answer)"};
    }

private:
    plcsim::Router router_;
    plcsim::ClientId client_ = 0;
};

// ----- structures by handle -----

TEST(StructureByHandle, TheWholeAnElementAndAMemberReadTheirSlicesOfTheWhole) {
    Program p(MOTOR +
              "MAIN.aMotors : ARRAY[1..3] OF ST_Motor := [(), (bOn := TRUE, fSpeed := "
              "-4, aTemps := [7, 8, 9]), ()];\n");
    const Bytes whole = p.read(p.handle("MAIN.aMotors"), 48);
    ASSERT_EQ(whole.size(), 48U);
    struct Slice {
        const char *name;
        std::size_t offset;
        std::size_t size;
    };
    // ST_Motor is 16 bytes: bOn at 0, fSpeed at 4, aTemps at 8.
    for (const Slice &s :
         {Slice{"MAIN.aMotors[2]", 16, 16}, Slice{"MAIN.aMotors[2].bOn", 16, 1},
          Slice{"MAIN.aMotors[2].fSpeed", 20, 4}, Slice{"MAIN.aMotors[2].aTemps", 24, 6},
          Slice{"MAIN.aMotors[2].aTemps[2]", 28, 2}, Slice{"MAIN.aMotors[3].fSpeed", 36, 4}}) {
        const std::uint32_t h = p.handle(s.name);
        EXPECT_EQ(p.read(h, static_cast<std::uint32_t>(s.size)),
                  Bytes(whole.begin() + static_cast<std::ptrdiff_t>(s.offset),
                        whole.begin() + static_cast<std::ptrdiff_t>(s.offset + s.size)))
            << s.name;
    }
    EXPECT_EQ(value_of<float>(p.read(p.handle("MAIN.aMotors[2].fSpeed"), 4)), -4.0F);
    EXPECT_EQ(value_of<std::int16_t>(p.read(p.handle("MAIN.aMotors[2].aTemps[1]"), 2)), 8);
}

TEST(StructureByHandle, AMembersWriteIsSeenInTheWholeAndOnlyThere) {
    Program p(MOTOR + "MAIN.stMotor : ST_Motor;\nMAIN.stOther : ST_Motor;\n");
    const Bytes before = p.read(p.handle("MAIN.stMotor"), 16);
    const Bytes other = p.get("MAIN.stOther");
    EXPECT_EQ(p.write(p.handle("MAIN.stMotor.aTemps[1]"), bytes_of<std::int16_t>(-3)), KIV_OK);
    EXPECT_EQ(Program::status(p.answer(
                  request(KIV_GROUP_VALUE_BY_HANDLE, p.handle("MAIN.stMotor.fSpeed"), 5, {}))),
              KIV_STATUS_WRONG_SIZE)
        << "a read of another size than the part's";
    Bytes expected = before;
    expected[10] = 0xFD;
    expected[11] = 0xFF;
    EXPECT_EQ(p.read(p.handle("MAIN.stMotor"), 16), expected);
    EXPECT_EQ(p.get("MAIN.stOther"), other);
    EXPECT_EQ(p.write(p.handle("MAIN.stMotor"), Bytes(15, 0)), KIV_STATUS_WRONG_SIZE);
}

TEST(StructureByHandle, ARunOfTheListingFromAnyEntryReadsThatEntrysBytes) {
    Program p(MOTOR +
              "TYPE ST_Line : STRUCT\n  n : INT;\n  a : ARRAY[0..1] OF ST_Motor;\n"
              "END_STRUCT\nEND_TYPE\nMAIN.x : INT := 5;\nMAIN.l : ST_Line := (n := 2, a "
              ":= [(aTemps := [1, 2, 3]), (bOn := TRUE)]);\nMAIN.y : BOOL := TRUE;\n");
    const Bytes list = Program::data(p.answer(frame(wire::Kind::SYMBOL_LIST, 8, u32_bytes(0))));
    const auto listing = wire::decode_symbol_list(list);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->entries.size(), listing->total);
    ASSERT_EQ(listing->total, 1U + 1U + 1U + 1U + 2U * 4U + 1U);
    for (std::uint32_t first = 0; first < listing->total; ++first) {
        Bytes body;
        wire::Writer w(body);
        wire::encode_values_of_entries(w, first, 1);
        const Bytes d = Program::data(p.answer(frame(wire::Kind::READ_VALUES, 9, body)));
        const auto read = wire::decode_values_read(d);
        ASSERT_TRUE(read && read->values.size() == 1) << first;
        const std::string name(listing->entries[first].name);
        EXPECT_EQ(Bytes(read->values[0].value.begin(), read->values[0].value.end()), p.get(name))
            << "entry " << first << ", " << name;
    }
}

// ----- constants -----

TEST(Constant, EveryWriteOfAClientIsRefusedAndTheValueStays) {
    Program p(MOTOR +
              "VAR CONSTANT\n  MAIN.nMax : UDINT := 3000;\n  MAIN.stFixed : ST_Motor;\nEND_VAR\n"
              "VAR\n  MAIN.nFree : UDINT;\nEND_VAR\n");
    const std::uint32_t max = p.handle("MAIN.nMax");
    EXPECT_EQ(p.write(max, bytes_of<std::uint32_t>(0)), KIV_STATUS_READ_ONLY);
    const Bytes readWrite =
        p.answer(request(KIV_GROUP_VALUE_BY_HANDLE, max, 4, bytes_of<std::uint32_t>(0)));
    EXPECT_EQ(Program::status(readWrite), KIV_STATUS_READ_ONLY);
    EXPECT_TRUE(Program::data(readWrite).empty()) << "a refused request reads nothing";
    EXPECT_EQ(p.set("MAIN.nMax", bytes_of<std::uint32_t>(1)), KIV_STATUS_READ_ONLY);
    EXPECT_EQ(p.force("MAIN.nMax", bytes_of<std::uint32_t>(1)), KIV_STATUS_READ_ONLY);
    EXPECT_EQ(value_of<std::uint32_t>(p.read(max, 4)), 3000U);
    EXPECT_EQ(p.write(p.handle("MAIN.stFixed.bOn"), Bytes{1}), KIV_STATUS_READ_ONLY)
        << "a member of a constant is one too";
    EXPECT_EQ(p.get("MAIN.stFixed.bOn"), Bytes{0});
    EXPECT_EQ(p.write(p.handle("MAIN.nFree"), bytes_of<std::uint32_t>(5)), KIV_OK)
        << "plain VAR stays writable";
}

// ----- forcing -----

TEST(Forcing, HoldsAgainstTheCycleABehaviourAndEveryWriteThenLetsGo) {
    Program p("MAIN.PLCVar : UDINT;\nMAIN.nCount : UDINT {count 1 every 100ms};\n");
    const auto t0 = Clock::now();
    p.router().start(t0, milliseconds(10));
    const std::uint32_t var = p.handle("MAIN.PLCVar");
    ASSERT_EQ(p.force("MAIN.PLCVar", bytes_of<std::uint32_t>(42)), KIV_OK);
    ASSERT_EQ(p.force("MAIN.nCount", bytes_of<std::uint32_t>(7)), KIV_OK);
    EXPECT_EQ(value_of<std::uint32_t>(p.read(var, 4)), 42U);
    p.router().advance(t0 + milliseconds(1000));
    p.router().cycle();
    EXPECT_EQ(value_of<std::uint32_t>(p.read(var, 4)), 42U) << "against the cycle";
    EXPECT_EQ(value_of<std::uint32_t>(p.get("MAIN.nCount")), 7U) << "against a behaviour";
    EXPECT_EQ(p.write(var, bytes_of<std::uint32_t>(0)), KIV_OK) << "a write answers success";
    EXPECT_EQ(value_of<std::uint32_t>(p.read(var, 4)), 42U) << "and changes nothing read";
    EXPECT_EQ(p.set("MAIN.PLCVar", bytes_of<std::uint32_t>(1)), KIV_OK);
    EXPECT_EQ(value_of<std::uint32_t>(p.read(var, 4)), 42U);
    EXPECT_EQ(p.forced(), (std::vector<std::string>{"MAIN.PLCVar", "MAIN.nCount"}));

    EXPECT_EQ(p.unforce("MAIN.PLCVar"), 1U);
    EXPECT_EQ(p.unforce("MAIN.PLCVar"), 0U) << "it is no longer forced";
    EXPECT_EQ(p.write(var, bytes_of<std::uint32_t>(3)), KIV_OK);
    EXPECT_EQ(value_of<std::uint32_t>(p.read(var, 4)), 3U) << "let go, a write is seen";
    p.router().advance(t0 + milliseconds(1020));
    EXPECT_EQ(value_of<std::uint32_t>(p.read(var, 4)), 5U) << "and the cycle counts on";
    EXPECT_EQ(p.unforce(""), 1U) << "all: the one left";
    p.router().advance(t0 + milliseconds(1100));
    EXPECT_EQ(value_of<std::uint32_t>(p.get("MAIN.nCount")), 8U) << "the behaviour moves it again";
    EXPECT_TRUE(p.forced().empty());
}

TEST(Forcing, AForcedMemberHoldsInsideTheWholeWhileTheRestIsWritten) {
    Program p(MOTOR + "MAIN.stMotor : ST_Motor;\n");
    ASSERT_EQ(p.force("MAIN.stMotor.fSpeed", bytes_of<float>(9.5F)), KIV_OK);
    const std::uint32_t whole = p.handle("MAIN.stMotor");
    Bytes written(16, 0);
    written[0] = 1;
    const Bytes speed = bytes_of<float>(2.0F);
    std::copy(speed.begin(), speed.end(), written.begin() + 4);
    EXPECT_EQ(p.write(whole, written), KIV_OK);
    const Bytes read = p.read(whole, 16);
    EXPECT_EQ(read[0], 1) << "the member not forced is written";
    EXPECT_EQ(value_of<float>(Bytes(read.begin() + 4, read.begin() + 8)), 9.5F);
    EXPECT_EQ(p.unforce("MAIN.stMotor"), 0U) << "only the name forced lets it go";
    EXPECT_EQ(p.unforce("MAIN.stMotor.fSpeed"), 1U);
    EXPECT_EQ(p.write(whole, written), KIV_OK);
    EXPECT_EQ(value_of<float>(p.get("MAIN.stMotor.fSpeed")), 2.0F);
    EXPECT_EQ(p.force("MAIN.stMotor.bOn", Bytes{1, 0}), KIV_STATUS_WRONG_SIZE);
    EXPECT_EQ(p.force("MAIN.nothing", Bytes{1}), KIV_STATUS_UNKNOWN_SYMBOL);
}

TEST(Forcing, TheListingMarksWhatIsForcedConstantOrMoving) {
    Program p(MOTOR +
              "MAIN.stMotor : ST_Motor;\nVAR CONSTANT\nMAIN.nMax : INT;\nEND_VAR\n"
              "MAIN.bBlink : BOOL {square 1s};\n");
    ASSERT_EQ(p.force("MAIN.stMotor.bOn", Bytes{1}), KIV_OK);
    const Bytes a = p.answer(frame(wire::Kind::SYMBOL_LIST, 7));
    const Bytes d = Program::data(a);
    const auto list = wire::decode_symbol_list(d);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->total, 6U);
    std::vector<std::string> rows;
    for (const wire::SymbolEntry &e : list->entries) {
        rows.push_back(std::string(e.name) + " " + std::string(e.type) + " " +
                       std::to_string(e.marks) + " " + std::string(e.behaviour));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "MAIN.stMotor ST_Motor 2 ", "MAIN.stMotor.bOn BOOL 2 ",
                        "MAIN.stMotor.fSpeed REAL 0 ", "MAIN.stMotor.aTemps ARRAY[0..2] OF INT 0 ",
                        "MAIN.nMax INT 1 ", "MAIN.bBlink BOOL 0 square 1s"}))
        << "the parts in order, each marked";
}

// ----- behaviours -----

struct MovingCase {
    const char *name;
    std::string declaration;  // of MAIN.x
    milliseconds interval;    // of its steps
    int steps;                // sampled, one after each step
    // Whether the samples (each read as a double) hold to the behaviour.
    std::function<void(const std::vector<double> &)> check;
};

// The value of the type the declaration begins with, as a double.
double number(const std::string &declaration, const Bytes &b) {
    const std::string type = declaration.substr(0, declaration.find(' '));
    if (type == "REAL") {
        return value_of<float>(b);
    }
    if (type == "LREAL") {
        return value_of<double>(b);
    }
    if (type == "UDINT") {
        return value_of<std::uint32_t>(b);
    }
    if (type == "INT") {
        return value_of<std::int16_t>(b);
    }
    EXPECT_EQ(b.size(), 1U) << type;
    return b.empty() ? -1 : b[0];  // BOOL, USINT
}

class Moving : public ::testing::TestWithParam<MovingCase> {};

TEST_P(Moving, TakesItsValuesOnTheRoutersClock) {
    Program p("MAIN.x : " + GetParam().declaration + ";\n");
    const auto t0 = Clock::now();
    p.router().start(t0, milliseconds(0));
    ASSERT_EQ(p.router().next_step(), t0 + GetParam().interval);
    std::vector<double> samples;
    for (int k = 1; k <= GetParam().steps; ++k) {
        p.router().advance(t0 + GetParam().interval * k);
        samples.push_back(number(GetParam().declaration, p.get("MAIN.x")));
        ASSERT_EQ(p.router().next_step(), t0 + GetParam().interval * (k + 1));
    }
    GetParam().check(samples);
}

bool within(const std::vector<double> &s, double low, double high) {
    return std::all_of(s.begin(), s.end(), [=](double v) { return v >= low && v <= high; });
}

INSTANTIATE_TEST_SUITE_P(
    Behaviours, Moving,
    ::testing::Values(MovingCase{"Sine", "REAL := 20 {sine 18..22 60s}", milliseconds(600), 100,
                                 [](const std::vector<double> &s) {
                                     EXPECT_TRUE(within(s, 18, 22));
                                     // Up from the middle for a quarter, down to the low end, up
                                     // again.
                                     EXPECT_TRUE(std::is_sorted(s.begin(), s.begin() + 25));
                                     EXPECT_NEAR(s[24], 22, 0.01);
                                     EXPECT_NEAR(s[74], 18, 0.01);
                                     EXPECT_NEAR(s[99], 20, 0.01);
                                 }},
                      MovingCase{"Count", "UDINT {count 3 every 100ms}", milliseconds(100), 5,
                                 [](const std::vector<double> &s) {
                                     EXPECT_EQ(s, (std::vector<double>{3, 6, 9, 12, 15}));
                                 }},
                      MovingCase{"CountWrapsAtTheTypesEnd", "USINT := 250 {count 3 every 1s}",
                                 milliseconds(1000), 3,
                                 [](const std::vector<double> &s) {
                                     EXPECT_EQ(s, (std::vector<double>{253, 0, 3}));
                                 }},
                      MovingCase{"CountOfAReal", "LREAL := 1 {count -0.5 every 1.5s}",
                                 milliseconds(1500), 3,
                                 [](const std::vector<double> &s) {
                                     EXPECT_EQ(s, (std::vector<double>{0.5, 0, -0.5}));
                                 }},
                      MovingCase{"Ramp", "LREAL {ramp 0..100 10s}", milliseconds(100), 101,
                                 [](const std::vector<double> &s) {
                                     EXPECT_TRUE(within(s, 0, 100));
                                     EXPECT_TRUE(std::is_sorted(s.begin(), s.begin() + 99)) << "up";
                                     EXPECT_EQ(s[98], 100) << "reaching the high end";
                                     EXPECT_EQ(s[99], 0) << "then back at the low end";
                                     EXPECT_GT(s[100], 0);
                                 }},
                      MovingCase{"RampOfAWholeNumber", "INT {ramp -10..10 1s}", milliseconds(50),
                                 20,
                                 [](const std::vector<double> &s) {
                                     EXPECT_TRUE(within(s, -10, 10));
                                     EXPECT_TRUE(std::is_sorted(s.begin(), s.begin() + 19));
                                     EXPECT_EQ(s[18], 10);
                                     EXPECT_EQ(s[19], -10);
                                 }},
                      MovingCase{"Random", "INT {random -5..5 every 200ms}", milliseconds(200), 60,
                                 [](const std::vector<double> &s) {
                                     EXPECT_TRUE(within(s, -5, 5));
                                     EXPECT_GT(std::count_if(s.begin() + 1, s.end(),
                                                             [&](double v) { return v != s[0]; }),
                                               0)
                                         << "it moves";
                                     for (const double v : s) {
                                         EXPECT_EQ(v, std::round(v));
                                     }
                                 }},
                      MovingCase{"Square", "BOOL {square 1s}", milliseconds(500), 6,
                                 [](const std::vector<double> &s) {
                                     // TRUE the first half of each period: at 0.5 s the second half
                                     // begins.
                                     EXPECT_EQ(s, (std::vector<double>{0, 1, 0, 1, 0, 1}));
                                 }},
                      MovingCase{"Uptime", "UDINT {uptime}", milliseconds(1000), 4,
                                 [](const std::vector<double> &s) {
                                     EXPECT_EQ(s, (std::vector<double>{1, 2, 3, 4}));
                                 }}),
    testing_support::CaseName{});

TEST(Moving, ACountCatchesUpOnStepsMissedAndOthersTakeTheirValueAtTheLast) {
    Program p("MAIN.n : UDINT {count 2 every 100ms};\nMAIN.t : UDINT {uptime};\n");
    const auto t0 = Clock::now();
    p.router().start(t0, milliseconds(0));
    p.router().advance(t0 + milliseconds(2550));
    EXPECT_EQ(value_of<std::uint32_t>(p.get("MAIN.n")), 50U);
    EXPECT_EQ(value_of<std::uint32_t>(p.get("MAIN.t")), 2U) << "whole seconds";
    EXPECT_EQ(p.router().next_step(), t0 + milliseconds(2600));
}

TEST(Moving, AClientsWriteStandsUntilTheNextStep) {
    Program p("MAIN.f : REAL := 20 {sine 18..22 60s};\nMAIN.n : UDINT {count 1 every 1s};\n");
    const auto t0 = Clock::now();
    p.router().start(t0, milliseconds(0));
    const std::uint32_t f = p.handle("MAIN.f");
    ASSERT_EQ(p.write(f, bytes_of<float>(100.0F)), KIV_OK);
    ASSERT_EQ(p.set("MAIN.n", bytes_of<std::uint32_t>(40)), KIV_OK);
    p.router().advance(t0 + milliseconds(599));
    EXPECT_EQ(value_of<float>(p.read(f, 4)), 100.0F) << "before the step";
    p.router().advance(t0 + milliseconds(600));
    const float stepped = value_of<float>(p.read(f, 4));
    EXPECT_TRUE(stepped >= 18 && stepped <= 22) << stepped;
    p.router().advance(t0 + milliseconds(1000));
    EXPECT_EQ(value_of<std::uint32_t>(p.get("MAIN.n")), 41U) << "a count goes on from the write";
}

// A member of a structure and an element of an array move by naming
// them; the rest of the symbol stays as it was, and a listing marks the
// part that moves.
TEST(Moving, AMemberAndAnElementMoveAloneInsideTheirSymbol) {
    Program p(MOTOR +
              "MAIN.aMotors : ARRAY[1..2] OF ST_Motor;\n"
              "MAIN.aMotors[2].fSpeed {count 1 every 1s};\n"
              "MAIN.aMotors[1].aTemps[1] {count 2 every 1s};\n");
    const auto t0 = Clock::now();
    p.router().start(t0, milliseconds(0));
    p.router().advance(t0 + milliseconds(3000));
    EXPECT_EQ(value_of<float>(p.get("MAIN.aMotors[2].fSpeed")), 4.5F) << "1.5 and three steps";
    EXPECT_EQ(value_of<float>(p.get("MAIN.aMotors[1].fSpeed")), 1.5F);
    EXPECT_EQ(value_of<std::int16_t>(p.get("MAIN.aMotors[1].aTemps[1]")), 6);
    EXPECT_EQ(value_of<std::int16_t>(p.get("MAIN.aMotors[1].aTemps[0]")), 0);
    EXPECT_EQ(value_of<std::int16_t>(p.get("MAIN.aMotors[2].aTemps[1]")), 0);
}

// A number outside its type's subrange is refused, whoever writes it,
// with its own status, and the value stays.
TEST(Subrange, AWriteOutsideIsRefusedAndTheValueStays) {
    Program p("MAIN.nLevel : INT (0..100) := 50;\n");
    const std::uint32_t h = p.handle("MAIN.nLevel");
    EXPECT_EQ(p.write(h, bytes_of<std::int16_t>(101)), KIV_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(p.write(h, bytes_of<std::int16_t>(-1)), KIV_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(p.force("MAIN.nLevel", bytes_of<std::int16_t>(200)), KIV_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(value_of<std::int16_t>(p.get("MAIN.nLevel")), 50);
    EXPECT_EQ(p.write(h, bytes_of<std::int16_t>(100)), KIV_OK);
    EXPECT_EQ(value_of<std::int16_t>(p.get("MAIN.nLevel")), 100);
}

TEST(Moving, TheWatchedVariableCountsOnceACycleUnlessItMovesOfItsOwn) {
    plcsim::Router builtin;
    const auto t0 = Clock::now();
    builtin.start(t0, milliseconds(10));
    builtin.advance(t0 + milliseconds(35));
    Program reader("MAIN.PLCVar : UDINT {count 100 every 1s};\n");
    reader.router().start(t0, milliseconds(10));
    reader.router().advance(t0 + milliseconds(35));
    EXPECT_EQ(value_of<std::uint32_t>(reader.get("MAIN.PLCVar")), 0U)
        << "its own behaviour, not the cycle's count";
    reader.router().advance(t0 + milliseconds(1000));
    EXPECT_EQ(value_of<std::uint32_t>(reader.get("MAIN.PLCVar")), 100U);
    EXPECT_EQ(builtin.next_step(), t0 + milliseconds(40));
    Program idle("MAIN.PLCVar : UDINT;\n");
    idle.router().start(t0, milliseconds(0));
    EXPECT_FALSE(idle.router().next_step()) << "with no cycle nothing moves";
}

}  // namespace
}  // namespace testing_support
