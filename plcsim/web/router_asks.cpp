/*
 * Asks the router over its Unix socket in coroutines, and makes the status answer of what it says.
 * status_call goes through RouterAsks::ask, which reuses the kept connection or makes a new one;
 * ask_on then sends the whole batch and gathers the answers in the order of the asks. A payload
 * therefore belongs to the ask at the same index. Failures travel as a reason and a complaint, so
 * reason must be NONE before payloads is indexed.
 */
#include "plcsim/web/router_asks.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"
#include "wire/frame_reader.h"
#include "wire/messages.h"
#include "wire/socket_trust.h"

namespace plcsim {

namespace net = boost::asio;

namespace {

// Gives an operation's error as the first value of a tuple instead of throwing it, so that a
// failure can be returned as a RouterAnswers.
constexpr auto as_result = net::as_tuple(net::use_awaitable);

RouterAnswers failed(FailureReason reason, std::string complaint) {
    return {{}, reason, std::move(complaint)};
}

// Whether a connection that waits for its next request is open still:
// nothing to read, neither its close nor anything else.
bool still_open(net::local::stream_protocol::socket &socket) {
    char byte = 0;
    // recv gives 0 when the router has closed and 1 when a byte waits, and either makes the
    // connection unfit for a new ask. Only the error for "would block" means it is quiet.
    return recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 &&
           (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The router's answers to asks on socket, each waited for as long as a
// command waits.
net::awaitable<RouterAnswers> ask_on(net::local::stream_protocol::socket &socket,
                                     const std::string &socketPath,
                                     const std::vector<RouterAsk> &asks) {
    // Past the wait, the socket's operations end, and so does the call.
    net::steady_timer deadline(socket.get_executor(), std::chrono::milliseconds(ANSWER_TIMEOUT_MS));
    // Set once, the timer bounds the write and all the answers together. A cancelled timer calls
    // this with an error and must leave the socket alone.
    deadline.async_wait([&socket](const boost::system::error_code &error) {
        if (!error) {
            socket.cancel();
        }
    });

    std::vector<std::uint8_t> frames;
    // All asks go out in one write, numbered from 1 by their place: three asks are 1, 2 and 3.
    for (std::size_t i = 0; i < asks.size(); ++i) {
        const std::size_t start =
            wire::begin_frame(frames, asks[i].kind, static_cast<std::uint32_t>(i + 1));
        frames.insert(frames.end(), asks[i].body.begin(), asks[i].body.end());
        wire::finish_frame(frames, start);
    }
    const auto [writeError, written] =
        co_await net::async_write(socket, net::buffer(frames), as_result);
    if (writeError) {
        co_return failed(FailureReason::ROUTER_SILENT, router_gone(socketPath));
    }

    RouterAnswers answers;
    wire::FrameReader in;
    while (answers.payloads.size() < asks.size()) {
        const std::size_t next = answers.payloads.size();
        // Frames already read are used up before more is awaited, as one read can bring several
        // answers. With one payload held, number 2 is looked for.
        if (const auto frame =
                in.answer_to(asks[next].kind, static_cast<std::uint32_t>(next + 1))) {
            answers.payloads.emplace_back(frame->payload.begin(), frame->payload.end());
            continue;
        }
        if (in.broken()) {
            const Refusal why = unanswered(in, false, socketPath);
            co_return failed(why.reason, why.line);
        }
        const std::span<std::uint8_t> room = in.room();
        const auto [readError, n] =
            co_await socket.async_read_some(net::buffer(room.data(), room.size()), as_result);
        if (readError) {
            const Refusal why = unanswered(in, readError == net::error::eof, socketPath);
            co_return failed(why.reason, why.line);
        }
        in.commit(n);
    }
    deadline.cancel();
    co_return answers;
}

}  // namespace

std::optional<RouterAsks::Socket> RouterAsks::connect(const net::any_io_executor &executor,
                                                      RouterAnswers &failure) const {
    // A socket that never waits: a router too busy to accept fails the
    // call at once rather than holding the server's thread.
    const wire::TrustedConnection connection =
        wire::connect_trusted(socketPath_, std::chrono::milliseconds(0));
    if (connection.fd < 0) {
        failure =
            failed(FailureReason::NO_ROUTER, wire::connection_problem(socketPath_, connection));
        return std::nullopt;
    }
    Socket socket(executor);
    boost::system::error_code assigned;
    socket.assign(net::local::stream_protocol(), connection.fd, assigned);
    if (assigned) {
        // The socket owns the descriptor only once assign succeeds; until then it would leak if
        // not closed by hand.
        close(connection.fd);
        failure = failed(FailureReason::NO_ROUTER, "cannot use the connection to the router at " +
                                                       socketPath_ + ": " + assigned.message());
        return std::nullopt;
    }
    return socket;
}

// asks is held by reference while the call is suspended, so the caller keeps it alive until the
// answers are in.
net::awaitable<RouterAnswers> RouterAsks::ask(const std::vector<RouterAsk> &asks) {
    // The kept connection, unless its router has closed it since: a router
    // now at the path is reached anew, and proven as every new one is.
    if (kept_ && !still_open(*kept_)) {
        kept_.reset();
    }
    const auto executor = co_await net::this_coro::executor;
    RouterAnswers failure;
    // Taken out of kept_ for the length of the exchange, so that another call started meanwhile
    // opens its own connection instead of mixing its frames with these.
    std::optional<Socket> socket =
        kept_ ? std::exchange(kept_, std::nullopt) : connect(executor, failure);
    if (!socket) {
        co_return failure;
    }
    RouterAnswers answers = co_await ask_on(*socket, socketPath_, asks);
    // Only a connection whose asks were all answered is kept: numbering starts at 1 each time, so
    // a late answer to a failed batch could pass for one to the next. If another call has put its
    // connection back first, this one closes on return.
    if (answers.reason == FailureReason::NONE && !kept_) {
        kept_ = std::move(socket);
    }
    co_return answers;
}

namespace {

// The router's state made of the answers to ROUTER_STATUS, PENDING_FAULTS
// and FORCED_SYMBOLS, the forced names in forcedNames; or why not.
bool read_state(const RouterAnswers &answers, WorkbenchApi::RouterState &state,
                std::vector<std::string> &forcedNames, Refusal &why) {
    // Each step runs only if the one before it succeeded, so why tells of the first refusal.
    const auto counts = accepted_data(answers.payloads[0], why);
    const auto faults = counts ? accepted_data(answers.payloads[1], why) : std::nullopt;
    const auto forced = faults ? accepted_data(answers.payloads[2], why) : std::nullopt;
    if (!forced) {
        return false;
    }
    const auto decodedCounts = wire::decode_router_counts(*counts);
    auto decodedFaults = wire::decode_pending_faults(*faults);
    const auto names = wire::decode_names(*forced);
    // All three are decoded before anything is stored, so a failure leaves state and forcedNames
    // as they were.
    if (!decodedCounts || !decodedFaults || !names) {
        why = {FailureReason::BAD_ANSWER, answer_cut_short()};
        return false;
    }
    state.counts = *decodedCounts;
    state.faults = std::move(*decodedFaults);
    forcedNames.assign(names->begin(), names->end());
    return true;
}

}  // namespace

net::awaitable<ApiAnswer> status_call(const WorkbenchApi &api, RouterAsks &router) {
    // read_state takes the answers by index, so this order is fixed.
    const std::vector<RouterAsk> asks{{wire::Kind::ROUTER_STATUS, {}},
                                      {wire::Kind::PENDING_FAULTS, {}},
                                      {wire::Kind::FORCED_SYMBOLS, {}}};
    const RouterAnswers answers = co_await router.ask(asks);
    if (answers.reason != FailureReason::NONE) {
        co_return WorkbenchApi::failure(answers.reason, answers.complaint);
    }
    WorkbenchApi::RouterState state;
    std::vector<std::string> forcedNames;
    Refusal why{FailureReason::NONE, {}};
    if (!read_state(answers, state, forcedNames, why)) {
        co_return WorkbenchApi::failure(why.reason, why.line);
    }
    // The values need a second round, as the names come with the first, and they are as of that
    // later moment. With nothing forced, the round is skipped.
    if (!forcedNames.empty()) {
        std::vector<RouterAsk> reads;
        for (const std::string &name : forcedNames) {
            RouterAsk read{wire::Kind::GET_VALUE, {}};
            wire::Writer w(read.body);
            wire::encode_value_name(w, name);
            reads.push_back(std::move(read));
        }
        const RouterAnswers values = co_await router.ask(reads);
        if (values.reason != FailureReason::NONE) {
            co_return WorkbenchApi::failure(values.reason, values.complaint);
        }
        for (std::size_t i = 0; i < forcedNames.size(); ++i) {
            const auto data = accepted_data(values.payloads[i], why, forcedNames[i]);
            // One refused or unreadable value fails the whole answer rather than leaving its name
            // out.
            if (!data) {
                co_return WorkbenchApi::failure(why.reason, why.line);
            }
            auto value = typed_value_of(*data);
            if (!value) {
                co_return WorkbenchApi::failure(FailureReason::BAD_ANSWER,
                                                unfit_value(forcedNames[i]));
            }
            state.forced.emplace_back(forcedNames[i], std::move(*value));
        }
    }
    co_return api.status_answer(state);
}

}  // namespace plcsim
