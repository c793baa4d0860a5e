// The trace readers' buffers in the router: a reader with no room loses
// lines, counted, and is told how many before its next line; a reader that
// keeps up loses none; while no reader has room the router makes no event.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plcsim/core/router.h"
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
