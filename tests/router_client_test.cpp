// plcsim's connection to a router names the reason of each failure beside
// its line, so that a front end decides by the reason, never by the words:
// against a router played by the test, each way a request can fail.
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plcsim/client/router_client.h"
#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"
#include "tests/case_names.h"
#include "tests/hand_router.h"
#include "wire/kiv_status.h"

namespace testing_support {
namespace {

using plcsim::FailureReason;
using plcsim::RouterClient;

struct Failing {
    const char *name;
    // What the played router does with the one request it is sent.
    std::function<void(HandRouter &)> router;
    // The request, which fails.
    std::function<bool(RouterClient &)> request;
    FailureReason reason;
    const char *said;  // part of the line that says why
};

bool counts(RouterClient &client) { return plcsim::query_counts(client).has_value(); }

// Answers the request with a status and data.
std::function<void(HandRouter &)> answers(std::int32_t status, const Bytes &data = {}) {
    return [status, data](HandRouter &router) { router.answer(router.next_frame(), status, data); };
}

class ClientFailure : public testing::TestWithParam<Failing> {};

TEST_P(ClientFailure, NamesItsReasonBesideItsLine) {
    HandRouter router;
    RouterClient client(router.socket(), plcsim::Complaints::FOR_THE_CALLER);
    ASSERT_TRUE(client.connect());
    std::thread played([&router] { GetParam().router(router); });
    EXPECT_FALSE(GetParam().request(client));
    played.join();
    EXPECT_EQ(client.reason(), GetParam().reason);
    EXPECT_NE(client.complaint().find(GetParam().said), std::string::npos) << client.complaint();
}

// GET_VALUE's data for a UDINT of 0: its name, a table of one node
// (ELEMENTARY, UDINT) and its four bytes.
const Bytes UDINT_ZERO{'U', 'D', 'I', 'N', 'T', 0, 1, 0, 0, 0, 1, 9, 0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Ways, ClientFailure,
    testing::Values(
        Failing{"UnknownSymbol", answers(KIV_STATUS_UNKNOWN_SYMBOL),
                [](RouterClient &c) { return plcsim::read_typed_value(c, "MAIN.x").has_value(); },
                FailureReason::UNKNOWN_SYMBOL, "unknown symbol: MAIN.x"},
        Failing{"AnotherStatus", answers(KIV_STATUS_UNKNOWN_GROUP), counts, FailureReason::REFUSED,
                "refused the request with status 7011"},
        Failing{"AValueThatDoesNotFit", answers(KIV_STATUS_WRONG_SIZE),
                [](RouterClient &c) { return plcsim::read_typed_value(c, "MAIN.x").has_value(); },
                FailureReason::REFUSED, "the value does not fit MAIN.x"},
        Failing{"AnAnswerCutShort", answers(KIV_OK, {1, 0, 0}), counts, FailureReason::BAD_ANSWER,
                "cut short"},
        Failing{"AnAnswerOfAnotherType", answers(KIV_OK, {'U', 'D', 'I', 'N', 'T', 0, 1}),
                [](RouterClient &c) { return plcsim::read_typed_value(c, "MAIN.x").has_value(); },
                FailureReason::BAD_ANSWER, "does not fit its type"},
        Failing{"NoAnswer",
                [](HandRouter &router) {
                    router.next_frame();
                    router.hang_up();
                },
                counts, FailureReason::ROUTER_SILENT, "has gone away"},
        Failing{"TextThatIsNoValue", answers(KIV_OK, UDINT_ZERO),
                [](RouterClient &c) {
                    return plcsim::set_typed_value(c, "MAIN.x", "soon") == plcsim::SetOutcome::DONE;
                },
                FailureReason::NOT_A_VALUE, "cannot set MAIN.x: "}),
    CaseName{});

TEST(ClientFailureToConnect, NamesNoRouterAsItsReason) {
    TempDir dir;
    RouterClient client(dir.path() + "/sock", plcsim::Complaints::FOR_THE_CALLER);
    EXPECT_FALSE(client.connect());
    EXPECT_EQ(client.reason(), FailureReason::NO_ROUTER);
    EXPECT_NE(client.complaint().find("no router running at"), std::string::npos)
        << client.complaint();
}

}  // namespace
}  // namespace testing_support
