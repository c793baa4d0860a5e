// The router asked from plcsim web's server thread without holding it:
// on a connection trusted as the commands' connections are, its requests
// sent at once and their answers awaited on the server's event loop. A
// router that does not answer holds up that call alone, and the call
// costs no thread a hand-over. One connection that answered is kept for
// the next call, since making one (and proving the router behind it) is
// most of what a call like a page's status costs; calls at the same time
// each make their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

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

// On the server's thread.
class RouterAsks {
public:
    explicit RouterAsks(std::string socketPath) : socketPath_(std::move(socketPath)) {}

    // The router's answers to asks, each waited for as long as a command
    // waits.
    boost::asio::awaitable<RouterAnswers> ask(const std::vector<RouterAsk> &asks);

    // Closes the kept connection: before the event loop it belongs to goes.
    void let_go() { kept_.reset(); }

private:
    using Socket = boost::asio::local::stream_protocol::socket;
    std::optional<Socket> connect(const boost::asio::any_io_executor &executor,
                                  RouterAnswers &failure) const;

    std::string socketPath_;
    std::optional<Socket> kept_;
};

// GET /api/status: the router's counts, pending faults and what is forced,
// in one round trip, and the forced values in another when there are any.
boost::asio::awaitable<ApiAnswer> status_call(const WorkbenchApi &api, RouterAsks &router);

}  // namespace plcsim
