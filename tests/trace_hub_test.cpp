// The trace readers' buffers in the router: a reader with no room loses
// lines, counted, and is told how many before its next line; a reader that
// keeps up loses none; while no reader has room the router makes no event.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plcsim/core/router.h"
#include "plcsim/core/trace_batches.h"
#include "plcsim/core/trace_hub.h"
#include "plcsim/trace/trace_format.h"
#include "tests/case_names.h"
#include "tests/frames.h"
#include "wire/frame.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr plcsim::ClientId KEEPS_UP = 1;
constexpr plcsim::ClientId STALLED = 2;
constexpr plcsim::ClientId TRAFFIC = 3;

class TraceHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        outputs_[KEEPS_UP];
        outputs_[STALLED];
        hub_.subscribe(KEEPS_UP, plcsim::TraceFormat::TEXT);
        hub_.subscribe(STALLED, plcsim::TraceFormat::JSON);
    }
    // The lines a reader's output holds, taking them out.
    std::vector<std::string> take_lines(plcsim::ClientId reader) {
        std::vector<std::string> lines;
        Bytes &out = outputs_[reader];
        for (const wire::SplitFrame &f : testing_support::whole_frames(out)) {
            EXPECT_EQ(f.header.kind, wire::Kind::TRACE_LINE);
            lines.emplace_back(f.payload.begin(), f.payload.end());
        }
        out.clear();
        return lines;
    }
    void stall() { outputs_[STALLED].resize(plcsim::TRACE_BUFFER_LIMIT); }
    static plcsim::TraceEvent event() {
        plcsim::TraceEvent e;
        e.client = TRAFFIC;
        e.port = 30000;
        e.group = 0xF005;
        return e;
    }

    std::map<plcsim::ClientId, Bytes> outputs_;
    plcsim::TraceHub hub_{[this](plcsim::ClientId id) -> Bytes * {
        const auto it = outputs_.find(id);
        return it == outputs_.end() ? nullptr : &it->second;
    }};
};

TEST_F(TraceHubTest, AReaderWithoutRoomIsToldWhatItLostBeforeItsNextLine) {
    hub_.connected(TRAFFIC, 4242);
    stall();
    ASSERT_TRUE(hub_.wants_event()) << "the other reader has room";
    for (int i = 0; i < 3; ++i) {
        hub_.publish(event());
    }
    const auto kept = take_lines(KEEPS_UP);
    ASSERT_EQ(kept.size(), 3U) << "the reader that keeps up loses nothing";
    EXPECT_NE(kept[0].find(" pid 4242 port 30000 "), std::string::npos) << kept[0];
    EXPECT_EQ(outputs_[STALLED].size(), plcsim::TRACE_BUFFER_LIMIT) << "nothing was added";

    outputs_[STALLED].clear();  // its socket took it all
    hub_.drained(STALLED);
    hub_.publish(event());
    const auto after = take_lines(STALLED);
    ASSERT_EQ(after.size(), 2U);
    EXPECT_EQ(after[0], "{\"event\":\"lost\",\"lines\":3}");
    EXPECT_TRUE(after[1].starts_with("{\"time\":")) << after[1];
}

TEST_F(TraceHubTest, WhenNoReaderHasRoomTheRouterMakesNoEventAndBothCountIt) {
    plcsim::Router router;
    router.trace_to(&hub_);
    stall();
    outputs_[KEEPS_UP].resize(plcsim::TRACE_BUFFER_LIMIT);
    ASSERT_FALSE(hub_.wants_event());
    const plcsim::ClientId client = router.connect();
    Bytes open;
    wire::finish_frame(open, wire::begin_frame(open, wire::Kind::OPEN_PORT, 1));
    Bytes answers;
    ASSERT_TRUE(router.receive(client, open, answers));
    router.disconnect(client);  // a second event: its port closed
    EXPECT_EQ(outputs_[KEEPS_UP].size(), plcsim::TRACE_BUFFER_LIMIT);

    for (const plcsim::ClientId reader : {KEEPS_UP, STALLED}) {
        outputs_[reader].clear();
        hub_.drained(reader);
    }
    EXPECT_EQ(take_lines(KEEPS_UP),
              std::vector<std::string>{"-- 2 lines lost: this trace reader fell behind"});
    EXPECT_EQ(take_lines(STALLED), std::vector<std::string>{"{\"event\":\"lost\",\"lines\":2}"});
}

