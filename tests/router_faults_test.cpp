// The faults beyond a failure and a delay, in the router's core: which
// requests meet them (by count, and by chance from the router's seed, the
// same requests for the same seed), and what each makes of the answer on
// the wire.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/core/router.h"
#include "tests/frames.h"
#include "wire/groups.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace testing_support {
namespace {

const Bytes NAME{'M', 'A', 'I', 'N', '.', 'P', 'L', 'C', 'V', 'a', 'r', 0};

Bytes fault_frame(const wire::Fault &fault) {
    Bytes body;
    wire::Writer w(body);
    wire::encode_fault(w, fault);
    return frame(wire::Kind::INJECT_FAULT, 1, body);
}

// A router with one client whose port is open and which holds a handle.
class RouterFaults : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = router_.connect();
        Bytes out;
        ASSERT_TRUE(router_.receive(client_, frame(wire::Kind::OPEN_PORT, 1), out));
        // The answer to the port's opening is thrown away, so that the one frame expected below
        // can only be the handle's: a status of 0, then the handle.
        out.clear();
        ASSERT_TRUE(router_.receive(client_, request(KIV_GROUP_HANDLE_BY_NAME, 0, 4, NAME), out));
        const auto frames = whole_frames(out);
        ASSERT_EQ(frames.size(), 1U);
        wire::Reader r(frames[0].payload);
        ASSERT_EQ(r.i32(), 0);
        handle_ = r.u32();
    }

    // The fault is ordered over a connection of its own, which leaves the client's stream
    // untouched, and it stays in force after that connection is gone. A failed ASSERT returns from
    // this helper only; the test itself goes on.
    void order(const wire::Fault &fault) {
        const plcsim::ClientId commander = router_.connect();
        Bytes out;
        ASSERT_TRUE(router_.receive(commander, fault_frame(fault), out));
        ASSERT_EQ(whole_frames(out).size(), 1U);
        router_.disconnect(commander);
    }

    // What the client is sent for one read by its handle.
    Bytes read_answer() {
        // With a new buffer for each read, an empty one means a dropped answer. The router must
        // still return true then, so the test of a cut calls receive itself.
        Bytes out;
        EXPECT_TRUE(
            router_.receive(client_, request(KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, {}), out));
        return out;
    }

    // For each of n reads, whether it was answered.
    std::string answered_of(int n) {
        std::string pattern;
        for (int i = 0; i < n; ++i) {
            pattern += read_answer().empty() ? '.' : 'A';
        }
        return pattern;
    }

    plcsim::Router router_;
    plcsim::ClientId client_ = 0;
    std::uint32_t handle_ = 0;
};

constexpr wire::Fault ONE_IN_THREE{wire::FaultKind::DROP, KIV_GROUP_VALUE_BY_HANDLE,
                                   wire::EVERY_REQUEST, 1, 3};

TEST_F(RouterFaults, ByChanceTheSameSeedDropsTheSameRequests) {
    router_.seed(42);
    order(ONE_IN_THREE);
    const std::string first = answered_of(60);
    // Sixty reads at one in three lose 20 on average; 6 to 39 leaves room for the seed, but not
    // for a fault that is met by none or by all.
    const auto dropped = std::count(first.begin(), first.end(), '.');
    EXPECT_GT(dropped, 5) << first;
    EXPECT_LT(dropped, 40) << first;

    // Seeding starts the draws over while the fault, which has no end, stays in force and need not
    // be ordered again.
    router_.seed(42);
    EXPECT_EQ(answered_of(60), first) << "the same seed, the same requests";
    router_.seed(43);
    EXPECT_NE(answered_of(60), first) << "another seed, other requests";
}

TEST_F(RouterFaults, ACountCountsOnlyTheRequestsThatMetItsChance) {
    router_.seed(7);
    wire::Fault five = ONE_IN_THREE;
    five.count = 5;
    order(five);
    // Five drops take about 15 reads on average. Were the count spent on each request instead, it
    // would run out after the fifth read, most likely with only one or two drops.
    const std::string pattern = answered_of(200);
    EXPECT_EQ(std::count(pattern.begin(), pattern.end(), '.'), 5) << pattern;
    EXPECT_EQ(std::count(pattern.begin(), pattern.begin() + 100, '.'), 5)
        << "the five met among the first hundred, at their chance of one in three: " << pattern;
}

