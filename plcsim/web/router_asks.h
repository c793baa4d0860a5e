// The router asked from plcsim web's server thread without holding it: a
// connection of the call's own, trusted as the commands' connections are,
// its requests sent at once and their answers awaited on the server's
// event loop. A router that does not answer holds up that call alone, and
// the call costs no thread a hand-over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "plcsim/client/router_client.h"
#include "plcsim/web/workbench_api.h"
#include "wire/frame.h"

namespace plcsim {

struct RouterAsk {
    wire::Kind kind;
    std::vector<std::uint8_t> body;
};

struct RouterAnswers {
    // Each request's answer, in their order, once every one came.
    std::vector<std::vector<std::uint8_t>> payloads;
    FailureReason reason = FailureReason::NONE;  // else why not, in these words:
    std::string complaint;
};

// The router's answers to asks, each waited for as long as a command waits.
boost::asio::awaitable<RouterAnswers> ask_router(const std::string &socketPath,
                                                 const std::vector<RouterAsk> &asks);

// GET /api/status: the router's counts, pending faults and what is forced,
// in one round trip, and the forced values in another when there are any.
boost::asio::awaitable<ApiAnswer> status_call(const WorkbenchApi &api);

}  // namespace plcsim