TEST_F(TraceHubTest, AReaderThatLostLinesAndWasThenSetAsideIsToldAllItLost) {
    // Room for short lines, not for that of a client gone with many handles.
    outputs_[STALLED].resize(plcsim::TRACE_BUFFER_LIMIT - 2048);
    plcsim::TraceEvent longLine = event();
    longLine.kind = plcsim::TraceKind::DISCONNECT;
    longLine.freed.assign(16, "MAIN." + std::string(250, 'n'));
    hub_.publish(longLine);
    // Then no room at all: set aside for the next three.
    stall();
    for (int i = 0; i < 3; ++i) {
        hub_.publish(event());
    }
    outputs_[STALLED].clear();
    hub_.drained(STALLED);
    hub_.publish(event());
    const auto lines = take_lines(STALLED);
    ASSERT_EQ(lines.size(), 2U) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "{\"event\":\"lost\",\"lines\":4}")
        << "the loss before it was set aside too";
    EXPECT_EQ(take_lines(KEEPS_UP).size(), 5U) << "the other reader lost none";
}

// However a reader is told of the lines it lost, it is told once: the
// lines after the notice carry no second one for the same loss. A reader
// with no room at all is set aside and told when its output is sent; one
// with room for short lines but not for a long one is told before its next
// line.
struct Notice {
    const char *name;
    bool byDrain;  // told once its output was sent, not before its next line
};

class LostLinesNotice : public TraceHubTest, public ::testing::WithParamInterface<Notice> {};

TEST_P(LostLinesNotice, IsToldOnce) {
    plcsim::TraceEvent lost = event();
    if (GetParam().byDrain) {
        stall();
    } else {
        // Room for most lines, not for that of a client gone with many handles.
        outputs_[STALLED].resize(plcsim::TRACE_BUFFER_LIMIT - 2048);
        lost.kind = plcsim::TraceKind::DISCONNECT;
        lost.freed.assign(16, "MAIN." + std::string(250, 'n'));
    }
    for (int i = 0; i < 3; ++i) {
        hub_.publish(lost);
    }
    outputs_[STALLED].clear();
    if (GetParam().byDrain) {
        hub_.drained(STALLED);
    }
    for (int i = 0; i < 3; ++i) {
        hub_.publish(event());
        hub_.drained(STALLED);
    }
    const auto lines = take_lines(STALLED);
    ASSERT_EQ(lines.size(), 4U) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "{\"event\":\"lost\",\"lines\":3}");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with("{\"time\":")) << lines[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, LostLinesNotice,
                         ::testing::Values(Notice{"BeforeItsNextLine", false},
                                           Notice{"OnceItsOutputIsSent", true}),
                         testing_support::CaseName{});

// A disconnect's line names the first 16 handles freed and counts the
// rest: right at 16, where there is no rest, and at 17.
struct Freed {
    const char *name;
    std::size_t handles;
    const char *textEnd;
};

class DisconnectLine : public ::testing::TestWithParam<Freed> {};

TEST_P(DisconnectLine, NamesSixteenHandlesAndCountsTheRest) {
    plcsim::TraceEvent gone;
    gone.kind = plcsim::TraceKind::DISCONNECT;
    gone.port = 30000;
    for (std::size_t i = 1; i <= GetParam().handles; ++i) {
        gone.freed.push_back("MAIN.h" + std::to_string(i));
    }
    std::string names;
    nlohmann::json shown = nlohmann::json::array();
    for (std::size_t i = 1; i <= 16; ++i) {
        names += (i == 1 ? "" : ", ") + gone.freed[i - 1];
        shown.push_back(gone.freed[i - 1]);
    }
    const std::string text = plcsim::format_trace(gone, 1, plcsim::TraceFormat::TEXT);
    const std::string expected = "port closed, " + std::to_string(GetParam().handles) +
                                 " handles freed (" + names + GetParam().textEnd;
    EXPECT_TRUE(text.ends_with(expected)) << text;
    const auto json = nlohmann::json::parse(
        plcsim::format_trace(gone, 1, plcsim::TraceFormat::JSON), nullptr, false);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.value("handles_freed", 0U), GetParam().handles);
    EXPECT_EQ(json["freed"], shown);
}

INSTANTIATE_TEST_SUITE_P(Counts, DisconnectLine,
                         ::testing::Values(Freed{"Sixteen", 16, ")"},
                                           Freed{"Seventeen", 17, " and 1 more)"}),
                         testing_support::CaseName{});