TEST_F(RouterFaults, ACountOfZeroLiftsTheFaultOfItsKindAlone) {
    order({wire::FaultKind::DROP, KIV_GROUP_VALUE_BY_HANDLE, wire::EVERY_REQUEST, 1, 1});
    order({wire::FaultKind::GARBLE, KIV_GROUP_VALUE_BY_HANDLE, wire::EVERY_REQUEST, 1, 1});
    // At a chance of 1 out of 1 both faults apply to each read, and the drop hides the garble
    // until a count of 0 takes the drop away.
    EXPECT_EQ(answered_of(2), "..") << "a drop goes before a garble";
    order({wire::FaultKind::DROP, KIV_GROUP_VALUE_BY_HANDLE, 0, 1, 1});
    EXPECT_EQ(answered_of(2), "AA") << "garbled, but sent";
}

TEST_F(RouterFaults, ACutSendsHalfTheAnswerAndReadsNothingMore) {
    order({wire::FaultKind::CUT, KIV_GROUP_VALUE_BY_HANDLE, 1, 1, 1});
    // The answer as it would be without the fault: sequence 7, status 0 and a four-byte value of
    // 0, since the test has written none.
    const Bytes whole = [] {
        Bytes b;
        const std::size_t start = wire::begin_frame(b, wire::Kind::REQUEST, 7);
        wire::Writer(b).i32(0);
        wire::Writer(b).u32(0);
        wire::finish_frame(b, start);
        return b;
    }();
    Bytes out;
    EXPECT_FALSE(router_.receive(client_, request(KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, {}), out));
    EXPECT_EQ(out, Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    EXPECT_TRUE(router_.cut(client_));
    out.clear();
    // The fault's count of 1 is spent by now, so this refusal comes from the client's being cut.
    EXPECT_FALSE(router_.receive(client_, request(KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, {}), out));
    EXPECT_TRUE(out.empty());
}

TEST_F(RouterFaults, AGarbleIsInTurnOfTheLengthThenOfTheSequence) {
    order({wire::FaultKind::GARBLE, KIV_GROUP_VALUE_BY_HANDLE, 3, 1, 1});
    for (int i = 0; i < 3; ++i) {
        const Bytes out = read_answer();
        const auto frames = whole_frames(out);
        ASSERT_EQ(frames.size(), 1U) << "answer " << i << " is a whole frame";
        // Answers 0 and 2 lose one byte of the value, so the payload is 7 bytes instead of 8 but
        // still framed as whole. Answer 1 keeps its 8 bytes and has the top bit of its sequence
        // flipped, 7 becoming 0x80000007.
        const bool ofTheLength = i % 2 == 0;
        EXPECT_EQ(frames[0].payload.size(), ofTheLength ? 4U + 3U : 4U + 4U) << "answer " << i;
        EXPECT_EQ(frames[0].header.sequence, ofTheLength ? 7U : 7U ^ 0x80000000U) << "answer " << i;
    }
    const auto frames = whole_frames(read_answer());
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].payload.size(), 8U) << "three met it, the fourth is whole";
}

TEST_F(RouterFaults, PendingFaultsListThemBesideFailuresAndDelays) {
    order({wire::FaultKind::GARBLE, KIV_GROUP_VALUE_BY_HANDLE, wire::EVERY_REQUEST, 1, 4});
    // The client asks for no handle after this, so the count is still 2 when the faults are
    // listed.
    order({wire::FaultKind::CUT, KIV_GROUP_HANDLE_BY_NAME, 2, 1, 1});
    Bytes out;
    ASSERT_TRUE(router_.receive(client_, frame(wire::Kind::PENDING_FAULTS, 3), out));
    const auto frames = whole_frames(out);
    ASSERT_EQ(frames.size(), 1U);
    const auto answer = wire::decode_answer(frames[0].payload);
    ASSERT_TRUE(answer);
    const auto pending = wire::decode_pending_faults(answer->data);
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->faults.size(), 2U);
    // The cut was ordered second but is listed first: the list does not follow the order of
    // arrival.
    EXPECT_EQ(pending->faults[0].kind, wire::FaultKind::CUT);
    EXPECT_EQ(pending->faults[0].group, KIV_GROUP_HANDLE_BY_NAME);
    EXPECT_EQ(pending->faults[0].count, 2U);
    EXPECT_EQ(pending->faults[1].kind, wire::FaultKind::GARBLE);
    EXPECT_EQ(pending->faults[1].count, wire::EVERY_REQUEST);
    EXPECT_EQ(pending->faults[1].chance, 1U);
    EXPECT_EQ(pending->faults[1].outOf, 4U);
}

}  // namespace
}  // namespace testing_support
