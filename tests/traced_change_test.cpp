// The changes plcsim's own clients make to the PLC, as the trace tells
// them: each in the words of the scenario step that would make it, its
// value as plcsim get prints it, whose change it was, and the router's
// answer; the same in the text line, the JSON line and the record.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plcsim/core/router.h"
#include "plcsim/plc/symbol_table.h"
#include "plcsim/trace/trace_format.h"
#include "plcsim/trace/trace_record.h"
#include "tests/case_names.h"
#include "tests/frames.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace testing_support {
namespace {

// Handed to format_trace and trace_record beside the event; the tests find it again as "pid 4711"
// in the text line and as pid in the decoded record.
constexpr std::int64_t PID = 4711;

// nLimit stands in the VAR CONSTANT block so that a set of it is refused as read-only even though
// its two bytes fit an INT.
const char *const SYMBOLS =
    "MAIN.nSpeed : INT;\n"
    "MAIN.bStart : BOOL;\n"
    "MAIN.fLevel : REAL;\n"
    "MAIN.sName : STRING(20);\n"
    "VAR CONSTANT\nMAIN.nLimit : INT := 5;\nEND_VAR\n";

// Keeps events in the order they arrive, so a test can count what its frames caused and look at
// each.
class Events final : public plcsim::TraceListener {
public:
    // Must be true: AReadOrAListingIsNone proves something by an empty list just because this
    // listener does want events.
    bool wants_event() override { return true; }
    void event(plcsim::TraceEvent &&e) override { events.push_back(std::move(e)); }
    void missed() override {}
    std::vector<plcsim::TraceEvent> events;
};

// Copies the value's own bytes, so the template argument fixes the payload's size: the int16_t
// -100 makes the two bytes an INT needs, where a bare -100 would be deduced as int and make four.
// T must be trivially copyable.
template <typename T>
Bytes bytes_of_value(T v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// Gives the encoder a Writer that appends to out; the callback must take it by reference, and
// whatever it writes is the frame's whole payload.
template <typename Encode>
Bytes body(Encode encode) {
    Bytes out;
    wire::Writer w(out);
    encode(w);
    return out;
}

// The payload of UNFORCE and GET_VALUE alike. In an UNFORCE an empty name stands for every symbol,
// which the trace words as "unforce all".
Bytes name_body(const std::string &name) {
    return body([&](wire::Writer &w) { wire::encode_value_name(w, name); });
}

// One row: kind and payload are what is sent, words, symbol and status what the event must hold.
// Status defaults to KIV_OK, so just the refused rows name one.
struct ChangeCase {
    const char *name;
    wire::Kind kind;
    Bytes payload;
    std::string words;   // the change as a scenario step writes it
    // Empty for a change that names no symbol; the JSON line must then lack the key, and the
    // symbol_at check is skipped.
    std::string symbol;  // the symbol it names
    std::int32_t status = KIV_OK;
};

std::vector<ChangeCase> change_cases() {
    // STRING(20) takes 21 bytes, its closing zero included; the value must come whole, so the
    // bytes after "go on" stay zero.
    Bytes text(21, 0);
    std::memcpy(text.data(), "go on", 5);
    return {
        {"SetOfAnInt", wire::Kind::SET_VALUE,
         set_value_body("MAIN.nSpeed", bytes_of_value<std::int16_t>(-100)), "set MAIN.nSpeed -100",
         "MAIN.nSpeed"},
        {"SetOfAReal", wire::Kind::SET_VALUE,
         set_value_body("MAIN.fLevel", bytes_of_value<float>(80.5F)), "set MAIN.fLevel 80.5",
         "MAIN.fLevel"},
        {"SetOfAString", wire::Kind::SET_VALUE, set_value_body("MAIN.sName", text),
         "set MAIN.sName \"'go on'\"", "MAIN.sName"},
        {"ForceOfABool", wire::Kind::FORCE,
         set_value_body("MAIN.bStart", bytes_of_value<std::uint8_t>(1)), "force MAIN.bStart TRUE",
         "MAIN.bStart"},
        {"UnforceOfOne", wire::Kind::UNFORCE, name_body("MAIN.bStart"), "unforce MAIN.bStart",
         "MAIN.bStart"},
        {"UnforceOfAll", wire::Kind::UNFORCE, name_body(""), "unforce all", ""},
        {"FailureOfTwo", wire::Kind::INJECT_FAILURE, body([](wire::Writer &w) {
             // The words keep the order of these fields, the first in hexadecimal and the other
             // two in decimal.
             wire::encode_failure(w, {0xF005, 1808, 2});
         }),
         "fail 0xF005 1808 2", ""},
        {"FailureLifted", wire::Kind::INJECT_FAILURE, body([](wire::Writer &w) {
             // Lifting a failure has no wording of its own: -1 and 0 appear as plain numbers, as
             // the step would write them.
             wire::encode_failure(w, {0xF003, -1, 0});
         }),
         "fail 0xF003 -1 0", ""},
        {"DelayOfAll", wire::Kind::INJECT_DELAY, body([](wire::Writer &w) {
             // EVERY_REQUEST is worded "all", while an ordinary count such as the 3 of the next
             // row stays a number.
             wire::encode_delay(w, {0xF005, 300, wire::EVERY_REQUEST});
         }),
         "delay 0xF005 300 all", ""},
        {"DelayOfThree", wire::Kind::INJECT_DELAY, body([](wire::Writer &w) {
             wire::encode_delay(w, {0xF006, 20, 3});
         }),
         "delay 0xF006 20 3", ""},
        // Refused changes are traced too, with the router's status: a reader
        // of a failing run sees what was tried.
        {"SetOfAConstantRefused", wire::Kind::SET_VALUE,
         set_value_body("MAIN.nLimit", bytes_of_value<std::int16_t>(7)), "set MAIN.nLimit 7",
         "MAIN.nLimit", KIV_STATUS_READ_ONLY},
        {"SetOfTheWrongSizeRefused", wire::Kind::SET_VALUE, set_value_body("MAIN.nSpeed", Bytes{1}),
         "set MAIN.nSpeed (1 bytes)", "MAIN.nSpeed", KIV_STATUS_WRONG_SIZE},
    };
}

// Each case gets a fresh router and an empty listener, which is why traced() can insist on exactly
// one event.
class TracedChange : public ::testing::TestWithParam<ChangeCase> {
protected:
    void SetUp() override {
        auto table = plcsim::SymbolTable::parse(SYMBOLS, "changes.symbols");
        // A fatal failure in SetUp keeps the test body from running, so router_ is not used while
        // empty.
        ASSERT_TRUE(table) << table.error();
        router_.emplace(std::move(*table));
        router_->trace_to(&events_);
    }

    // The one event the case's frame makes, sent by a client or a scenario.
    plcsim::TraceEvent traced(bool byScenario) {
        // The order matters: the event is made inside receive, so the client has to be marked as a
        // scenario's before its frame is sent.
        const plcsim::ClientId client = router_->connect();
        if (byScenario) {
            router_->mark_scenario(client);
        }
        Bytes out;
        // Receive returns true for refused changes as well; the refusal is told by the event's
        // status.
        EXPECT_TRUE(router_->receive(client, frame(GetParam().kind, 1, GetParam().payload), out));
        EXPECT_EQ(events_.events.size(), 1U);
        // EXPECT lets the function go on after a wrong count, and ASSERT cannot be used in one
        // that returns a value, so back() is guarded against an empty list.
        return events_.events.empty() ? plcsim::TraceEvent{} : events_.events.back();
    }

    std::optional<plcsim::Router> router_;
    Events events_;
};

TEST_P(TracedChange, IsTheStepsWordsWithItsAnswer) {
    const ChangeCase &c = GetParam();
    const plcsim::TraceEvent e = traced(false);
    EXPECT_EQ(e.kind, plcsim::TraceKind::CHANGE);
    EXPECT_EQ(e.change, c.words);
    EXPECT_EQ(e.symbol, c.symbol);
    EXPECT_EQ(e.status, c.status);
    EXPECT_FALSE(e.byScenario);

    const std::string line = plcsim::format_trace(e, PID, plcsim::TraceFormat::TEXT);
    // For a client the words follow "change:"; the search runs from the pid to the status, so
    // everything between must match exactly.
    EXPECT_NE(line.find(" pid 4711 port 0  change: " + c.words + " -> " + std::to_string(c.status)),
              std::string::npos)
        << line;
    const auto json =
        nlohmann::json::parse(plcsim::format_trace(e, PID, plcsim::TraceFormat::JSON));
    EXPECT_EQ(json["event"], "change");
    EXPECT_EQ(json["change"], c.words);
    EXPECT_EQ(json["by_scenario"], false);
    EXPECT_EQ(json["status"], c.status);
    EXPECT_EQ(json.contains("symbol"), !c.symbol.empty());
}

TEST_P(TracedChange, ByAScenarioIsMarkedItsOwnThroughTheRecord) {
    const ChangeCase &c = GetParam();
    const plcsim::TraceEvent e = traced(true);
    EXPECT_TRUE(e.byScenario);
    const std::string record = plcsim::trace_record(e, PID);
    // The record is a std::string of raw bytes, viewed here as unsigned ones without copying; it
    // must outlive the view.
    const auto decoded = plcsim::decode_record(
        {reinterpret_cast<const std::uint8_t *>(record.data()), record.size()});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pid, PID);
    EXPECT_EQ(decoded->event.kind, plcsim::TraceKind::CHANGE);
    EXPECT_EQ(decoded->event.change, c.words);
    EXPECT_TRUE(decoded->event.byScenario);
    EXPECT_EQ(decoded->event.symbol, c.symbol);

    // Formatted from the decoded event, so "scenario:" in place of "change:" shows that the mark
    // survived the record.
    const std::string line = plcsim::format_trace(decoded->event, PID, plcsim::TraceFormat::TEXT);
    EXPECT_NE(line.find("  scenario: " + c.words + " -> "), std::string::npos) << line;
    const auto page = nlohmann::json::parse(*plcsim::record_page_line(
        {reinterpret_cast<const std::uint8_t *>(record.data()), record.size()}));
    EXPECT_EQ(page["by_scenario"], true);
    EXPECT_EQ(page["line"], line);
    if (!c.symbol.empty()) {
        // symbol_at is a pair, offset then length, into the page's line. For MAIN.nSpeed the
        // length is 11, and the slice must be the name itself.
        const auto at = page["symbol_at"][0].get<std::size_t>();
        EXPECT_EQ(line.substr(at, page["symbol_at"][1].get<std::size_t>()), c.symbol) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, TracedChange, ::testing::ValuesIn(change_cases()), CaseName{});

// Reading changes nothing, and is no change in the trace, however many
// clients read.
TEST(TracedChanges, AReadOrAListingIsNone) {
    auto table = plcsim::SymbolTable::parse(SYMBOLS, "changes.symbols");
    ASSERT_TRUE(table);
    plcsim::Router router(std::move(*table));
    Events events;
    router.trace_to(&events);
    const plcsim::ClientId client = router.connect();
    Bytes out;
    // Each request is asserted as taken, so that an empty list cannot come from frames the router
    // turned away.
    ASSERT_TRUE(
        router.receive(client, frame(wire::Kind::GET_VALUE, 1, name_body("MAIN.nSpeed")), out));
    ASSERT_TRUE(router.receive(client, frame(wire::Kind::SYMBOL_LIST, 2), out));
    ASSERT_TRUE(router.receive(client, frame(wire::Kind::PENDING_FAULTS, 3), out));
    EXPECT_TRUE(events.events.empty());
}

// A scenario's step made on the PLC in the router's process is traced as a
// client's change through a marked client is: the scenario's, its symbol
// named, and -1 for a step that could not be made.
TEST(TracedChanges, AStepMadeInProcessIsTheScenarios) {
    plcsim::Router router;
    Events events;
    router.trace_to(&events);
    // Just the step's words and whether it was made are passed; the event's symbol and status must
    // follow from these two.
    router.trace_step("force MAIN.PLCVar 7", true);
    router.trace_step("unforce all", true);
    router.trace_step("fail 0xF005 1808 1", false);
    ASSERT_EQ(events.events.size(), 3U);
    const plcsim::TraceEvent &forced = events.events[0];
    EXPECT_EQ(forced.kind, plcsim::TraceKind::CHANGE);
    EXPECT_TRUE(forced.byScenario);
    EXPECT_EQ(forced.symbol, "MAIN.PLCVar");
    // The search starts at the port, so the pid of 0 given here is not checked.
    EXPECT_NE(plcsim::format_trace(forced, 0, plcsim::TraceFormat::TEXT)
                  .find(" port 0  scenario: force MAIN.PLCVar 7 -> 0"),
              std::string::npos);
    EXPECT_EQ(events.events[1].symbol, "") << "all is no symbol";
    EXPECT_EQ(events.events[2].status, -1);
    router.trace_to(nullptr);
    router.trace_step("set MAIN.PLCVar 1", true);
    EXPECT_EQ(events.events.size(), 3U) << "untraced without a listener";
}

}  // namespace
}  // namespace testing_support