// A reader's lines go out 5 ms after the first of a batch, or at once when
// they fill 16 KiB, on a clock the test sets.
TEST(TraceBatches, GoOutFiveMillisecondsAfterTheirFirstLineOrAtOnceWhenFull) {
    using plcsim::TraceBatches;
    using std::chrono::milliseconds;
    const TraceBatches::Clock::time_point start(std::chrono::seconds(1000));
    const auto at = [&](milliseconds t) { return [=] { return start + t; }; };
    TraceBatches batches;
    EXPECT_FALSE(batches.due());
    EXPECT_EQ(batches.added(KEEPS_UP, 100, at(milliseconds(0))), TraceBatches::Send::BATCH_BEGUN);
    EXPECT_EQ(batches.due(), start + milliseconds(5));
    EXPECT_EQ(batches.added(STALLED, 200, at(milliseconds(3))), TraceBatches::Send::LATER);
    EXPECT_EQ(batches.due(), start + milliseconds(5)) << "a later line joins the batch under way";
    EXPECT_EQ(batches.take_due(start + milliseconds(4)), std::vector<plcsim::ClientId>{});
    auto due = batches.take_due(start + milliseconds(5));
    std::sort(due.begin(), due.end());
    EXPECT_EQ(due, (std::vector<plcsim::ClientId>{KEEPS_UP, STALLED}));
    EXPECT_FALSE(batches.due());

    constexpr std::size_t KIB16 = std::size_t{16} * 1024;
    EXPECT_EQ(batches.added(KEEPS_UP, KIB16 - 1, at(milliseconds(9))),
              TraceBatches::Send::BATCH_BEGUN);
    EXPECT_EQ(batches.added(KEEPS_UP, KIB16, at(milliseconds(10))), TraceBatches::Send::NOW)
        << "16 KiB go out at once";
    EXPECT_EQ(batches.due(), start + milliseconds(14));
}

// A line's time against a clock known to the microsecond: UTC in ISO 8601
// in JSON, the time of day in the text line (here in UTC too), the
// nanoseconds cut, never rounded up into the next second.
struct Stamp {
    const char *name;
    std::int64_t nanoseconds;  // since 1970, UTC
    const char *iso;
    const char *timeOfDay;
};

class TraceTime : public ::testing::TestWithParam<Stamp> {
protected:
    void SetUp() override {
        if (const char *tz = std::getenv("TZ")) {
            savedTz_ = tz;
        }
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (savedTz_) {
            setenv("TZ", savedTz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> savedTz_;
};

TEST_P(TraceTime, IsTheEventsClockToTheMicrosecond) {
    plcsim::TraceEvent e;
    e.kind = plcsim::TraceKind::OPEN_PORT;
    e.port = 30000;
    e.at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(GetParam().nanoseconds)));
    const std::string json = plcsim::format_trace(e, 1, plcsim::TraceFormat::JSON);
    EXPECT_TRUE(json.starts_with(std::string("{\"time\":\"") + GetParam().iso + "\",")) << json;
    const std::string text = plcsim::format_trace(e, 1, plcsim::TraceFormat::TEXT);
    EXPECT_TRUE(text.starts_with(std::string(GetParam().timeOfDay) + " pid 1 port 30000 ")) << text;
}

INSTANTIATE_TEST_SUITE_P(Clocks, TraceTime,
                         ::testing::Values(Stamp{"EarlyInJanuary", 1798963509000042000,
                                                 "2027-01-03T08:05:09.000042Z", "08:05:09.000042"},
                                           Stamp{"TheLastNanosecondOfAYear", 1798761599999999999,
                                                 "2026-12-31T23:59:59.999999Z", "23:59:59.999999"},
                                           Stamp{"TheEpoch", 0, "1970-01-01T00:00:00.000000Z",
                                                 "00:00:00.000000"}),
                         testing_support::CaseName{});

TEST(TraceLines, InJsonTextWithQuotesBackslashesAndControlBytesIsEscaped) {
    plcsim::TraceEvent gone;
    gone.kind = plcsim::TraceKind::DISCONNECT;
    gone.port = 30000;
    gone.freed = {"a\"b", "c\\d", std::string("e\x01\x1f\nf"), "g\x7fh"};
    const std::string line = plcsim::format_trace(gone, 1, plcsim::TraceFormat::JSON);
    const auto json = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << line;
    EXPECT_EQ(json["freed"], nlohmann::json(gone.freed)) << line;
}

TEST(TraceLines, AClientGoneWithThousandsOfHandlesNamesSixteenAndCountsTheRest) {
    plcsim::TraceEvent gone;
    gone.kind = plcsim::TraceKind::DISCONNECT;
    gone.port = 30000;
    gone.freed.assign(4096, "MAIN." + std::string(250, 'n'));
    const std::string text = plcsim::format_trace(gone, 1, plcsim::TraceFormat::TEXT);
    EXPECT_NE(text.find("port closed, 4096 handles freed ("), std::string::npos);
    EXPECT_TRUE(text.ends_with(" and 4080 more)")) << text.substr(text.size() - 40);
    const std::string json = plcsim::format_trace(gone, 1, plcsim::TraceFormat::JSON);
    EXPECT_NE(json.find("\"handles_freed\":4096,"), std::string::npos);
    for (const std::string *line : {&text, &json}) {
        EXPECT_LT(line->size(), std::size_t{8192}) << "far within a reader's buffer";
    }
}

}  // namespace
