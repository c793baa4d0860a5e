// The values a watcher is sent (WATCH_VALUES), driven without a socket:
// the first batch holds every entry watched, each write reaches a watcher
// once and before the writer's answer leaves, and a watcher that stops
// reading gets the news put together once it reads again, while the
// router keeps no more for it than its bound.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/core/router.h"
#include "plcsim/plc/entry_set.h"
#include "plcsim/plc/symbol_table.h"
#include "tests/case_names.h"
#include "tests/frames.h"
#include "wire/frame.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace testing_support {
namespace {

using milliseconds = std::chrono::milliseconds;

// The entries of the table below, in the listing's order.
constexpr std::uint32_t PLC_VAR = 0;
constexpr std::uint32_t LEVEL = 1;  // moves by a behaviour
constexpr std::uint32_t MOTOR = 2;
constexpr std::uint32_t MOTOR_ON = 3;
constexpr std::uint32_t MOTOR_READY = 4;  // beside MOTOR_ON, byte by byte
constexpr std::uint32_t MOTOR_SPEED = 5;
constexpr std::uint32_t OTHER = 6;
constexpr std::uint32_t LIMIT = 7;  // constant
constexpr std::uint32_t ENTRIES = 8;

plcsim::SymbolTable news_table() {
    auto parsed = plcsim::SymbolTable::parse(
        "TYPE ST_Motor :\nSTRUCT\n    bOn : BOOL;\n    bReady : BOOL;\n    fSpeed : REAL := "
        "1.5;\nEND_STRUCT\n"
        "END_TYPE\n"
        "MAIN.PLCVar : UDINT;\nMAIN.nLevel : INT {count 1 every 10ms};\n"
        "MAIN.stMotor : ST_Motor;\nMAIN.nOther : DINT;\n"
        "VAR CONSTANT\n    MAIN.nLimit : INT := 5;\nEND_VAR\n",
        "news.symbols");
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? std::move(*parsed) : plcsim::SymbolTable::builtin();
}

Bytes watch_body(std::uint32_t first, std::uint32_t count) {
    Bytes body;
    wire::Writer w(body);
    wire::encode_watched_range(w, {first, count});
    return body;
}

// One frame of news as the watcher reads it.
struct NewsFrame {
    std::uint64_t writes = 0;
    bool more = false;
    std::map<std::uint32_t, Bytes> values;  // by entry
    std::size_t count = 0;                  // values in it, an entry twice counted twice
};

// What a client was sent: the answers' statuses and the news between them,
// in the order they came.
struct Sent {
    std::vector<wire::Kind> kinds;
    std::vector<std::int32_t> statuses;  // of the answers
    std::vector<NewsFrame> news;
};

Sent read_sent(std::span<const std::uint8_t> out) {
    Sent sent;
    const auto frames = whole_frames(out);
    EXPECT_EQ(size_of(frames), out.size()) << "only whole frames";
    for (const wire::SplitFrame &f : frames) {
        sent.kinds.push_back(f.header.kind);
        if (f.header.kind != wire::Kind::VALUES_CHANGED) {
            const auto answer = wire::decode_answer(f.payload);
            sent.statuses.push_back(answer ? answer->status : -1);
            continue;
        }
        EXPECT_EQ(f.header.sequence, 0U);
        EXPECT_LE(f.header.length, wire::MAX_DATA);
        const auto changed = wire::decode_values_changed(f.payload);
        EXPECT_TRUE(changed);
        if (!changed) {
            continue;
        }
        NewsFrame news{changed->writes, (changed->flags & wire::CHANGES_MORE) != 0, {}, 0};
        for (const wire::ChangedValue &v : changed->values) {
            EXPECT_EQ(v.status, KIV_OK);
            news.values[v.entry].assign(v.value.begin(), v.value.end());
            ++news.count;
        }
        sent.news.push_back(std::move(news));
    }
    return sent;
}

// A router, a watcher of its values and another client that writes.
class ValueNews : public ::testing::Test {
protected:
    void SetUp() override {
        router_.start(start_, milliseconds(0));
        ASSERT_EQ(answer_status(writer_, frame(wire::Kind::OPEN_PORT, 1)), KIV_OK);
    }

