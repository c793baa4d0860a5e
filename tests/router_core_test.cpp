// The router's decoding and answering without a socket: the limits that
// keep one client from exhausting it, and frames refused from their
// first bytes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/core/router.h"
#include "tests/case_names.h"
#include "tests/frames.h"
#include "wire/frame.h"
#include "wire/kiv_status.h"

namespace testing_support {
namespace {

const Bytes NAME{'M', 'A', 'I', 'N', '.', 'P', 'L', 'C', 'V', 'a', 'r', 0};

// The statuses of the whole answers in out, in order.
std::vector<std::int32_t> statuses(const Bytes &out) {
    std::vector<std::int32_t> found;
    const auto frames = whole_frames(out);
    for (const wire::SplitFrame &f : frames) {
        wire::Reader r(f.payload);
        found.push_back(r.i32());
    }
    EXPECT_EQ(size_of(frames), out.size()) << "only whole answers";
    return found;
}

// The status of the one answer to bytes sent by client.
std::int32_t status_of(plcsim::Router &router, plcsim::ClientId client, const Bytes &bytes) {
    Bytes out;
    EXPECT_TRUE(router.receive(client, bytes, out));
    const auto found = statuses(out);
    return found.size() == 1 ? found[0] : -1;
}

TEST(RouterLimits, PortNumbersRunOutIntoARefusalAndComeBackWhenOneIsClosed) {
    plcsim::Router router;
    constexpr std::size_t NUMBERS = std::size_t{UINT16_MAX} - plcsim::FIRST_PORT + 1;
    std::vector<plcsim::ClientId> clients;
    for (std::size_t i = 0; i < NUMBERS; ++i) {
        clients.push_back(router.connect());
        ASSERT_EQ(status_of(router, clients.back(), frame(wire::Kind::OPEN_PORT, 1)), KIV_OK) << i;
    }
    const plcsim::ClientId late = router.connect();
    EXPECT_EQ(status_of(router, late, frame(wire::Kind::OPEN_PORT, 1)), KIV_STATUS_NO_FREE_PORT);
    EXPECT_EQ(status_of(router, late, request(0xF003, 0, 4, NAME)), KIV_STATUS_NO_PORT)
        << "a refused open leaves no port";
    router.disconnect(clients[123]);
    EXPECT_EQ(status_of(router, late, frame(wire::Kind::OPEN_PORT, 1)), KIV_OK);
    EXPECT_EQ(router.status().ports, NUMBERS);
}

TEST(RouterLimits, APortHoldsAtMostItsShareOfHandles) {
    plcsim::Router router;
    const plcsim::ClientId client = router.connect();
    ASSERT_EQ(status_of(router, client, frame(wire::Kind::OPEN_PORT, 1)), KIV_OK);
    Bytes lastHandle;
    for (std::size_t i = 0; i < plcsim::MAX_HANDLES_PER_PORT; ++i) {
        Bytes out;
        ASSERT_TRUE(router.receive(client, request(0xF003, 0, 4, NAME), out));
        ASSERT_EQ(statuses(out), std::vector<std::int32_t>{KIV_OK}) << i;
        lastHandle.assign(out.end() - 4, out.end());
    }
    EXPECT_EQ(status_of(router, client, request(0xF003, 0, 4, NAME)), KIV_STATUS_TOO_MANY_HANDLES);
    const plcsim::ClientId other = router.connect();
    ASSERT_EQ(status_of(router, other, frame(wire::Kind::OPEN_PORT, 1)), KIV_OK);
    EXPECT_EQ(status_of(router, other, request(0xF003, 0, 4, NAME)), KIV_OK)
        << "the limit is the port's, not the router's";
    ASSERT_EQ(status_of(router, client, request(0xF006, 0, 0, lastHandle)), KIV_OK);
    EXPECT_EQ(status_of(router, client, request(0xF003, 0, 4, NAME)), KIV_OK)
        << "a handle released makes room for one more";
}

struct Refused {
    const char *name;
    Bytes bytes;
};

class RefusedFromItsFirstBytes : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedFromItsFirstBytes, EndsTheClientWithNoAnswer) {
    plcsim::Router router;
    const plcsim::ClientId client = router.connect();
    Bytes out;
    EXPECT_FALSE(router.receive(client, GetParam().bytes, out));
    EXPECT_TRUE(out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RefusedFromItsFirstBytes,
    ::testing::Values(
        // Whole frames, right in all but their magic.
        Refused{"LowByteOfTheMagic", with_magic(frame(wire::Kind::OPEN_PORT, 1), 0x57, 0x4B)},
        Refused{"HighByteOfTheMagic", with_magic(frame(wire::Kind::OPEN_PORT, 1), 0x56, 0x4C)},
        Refused{"MagicInTheOtherByteOrder",
                with_magic(frame(wire::Kind::OPEN_PORT, 1), 0x4B, 0x56)},
        // Too short for a header: the two bytes of a magic are enough.
        Refused{"TwoBytesOfGarbage", Bytes{'G', 'E'}}),
    CaseName{});

TEST(RouterFrames, TheFramesBeforeAMalformedOneAreAnswered) {
    plcsim::Router router;
    const plcsim::ClientId client = router.connect();
    Bytes value(4);
    const std::uint32_t seven = 7;
    std::memcpy(value.data(), &seven, 4);
    // SET_VALUE: the name's length, the name, the value's bytes.
    Bytes set;
    wire::Writer w(set);
    w.u32(static_cast<std::uint32_t>(NAME.size() - 1));
    w.bytes(std::span(NAME).first(NAME.size() - 1));
    w.bytes(value);
    Bytes bytes = frame(wire::Kind::OPEN_PORT, 1);
    const Bytes setFrame = frame(wire::Kind::SET_VALUE, 2, set);
    bytes.insert(bytes.end(), setFrame.begin(), setFrame.end());
    bytes.insert(bytes.end(), {'x', 'y'});
    Bytes out;
    EXPECT_FALSE(router.receive(client, bytes, out));
    EXPECT_EQ(statuses(out), (std::vector<std::int32_t>{KIV_OK, KIV_OK}));
}

}  // namespace
}  // namespace testing_support
