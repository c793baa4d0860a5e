// The stand-in KivDll against a router told by plcsim to misbehave: each
// fault gives the calls it meets a status of their own, leaves the
// caller's buffer as it was, and the call after it works (on a port
// opened again, where the connection was cut), never taking a stray
// answer for its own.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivdll/kivdll.h"
#include "tests/case_names.h"
#include "tests/library_port.h"
#include "tests/router_process.h"
#include "wire/groups.h"
#include "wire/kiv_status.h"

namespace testing_support {
namespace {

constexpr std::uint32_t UNTOUCHED = 0xA5A5A5A5;

// Long against a router that answers at once; a fault that answers never
// costs a test this much.
constexpr const char *TIME_OUT_MS = "500";

class LibraryMeetingFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(router_.ready());
        setenv("KIV_ROUTER_SOCKET", router_.socket().c_str(), 1);
        setenv("KIV_TIMEOUT_MS", TIME_OUT_MS, 1);
        open_port();
    }
    void TearDown() override {
        KivPortClose();
        unsetenv("KIV_TIMEOUT_MS");
    }
    void open_port() {
        LibraryPort port;
        ASSERT_EQ(open_port_and_handle(port), 0);
        addr_ = port.addr;
        handle_ = port.handle;
    }
    void order(const std::vector<std::string> &words) {
        const CommandResult done = plcsim(router_.socket(), words);
        ASSERT_TRUE(done.exited(0)) << done.err;
    }
    std::int32_t read(std::uint32_t &value) {
        return KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, sizeof value, &value);
    }
    std::int32_t write(std::uint32_t value) {
        return KivSyncWriteReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, sizeof value, &value);
    }

    RouterProcess router_;
    KivAddr addr_{};
    std::uint32_t handle_ = 0;
};

struct FaultCase {
    const char *name;
    std::vector<std::string> order;   // the plcsim command that orders the fault
    std::vector<std::int32_t> reads;  // the statuses of the reads that follow, in turn
    bool portLost = false;            // after them the port is to be opened again
    bool leftPending = false;         // the fault meets none of the reads
};

class FaultMet : public LibraryMeetingFaults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultMet, FailsItsCallsAloneAndTheNextCallWorks) {
    const FaultCase &c = GetParam();
    ASSERT_EQ(write(7), 0);
    order(c.order);
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
        std::uint32_t value = UNTOUCHED;
        EXPECT_EQ(read(value), c.reads[i]) << "read " << i;
        if (c.reads[i] != KIV_OK) {
            EXPECT_EQ(value, UNTOUCHED) << "read " << i << " left the buffer alone";
        } else {
            EXPECT_EQ(value, 7U) << "read " << i;
        }
    }
    if (c.portLost) {
        std::uint32_t value = UNTOUCHED;
        EXPECT_EQ(read(value), KIV_STATUS_ROUTER_LOST) << "a cut port stays dead";
        ASSERT_EQ(KivPortClose(), 0);
        open_port();
    }
    // A value of its own, so that no answer of an earlier request passes
    // for this one's.
    ASSERT_EQ(write(4242), 0);
    std::uint32_t value = UNTOUCHED;
    EXPECT_EQ(read(value), 0);
    EXPECT_EQ(value, 4242U);
    EXPECT_EQ(plcsim(router_.socket(), {"status"}).out.find("ing: 0x") != std::string::npos,
              c.leftPending)
        << "the fault ordered was met as often as it was to be";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMet,
    ::testing::Values(
        FaultCase{
            "CutHalfWayThroughTheAnswer", {"cut", "0xF005", "1"}, {KIV_STATUS_ROUTER_LOST}, true},
        FaultCase{"DroppedNeverAnswered", {"drop", "0xF005", "1"}, {KIV_STATUS_TIMEOUT}},
        FaultCase{"DroppedTwiceInTurn",
                  {"drop", "0xF005", "2"},
                  {KIV_STATUS_TIMEOUT, KIV_STATUS_TIMEOUT}},
        // The first garble is of the length, the second of the sequence: an
        // answer of another request's, passed over until the time is up.
        FaultCase{"GarbledLengthThenSequence",
                  {"garble", "0xF005", "2"},
                  {KIV_STATUS_BAD_ANSWER, KIV_STATUS_TIMEOUT}},
        FaultCase{"AFailureBesideItsOwnStatus", {"fail", "0xF005", "1808", "1"}, {1808}},
        FaultCase{"FaultOfAnotherGroupMeetsNone",
                  {"drop", "0xF006", "1"},
                  {KIV_OK, KIV_OK},
                  false,
                  true}),
    CaseName{});

// A write's answer carries no data: garbled, it comes a byte long, and the
// write is done all the same.
TEST_F(LibraryMeetingFaults, AGarbledWriteIsABadAnswerOfAWriteDone) {
    order({"garble", "0xF005", "1"});
    EXPECT_EQ(write(99), KIV_STATUS_BAD_ANSWER);
    std::uint32_t value = UNTOUCHED;
    EXPECT_EQ(read(value), 0);
    EXPECT_EQ(value, 99U);
}

// A handle asked for on a connection that is then cut is the router's to
// free: the port opened again holds only its own.
TEST_F(LibraryMeetingFaults, ACutConnectionsHandlesAreFreed) {
    order({"cut", "0xF003", "1"});
    std::uint32_t handle = 0;
    char name[] = "MAIN.PLCVar";
    EXPECT_EQ(KivSyncReadWriteReq(&addr_, KIV_GROUP_HANDLE_BY_NAME, 0, sizeof handle, &handle,
                                  sizeof name, name),
              KIV_STATUS_ROUTER_LOST);
    ASSERT_EQ(KivPortClose(), 0);
    EXPECT_TRUE(eventually([&] {
        return plcsim(router_.socket(), {"status"}).out == "ports: 0\nhandles: 0\n";
    })) << plcsim(router_.socket(), {"status"}).out;
}

// Which of forty reads a cut of one chance in three meets, on a router
// served with the seed: a cut port is opened again for the next.
std::string cuts_met(const std::string &seed) {
    RouterProcess router({"--seed", seed});
    EXPECT_TRUE(router.ready());
    setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
    EXPECT_TRUE(plcsim(router.socket(), {"cut", "0xF005", "all", "1", "in", "3"}).exited(0));
    std::string met;
    LibraryPort port;
    EXPECT_EQ(open_port_and_handle(port), 0);
    for (int i = 0; i < 40; ++i) {
        std::uint32_t value = 0;
        const std::int32_t status =
            KivSyncReadReq(&port.addr, KIV_GROUP_VALUE_BY_HANDLE, port.handle, 4, &value);
        met += status == KIV_OK ? '.' : 'C';
        if (status != KIV_OK) {
            EXPECT_EQ(status, KIV_STATUS_ROUTER_LOST);
            KivPortClose();
            EXPECT_EQ(open_port_and_handle(port), 0);
        }
    }
    KivPortClose();
    return met;
}

TEST(ServedWithASeed, TheSameRequestsMeetAFaultsChanceAgain) {
    const std::string first = cuts_met("1234");
    EXPECT_NE(first.find('C'), std::string::npos) << first;
    EXPECT_NE(first.find('.'), std::string::npos) << first;
    EXPECT_EQ(cuts_met("1234"), first);
    EXPECT_NE(cuts_met("1235"), first);
}

}  // namespace
}  // namespace testing_support