    std::int32_t answer_status(plcsim::ClientId client, const Bytes &bytes) {
        EXPECT_TRUE(router_.receive(client, bytes));
        const Sent sent = take(client);
        return sent.statuses.size() == 1 ? sent.statuses[0] : -1;
    }

    // What the client was sent since last taken, its output then sent.
    Sent take(plcsim::ClientId client) {
        std::vector<std::uint8_t> &out = *router_.output_of(client);
        Sent sent = read_sent(out);
        router_.sent(client, out.size());
        return sent;
    }

    // The watcher's first batch, read whole.
    Sent watch(std::uint32_t first, std::uint32_t count) {
        EXPECT_TRUE(router_.receive(watcher_,
                                    frame(wire::Kind::WATCH_VALUES, 2, watch_body(first, count))));
        router_.take_told_of_writes();  // the first batch is news too
        return take(watcher_);
    }

    // The news of one batch, read whole: each entry once, with its value.
    std::map<std::uint32_t, Bytes> one_batch() {
        const Sent sent = take(watcher_);
        EXPECT_EQ(sent.news.size(), 1U) << "one frame";
        if (sent.news.empty()) {
            return {};
        }
        EXPECT_FALSE(sent.news[0].more);
        EXPECT_EQ(sent.news[0].count, sent.news[0].values.size()) << "each entry once";
        EXPECT_EQ(sent.news[0].writes, router_.writes());
        return sent.news[0].values;
    }

    // The value of an entry, as a bulk read gives it.
    Bytes read_entry(std::uint32_t entry) {
        Bytes body;
        wire::Writer w(body);
        wire::encode_values_of_entries(w, entry, 1);
        EXPECT_TRUE(router_.receive(writer_, frame(wire::Kind::READ_VALUES, 3, body)));
        const auto frames = whole_frames(*router_.output_of(writer_));
        EXPECT_EQ(frames.size(), 1U);
        Bytes value;
        if (const auto answer = wire::decode_answer(frames.at(0).payload)) {
            if (const auto read = wire::decode_values_read(answer->data)) {
                value.assign(read->values.at(0).value.begin(), read->values.at(0).value.end());
            }
        }
        router_.sent(writer_, router_.output_of(writer_)->size());
        return value;
    }

