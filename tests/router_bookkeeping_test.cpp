// The router's per-client bookkeeping without a socket: a client's answers
// and held answers stay within their bound whatever it sends, held answers
// are found by client, due time and group, and finding one client's share
// looks at none of the others'.
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/core/held_answers.h"
#include "plcsim/core/router.h"
#include "plcsim/plc/plc_runtime.h"
#include "tests/case_names.h"
#include "tests/frames.h"
#include "wire/frame.h"
#include "wire/kiv_status.h"

namespace testing_support {
namespace {

using Clock = plcsim::Router::Clock;

constexpr std::uint32_t BIG_VALUE = 65472;  // the largest value a request moves

plcsim::SymbolTable table() {
    auto parsed = plcsim::SymbolTable::parse("MAIN.PLCVar : UDINT;\nMAIN.sBig : STRING(65471);\n",
                                             "test.symbols");
    EXPECT_TRUE(parsed) << parsed.error();
    return std::move(*parsed);
}

Bytes name_of(const std::string &name) {
    Bytes bytes(name.begin(), name.end());
    bytes.push_back(0);
    return bytes;
}

Bytes delay_body(std::uint32_t group, std::uint32_t ms, std::uint32_t count) {
    Bytes body;
    wire::Writer w(body);
    w.u32(group);
    w.u32(ms);
    w.u32(count);
    return body;
}

Bytes times(const Bytes &one, std::size_t n) {
    Bytes many;
    for (std::size_t i = 0; i < n; ++i) {
        many.insert(many.end(), one.begin(), one.end());
    }
    return many;
}

// The sequence numbers of the whole answers in bytes, in order.
std::vector<std::uint32_t> sequences(const Bytes &bytes) {
    std::vector<std::uint32_t> found;
    for (const wire::SplitFrame &f : whole_frames(bytes)) {
        found.push_back(f.header.sequence);
    }
    return found;
}

// A client of the router with its port open and a handle of symbol.
struct Opened {
    plcsim::ClientId id;
    std::uint32_t handle;
};

Opened open_with_handle(plcsim::Router &router, const std::string &symbol) {
    const plcsim::ClientId id = router.connect();
    Bytes out;
    EXPECT_TRUE(router.receive(id, frame(wire::Kind::OPEN_PORT, 1), out));
    out.clear();
    EXPECT_TRUE(router.receive(id, request(0xF003, 0, 4, name_of(symbol)), out));
    std::uint32_t handle = 0;
    EXPECT_EQ(out.size(), wire::HEADER_SIZE + 8);
    std::memcpy(&handle, out.data() + out.size() - 4, 4);
    return {id, handle};
}

// count reads of handle, numbered 1 to count, in one run of bytes.
Bytes numbered_reads(std::uint32_t handle, std::uint32_t length, std::uint32_t count) {
    const Bytes one = request(0xF005, handle, length, {});
    const Bytes payload(one.begin() + wire::HEADER_SIZE, one.end());
    Bytes burst;
    for (std::uint32_t seq = 1; seq <= count; ++seq) {
        const Bytes f = frame(wire::Kind::REQUEST, seq, payload);
        burst.insert(burst.end(), f.begin(), f.end());
    }
    return burst;
}

std::vector<std::uint32_t> one_to(std::uint32_t count) {
    std::vector<std::uint32_t> all(count);
    std::iota(all.begin(), all.end(), 1U);
    return all;
}

// A client that sends and never reads: what the router holds for it.
std::size_t unsent(plcsim::Router &router, plcsim::ClientId id) {
    return router.output_of(id)->size();
}

TEST(AnswerBound, AClientThatNeverReadsGetsNoMoreThanItsBoundOfAnswersMade) {
    plcsim::Router router(table());
    const Opened c = open_with_handle(router, "MAIN.sBig");
    // One read's worth of requests, each answered with 64 KiB.
    constexpr std::uint32_t SENT = 16 * 1024 / 32;
    ASSERT_TRUE(router.receive(c.id, numbered_reads(c.handle, BIG_VALUE, SENT)));
    EXPECT_GE(unsent(router, c.id), plcsim::ANSWER_BOUND);
    EXPECT_LT(unsent(router, c.id), plcsim::ANSWER_BOUND + wire::MAX_FRAME)
        << "only the answer that crosses the bound goes beyond it";
    EXPECT_TRUE(router.waiting(c.id));
    EXPECT_FALSE(router.has_room(c.id));

    // As its answers are sent, the requests that waited are decoded, each
    // time as far as the bound: all of them in the end, in order, none
    // lost or answered twice.
    std::vector<std::uint32_t> answered;
    while (unsent(router, c.id) > 0) {
        for (const std::uint32_t seq : sequences(*router.output_of(c.id))) {
            answered.push_back(seq);
        }
        router.sent(c.id, unsent(router, c.id));
        ASSERT_TRUE(router.resume(c.id));
        EXPECT_LT(unsent(router, c.id), plcsim::ANSWER_BOUND + wire::MAX_FRAME);
    }
    EXPECT_EQ(answered, one_to(SENT));
    EXPECT_FALSE(router.waiting(c.id));
}

// A delay is lifted by a delay of 0 ms, or by one of no requests (a count
// of 0), as plcsim delay and plcsim web's API both send it.
struct Lift {
    const char *name;
    std::uint32_t ms;
    std::uint32_t count;
};

class DelayLifted : public ::testing::TestWithParam<Lift> {};

TEST_P(DelayLifted, HeldAnswersCountWithTheirBookkeepingAndAreLetGoAtOnce) {
    plcsim::Router router;
    const plcsim::ClientId steering = router.connect();
    const Opened c = open_with_handle(router, "MAIN.PLCVar");
    Bytes out;
    ASSERT_TRUE(router.receive(
        steering, frame(wire::Kind::INJECT_DELAY, 1, delay_body(0xF005, 86400000, 0xFFFFFFFF)),
        out));
    constexpr std::uint32_t SENT = 400;
    ASSERT_TRUE(router.receive(c.id, numbered_reads(c.handle, 4, SENT)));
    EXPECT_EQ(unsent(router, c.id), 0U) << "every answer made is held";
    EXPECT_TRUE(router.waiting(c.id));
    // An answer of a 4-byte read is 20 bytes; its bookkeeping counts too,
    // so far fewer than the bound's worth of bytes are held.
    constexpr std::size_t COST = wire::HEADER_SIZE + 8 + plcsim::HeldAnswers::BOOKKEEPING;
    const auto held = static_cast<std::size_t>(
        std::ceil(static_cast<double>(plcsim::ANSWER_BOUND) / static_cast<double>(COST)));

    ASSERT_TRUE(router.receive(
        steering,
        frame(wire::Kind::INJECT_DELAY, 2, delay_body(0xF005, GetParam().ms, GetParam().count)),
        out));
    EXPECT_EQ(router.take_marked_for_sending(), std::vector<plcsim::ClientId>{c.id})
        << "the client is told its held answers were sent";
    std::vector<std::uint32_t> answered = sequences(*router.output_of(c.id));
    EXPECT_EQ(answered.size(), held) << "those held are sent at once";
    router.sent(c.id, unsent(router, c.id));
    ASSERT_TRUE(router.resume(c.id));
    EXPECT_FALSE(router.waiting(c.id));
    for (const std::uint32_t seq : sequences(*router.output_of(c.id))) {
        answered.push_back(seq);
    }
    EXPECT_EQ(answered, one_to(SENT)) << "every request answered, in order";
}

INSTANTIATE_TEST_SUITE_P(Ways, DelayLifted,
                         ::testing::Values(Lift{"ByNoDelay", 0, 0xFFFFFFFF},
                                           Lift{"ByACountOfNone", 86400000, 0}),
                         CaseName{});

// Some of a client's held answers let go while others stay held: what it
// is charged for comes down by those let go, so that once they are sent it
// has room again and its waiting requests are decoded.
TEST(AnswerBound, AClientsHeldAnswersLetGoInPartNoLongerCountAgainstItsBound) {
    plcsim::Router router;
    const plcsim::ClientId steering = router.connect();
    const Opened c = open_with_handle(router, "MAIN.PLCVar");
    Bytes out;
    for (const std::uint32_t group : {0xF003U, 0xF005U}) {
        ASSERT_TRUE(router.receive(
            steering, frame(wire::Kind::INJECT_DELAY, 1, delay_body(group, 86400000, 0xFFFFFFFF)),
            out));
    }
    Bytes burst = request(0xF003, 0, 4, name_of("MAIN.PLCVar"));
    const Bytes reads = numbered_reads(c.handle, 4, 400);
    burst.insert(burst.end(), reads.begin(), reads.end());
    ASSERT_TRUE(router.receive(c.id, burst));
    ASSERT_TRUE(router.waiting(c.id)) << "its held answers fill its bound";
    ASSERT_FALSE(router.has_room(c.id));

    ASSERT_TRUE(router.receive(steering,
                               frame(wire::Kind::INJECT_DELAY, 2, delay_body(0xF005, 0, 0)), out));
    ASSERT_GT(unsent(router, c.id), 0U) << "the reads' answers are let go";
    router.sent(c.id, unsent(router, c.id));
    EXPECT_TRUE(router.has_room(c.id)) << "only the one answer still held counts";
    ASSERT_TRUE(router.resume(c.id));
    EXPECT_FALSE(router.waiting(c.id)) << "its waiting requests are decoded";
    EXPECT_EQ(sequences(*router.output_of(c.id)).back(), 400U);
}

plcsim::HeldAnswer answer_for(plcsim::ClientId client, std::uint32_t group, int ms,
                              std::uint8_t tag) {
    plcsim::HeldAnswer a;
    a.client = client;
    a.group = group;
    a.delay = std::chrono::milliseconds(ms);
    a.frame = Bytes(10, tag);
    return a;
}

std::vector<std::uint8_t> tags(const std::vector<plcsim::HeldAnswer> &answers) {
    std::vector<std::uint8_t> found;
    found.reserve(answers.size());
    for (const auto &a : answers) {
        found.push_back(a.frame.front());
    }
    return found;
}

TEST(HeldAnswers, AreTakenByDueTimeByGroupInTheOrderHeldAndByClientOnlyItsOwn) {
    plcsim::HeldAnswers held;
    const auto now = Clock::now();
    held.hold(answer_for(1, 0xF005, 300, 'a'), now);
    held.hold(answer_for(2, 0xF005, 100, 'b'), now);
    held.hold(answer_for(1, 0xF006, 200, 'c'), now);
    held.hold(answer_for(2, 0xF005, 900, 'd'), now);
    held.hold(answer_for(1, 0xF005, 50, 'e'), now);
    EXPECT_EQ(held.cost_for(1), 3 * (10 + plcsim::HeldAnswers::BOOKKEEPING));
    EXPECT_EQ(held.next_due(), now + std::chrono::milliseconds(50));

    EXPECT_EQ(tags(held.take_due(now + std::chrono::milliseconds(150))),
              (std::vector<std::uint8_t>{'e', 'b'}))
        << "the earliest due first, none later";
    EXPECT_EQ(held.cost_for(1), 2 * (10 + plcsim::HeldAnswers::BOOKKEEPING))
        << "the one taken no longer counts";
    EXPECT_EQ(tags(held.take_group(0xF005)), (std::vector<std::uint8_t>{'a', 'd'}))
        << "the group's, in the order held";
    EXPECT_EQ(held.cost_for(2), 0U);
    EXPECT_EQ(tags(held.forget(2)), std::vector<std::uint8_t>{});
    EXPECT_EQ(tags(held.forget(1)), std::vector<std::uint8_t>{'c'});
    EXPECT_TRUE(held.empty());
    EXPECT_FALSE(held.next_due());
}

// The comparisons of client ids made to serve one client's request, find
// its output and room, and let it go with its held answers, among others
// clients: each a lookup in an index, never a look at every client.
std::size_t comparisons_among(std::size_t others) {
    std::size_t comparisons = 0;
    plcsim::Router router(plcsim::SymbolTable::builtin(), &comparisons);
    const plcsim::ClientId steering = router.connect();
    Bytes out;
    EXPECT_TRUE(router.receive(
        steering, frame(wire::Kind::INJECT_DELAY, 1, delay_body(0xF005, 86400000, 0xFFFFFFFF)),
        out));
    std::vector<Opened> clients;
    for (std::size_t i = 0; i <= others; ++i) {
        clients.push_back(open_with_handle(router, "MAIN.PLCVar"));
        EXPECT_TRUE(router.receive(clients.back().id,
                                   times(request(0xF005, clients.back().handle, 4, {}), 3)));
    }
    const plcsim::ClientId one = clients[clients.size() / 2].id;
    comparisons = 0;
    EXPECT_TRUE(router.receive(one, request(0xF005, clients[clients.size() / 2].handle, 4, {})));
    EXPECT_NE(router.output_of(one), nullptr);
    EXPECT_TRUE(router.has_room(one));
    router.sent(one, 0);
    router.disconnect(one);
    return comparisons;
}

TEST(ClientLookup, OneClientsOutputAndHeldAnswersAreFoundWithoutWalkingTheOthers) {
    const std::size_t alone = comparisons_among(1);
    // Else a count that stopped counting would pass everything below.
    ASSERT_GT(alone, 0U) << "the lookups are counted";
    constexpr std::size_t MANY = 4096;
    const std::size_t among = comparisons_among(MANY);
    // Each lookup in an index of n clients compares about log2(n) times:
    // 4096 times as many clients cost at most 12 times the comparisons.
    EXPECT_LE(among, alone * 12) << alone << " beside one other client";
    EXPECT_LT(among, MANY) << "fewer than one look at each other client";
}

}  // namespace
}  // namespace testing_support