    const plcsim::Router::Clock::time_point start_ = plcsim::Router::Clock::now();
    plcsim::Router router_{news_table()};
    const plcsim::ClientId watcher_ = router_.connect();
    const plcsim::ClientId writer_ = router_.connect();
};

struct Range {
    const char *name;
    std::uint32_t first;
    std::uint32_t count;
    std::vector<std::uint32_t> entries;  // its first batch holds
};

class FirstBatch : public ValueNews, public ::testing::WithParamInterface<Range> {};

// The answer, then at once one batch of every entry watched with the value
// a read gives, so that a watcher needs no read to start.
TEST_P(FirstBatch, FollowsTheAnswerWithEveryEntryWatched) {
    const Sent sent = watch(GetParam().first, GetParam().count);
    ASSERT_FALSE(sent.kinds.empty());
    EXPECT_EQ(sent.kinds[0], wire::Kind::WATCH_VALUES);
    EXPECT_EQ(sent.statuses, std::vector<std::int32_t>{KIV_OK});
    ASSERT_EQ(sent.news.size(), 1U);
    EXPECT_FALSE(sent.news[0].more);
    std::vector<std::uint32_t> entries;
    for (const auto &[entry, value] : sent.news[0].values) {
        entries.push_back(entry);
        EXPECT_EQ(value, read_entry(entry)) << entry;
    }
    EXPECT_EQ(entries, GetParam().entries);
    EXPECT_EQ(sent.news[0].count, entries.size());
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, FirstBatch,
    ::testing::Values(
        Range{"All", 0, wire::TO_THE_END, {0, 1, 2, 3, 4, 5, 6, 7}},
        Range{"AStructureAndItsMembers", MOTOR, 4, {MOTOR, MOTOR_ON, MOTOR_READY, MOTOR_SPEED}},
        Range{"ACountPastTheEnd", OTHER, 100, {OTHER, LIMIT}},
        Range{"TheLastEntry", LIMIT, 1, {LIMIT}}, Range{"PastTheEndAnEmptyBatch", ENTRIES, 5, {}}),
    CaseName{});

// A write of each kind, a force, a step of a behaviour and the cycle: the
// entries it touched reach the watcher once, with their values after it,
// and no other.
struct Deed {
    const char *name;
    std::vector<std::uint32_t> touched;
    void (*act)(ValueNews &test, plcsim::Router &router, plcsim::ClientId writer,
                plcsim::Router::Clock::time_point start);
};

void send(plcsim::Router &router, plcsim::ClientId client, const Bytes &bytes) {
    EXPECT_TRUE(router.receive(client, bytes));
    router.sent(client, router.output_of(client)->size());
}

Bytes name_bytes(const std::string &name) {
    Bytes bytes(name.begin(), name.end());
    bytes.push_back(0);
    return bytes;
}

std::uint32_t obtain_handle(plcsim::Router &router, plcsim::ClientId client,
                            const std::string &name) {
    EXPECT_TRUE(router.receive(client, request(0xF003, 0, 4, name_bytes(name))));
    const std::vector<std::uint8_t> &out = *router.output_of(client);
    std::uint32_t handle = 0;
    std::memcpy(&handle, out.data() + out.size() - 4, sizeof handle);
    router.sent(client, out.size());
    return handle;
}

Bytes real_bytes(float f) {
    Bytes b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
}

class DeedNews : public ValueNews, public ::testing::WithParamInterface<Deed> {};

TEST_P(DeedNews, ReachesTheWatcherOnceWithTheValuesItLeft) {
    watch(0, wire::TO_THE_END);
    GetParam().act(*this, router_, writer_, start_);
    const auto batch = one_batch();
    std::vector<std::uint32_t> entries;
    for (const auto &[entry, value] : batch) {
        entries.push_back(entry);
        EXPECT_EQ(value, read_entry(entry)) << entry;
    }
    EXPECT_EQ(entries, GetParam().touched);
    EXPECT_TRUE(take(watcher_).kinds.empty()) << "nothing more until something is written";
}

INSTANTIATE_TEST_SUITE_P(
    Deeds, DeedNews,
    ::testing::Values(
        Deed{"ASet",
             {PLC_VAR},
             [](ValueNews &, plcsim::Router &r, plcsim::ClientId c, auto) {
                 send(r, c,
                      frame(wire::Kind::SET_VALUE, 1, set_value_body("MAIN.PLCVar", u32_bytes(7))));
             }},
        Deed{"AWriteByHandle",
             {OTHER},
             [](ValueNews &, plcsim::Router &r, plcsim::ClientId c, auto) {
                 send(r, c, request(0xF005, obtain_handle(r, c, "MAIN.nOther"), 0, u32_bytes(9)));
             }},
        Deed{"AMemberSetTellsItsStructureAndNotItsSibling",
             {MOTOR, MOTOR_SPEED},
             [](ValueNews &, plcsim::Router &r, plcsim::ClientId c, auto) {
                 send(r, c,
                      frame(wire::Kind::SET_VALUE, 1,
                            set_value_body("MAIN.stMotor.fSpeed", real_bytes(2.5F))));
             }},
        Deed{"AMemberSetTellsNotTheSiblingBesideIt",
             {MOTOR, MOTOR_ON},
             [](ValueNews &, plcsim::Router &r, plcsim::ClientId c, auto) {
                 send(
                     r, c,
                     frame(wire::Kind::SET_VALUE, 1, set_value_body("MAIN.stMotor.bOn", Bytes{1})));
             }},
        Deed{"AStructureSetTellsEveryMember",
             {MOTOR, MOTOR_ON, MOTOR_READY, MOTOR_SPEED},
             [](ValueNews &, plcsim::Router &r, plcsim::ClientId c, auto) {
                 Bytes whole(8, 0);
                 whole[0] = 1;
                 send(r, c, frame(wire::Kind::SET_VALUE, 1, set_value_body("MAIN.stMotor", whole)));
             }},
        Deed{"AForce",
             {OTHER},
             [](ValueNews &, plcsim::Router &r, plcsim::ClientId c, auto) {
                 send(r, c,
                      frame(wire::Kind::FORCE, 1, set_value_body("MAIN.nOther", u32_bytes(3))));
             }},
        Deed{"FiveStepsDueAtOnce",
             {LEVEL},
             [](ValueNews &, plcsim::Router &r, plcsim::ClientId,
                plcsim::Router::Clock::time_point start) { r.advance(start + milliseconds(55)); }},
        Deed{"AStepOfABehaviour",
             {LEVEL},
             [](ValueNews &, plcsim::Router &r, plcsim::ClientId,
                plcsim::Router::Clock::time_point start) { r.advance(start + milliseconds(15)); }},
        Deed{"TheCycle",
             {PLC_VAR},
             [](ValueNews &, plcsim::Router &r, plcsim::ClientId, auto) { r.cycle(); }}),
    CaseName{});

// The values nothing wrote are told of nothing: a read, a refused write,
// no step due yet.
TEST_F(ValueNews, WhatWritesNothingTellsNothing) {
    watch(0, wire::TO_THE_END);
    read_entry(PLC_VAR);
    send(router_, writer_,
         frame(wire::Kind::SET_VALUE, 1, set_value_body("MAIN.nLimit", Bytes{1, 0})));
    router_.advance(start_ + milliseconds(5));
    EXPECT_TRUE(take(watcher_).kinds.empty());
    EXPECT_TRUE(router_.take_told_of_writes().empty());
}

// Only its range: a write outside it is no news, and a second watch
// replaces the first, a count of 0 ending the news.
TEST_F(ValueNews, AWatcherIsToldOfItsRangeAloneUntilItAsksAnewOrStops) {
    watch(MOTOR, 4);
    send(router_, writer_,
         frame(wire::Kind::SET_VALUE, 1, set_value_body("MAIN.PLCVar", u32_bytes(7))));
    EXPECT_TRUE(take(watcher_).kinds.empty()) << "outside the range";
    watch(PLC_VAR, 1);
    send(router_, writer_,
         frame(wire::Kind::SET_VALUE, 1, set_value_body("MAIN.stMotor.fSpeed", real_bytes(4))));
    EXPECT_TRUE(take(watcher_).kinds.empty()) << "the range it had before";
    send(router_, writer_,
         frame(wire::Kind::SET_VALUE, 1, set_value_body("MAIN.PLCVar", u32_bytes(8))));
    EXPECT_EQ(one_batch(), (std::map<std::uint32_t, Bytes>{{PLC_VAR, u32_bytes(8)}}));
    const Sent stopped = watch(0, 0);
    EXPECT_EQ(stopped.statuses, std::vector<std::int32_t>{KIV_OK});
    EXPECT_TRUE(stopped.news.empty()) << "no batch for a watch of nothing";
    send(router_, writer_,
         frame(wire::Kind::SET_VALUE, 1, set_value_body("MAIN.PLCVar", u32_bytes(9))));
    EXPECT_TRUE(take(watcher_).kinds.empty());
    EXPECT_TRUE(router_.take_told_of_writes().empty());
}

// The news of another's write is in the watcher's output, and the event
// loop told to send it first, by the time the writer's answer is made; a
// watcher's own write is told before its answer in its one stream.
TEST_F(ValueNews, TheNewsOfAWriteIsOutBeforeItsAnswer) {
    watch(0, wire::TO_THE_END);
    ASSERT_TRUE(router_.receive(
        writer_, frame(wire::Kind::SET_VALUE, 1, set_value_body("MAIN.PLCVar", u32_bytes(7)))));
    EXPECT_EQ(router_.take_told_of_writes(), std::vector<plcsim::ClientId>{watcher_});
    EXPECT_FALSE(router_.output_of(watcher_)->empty());
    take(writer_);
    take(watcher_);

    ASSERT_TRUE(router_.receive(
        watcher_, frame(wire::Kind::SET_VALUE, 1, set_value_body("MAIN.PLCVar", u32_bytes(8)))));
    const Sent own = take(watcher_);
    EXPECT_EQ(own.kinds,
              (std::vector<wire::Kind>{wire::Kind::VALUES_CHANGED, wire::Kind::SET_VALUE}));
    ASSERT_EQ(own.news.size(), 1U);
    EXPECT_EQ(own.news[0].values, (std::map<std::uint32_t, Bytes>{{PLC_VAR, u32_bytes(8)}}));
}

TEST_F(ValueNews, AWatcherGoneIsToldNothingMore) {
    watch(0, wire::TO_THE_END);
    router_.disconnect(watcher_);
    send(router_, writer_,
         frame(wire::Kind::SET_VALUE, 1, set_value_body("MAIN.PLCVar", u32_bytes(7))));
    EXPECT_TRUE(router_.take_told_of_writes().empty());
}

// The example table, with structures in arrays and in structures: the
// first batch holds each of its entries at the value a read gives, and a
// write deep inside tells exactly the entries that hold what it wrote.
TEST(ValueNewsOfTheExampleTable, TellEachEntryThatHoldsWhatWasWrittenAndNoOther) {
    auto table = plcsim::SymbolTable::load(EXAMPLE_SYMBOLS);
    ASSERT_TRUE(table) << table.error();
    std::vector<std::string> names;
    table->visit_listed(0, [&names](const plcsim::SymbolPart &part) {
        names.push_back(part.name);
        return true;
    });
    plcsim::Router router(std::move(*table));
    const plcsim::ClientId watcher = router.connect();
    const auto count = static_cast<std::uint32_t>(names.size());

    Bytes body;
    wire::Writer w(body);
    wire::encode_values_of_entries(w, 0, count);
    Bytes read;
    ASSERT_TRUE(router.receive(watcher, frame(wire::Kind::READ_VALUES, 1, body), read));
    const auto answer = wire::decode_answer(whole_frames(read).at(0).payload);
    ASSERT_TRUE(answer);
    const auto values = wire::decode_values_read(answer->data);
    ASSERT_TRUE(values && values->values.size() == count) << "one answer holds them";

    Bytes out;
    ASSERT_TRUE(router.receive(
        watcher, frame(wire::Kind::WATCH_VALUES, 2, watch_body(0, wire::TO_THE_END)), out));
    Sent first = read_sent(out);
    ASSERT_EQ(first.news.size(), 1U);
    ASSERT_EQ(first.news[0].values.size(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto &value = values->values[i].value;
        EXPECT_EQ(first.news[0].values[i], Bytes(value.begin(), value.end())) << names[i];
    }

    out.clear();
    ASSERT_TRUE(router.receive(
        watcher,
        frame(wire::Kind::SET_VALUE, 3, set_value_body("MAIN.aMotors[2].aTemps[1]", Bytes{9, 0})),
        out));
    const Sent written = read_sent(out);
    ASSERT_EQ(written.news.size(), 1U);
    std::vector<std::string> told;
    for (const auto &[entry, value] : written.news[0].values) {
        told.push_back(names.at(entry));
    }
    EXPECT_EQ(told, (std::vector<std::string>{"MAIN.aMotors", "MAIN.aMotors[2]",
                                              "MAIN.aMotors[2].aTemps"}));
}

// A watcher always behind, taking news as fast as it comes but never all
// of it: what its set holds stays within twice what waits in it.
TEST(ValueNewsOfAWatcherAlwaysBehind, HoldsNoMoreThanTwiceWhatWaits) {
    constexpr std::uint32_t ENTRIES_WATCHED = 5000;
    plcsim::EntrySet unsent(0, ENTRIES_WATCHED);
    for (std::uint32_t entry = 0; entry < ENTRIES_WATCHED; ++entry) {
        unsent.add(entry);
    }
    std::size_t most = 0;
    for (std::uint32_t round = 0; round < 200; ++round) {
        for (std::uint32_t i = 0; i < ENTRIES_WATCHED / 2; ++i) {
            unsent.pop();
        }
        for (std::uint32_t entry = 0; entry < ENTRIES_WATCHED; ++entry) {
            unsent.add((entry * 7 + round) % ENTRIES_WATCHED);
        }
        ASSERT_EQ(unsent.size(), ENTRIES_WATCHED) << "each entry once";
        most = std::max(most, unsent.held());
    }
    EXPECT_LE(most, std::size_t{2} * ENTRIES_WATCHED + plcsim::EntrySet::KEPT_TAKEN);
}

// A watcher of a table whose every value moves each step, that stops
// reading: what waits for it never passes its bound by more than a frame,
// however long it stops; once it reads on, it is sent one batch holding
// each entry once, at the value it has now.
TEST(ValueNewsOfASlowWatcher, IsPutTogetherAndBoundedAndNothingIsLost) {
    constexpr std::uint32_t VALUES = 20000;  // a batch of them passes the bound
    std::string file;
    for (std::uint32_t i = 0; i < VALUES; ++i) {
        file += "MAIN.n" + std::to_string(i) + " : DINT {count 1 every 10ms};\n";
    }
    auto table = plcsim::SymbolTable::parse(file, "moving.symbols");
    ASSERT_TRUE(table) << table.error();
    plcsim::Router router(std::move(*table));
    const auto start = plcsim::Router::Clock::now();
    router.start(start, milliseconds(0));
    const plcsim::ClientId watcher = router.connect();
    ASSERT_TRUE(router.receive(
        watcher, frame(wire::Kind::WATCH_VALUES, 1, watch_body(0, wire::TO_THE_END))));
    constexpr std::size_t MOST = plcsim::ANSWER_BOUND + wire::MAX_FRAME;
    const std::size_t first = router.output_of(watcher)->size();
    EXPECT_GT(first, plcsim::ANSWER_BOUND) << "the first batch alone fills the bound";
    EXPECT_LE(first, MOST);
    constexpr int STEPS = 50;
    for (int step = 1; step <= STEPS; ++step) {
        router.advance(start + milliseconds(10 * step));
        ASSERT_LE(router.output_of(watcher)->size(), MOST) << "step " << step;
    }
    EXPECT_EQ(router.output_of(watcher)->size(), first) << "nothing more made while it is full";

    // It reads on: the first frames are what was made before it stopped.
    std::map<std::uint32_t, Bytes> last;
    std::map<std::uint32_t, int> sentAfterTheStop;
    std::vector<bool> more;
    bool stopped = true;
    for (std::vector<std::uint8_t> *out = router.output_of(watcher); !out->empty();) {
        const Sent sent = read_sent(*out);
        for (const NewsFrame &news : sent.news) {
            for (const auto &[entry, value] : news.values) {
                last[entry] = value;
                sentAfterTheStop[entry] += stopped ? 0 : 1;
            }
            more.push_back(news.more);
        }
        stopped = false;
        router.sent(watcher, out->size());
    }
    ASSERT_EQ(last.size(), VALUES);
    ASSERT_FALSE(more.empty());
    EXPECT_FALSE(more.back()) << "the batch ends";
    EXPECT_EQ(std::count(more.begin(), more.end(), false), 1) << "one batch";
    std::int32_t steps = STEPS;
    for (const auto &[entry, value] : last) {
        ASSERT_EQ(value, u32_bytes(static_cast<std::uint32_t>(steps))) << "entry " << entry;
        EXPECT_LE(sentAfterTheStop[entry], 1) << "entry " << entry << " sent once";
    }
}

}  // namespace
}  // namespace testing_support
