#include "plcsim/web/router_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "wire/socket_trust.h"

namespace plcsim {

namespace net = boost::asio;

namespace {

constexpr auto as_result = net::as_tuple(net::use_awaitable);

RouterAnswer failed(FailureReason reason, std::string complaint) {
    return {{}, reason, std::move(complaint)};
}

}  // namespace

std::vector<RouterAsk> one_ask(wire::Kind kind, std::vector<std::uint8_t> body) {
    std::vector<RouterAsk> asks;
    asks.push_back({kind, std::move(body)});
    return asks;
}

RouterLink::Clock::time_point call_deadline() {
    return RouterLink::Clock::now() + std::chrono::milliseconds(ANSWER_TIMEOUT_MS);
}

RouterLink::RouterLink(net::io_context &io, std::string socketPath)
    : io_(io), socketPath_(std::move(socketPath)) {}

RouterLink::~RouterLink() { release(); }

void RouterLink::release() {
    if (socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
        socket_.reset();
        fd_ = -1;
    }
    waiting_.clear();
    readers_.clear();
}

RouterAnswer RouterLink::connect() {
    // A connection its router has closed since is none: a router now at
    // the path is reached anew, and proven as every new one is.
    if (socket_ && closed_by_router()) {
        lose(failed(FailureReason::ROUTER_SILENT, router_gone(socketPath_)));
    }
    if (socket_) {
        return {};
    }
    // A socket that never waits: a router too busy to accept fails the
    // call at once rather than holding the server's thread.
    const wire::TrustedConnection connection =
        wire::connect_trusted(socketPath_, std::chrono::milliseconds(0));
    if (connection.fd < 0) {
        return failed(FailureReason::NO_ROUTER, wire::connection_problem(socketPath_, connection));
    }
    net::local::stream_protocol::socket socket(io_);
    boost::system::error_code assigned;
    socket.assign(net::local::stream_protocol(), connection.fd, assigned);
    if (assigned) {
        close(connection.fd);
        return failed(FailureReason::NO_ROUTER, "cannot use the connection to the router at " +
                                                    socketPath_ + ": " + assigned.message());
    }
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    socket_.emplace(std::move(socket));
    fd_ = connection.fd;
    reader_.reset();
    unsent_.clear();
    writing_ = false;
    const std::uint64_t made = ++connections_;
    net::co_spawn(io_, read_all(made), net::detached);
    if (made_) {
        made_();
    }
    return {};
}

void RouterLink::let_go() {
    if (socket_) {
        lose(failed(FailureReason::ROUTER_SILENT, router_gone(socketPath_)));
    }
}

void RouterLink::lose(const RouterAnswer &why) {
    // Its reader and writer end with it: each knows its connection by number.
    boost::system::error_code ignored;
    socket_->close(ignored);
    socket_.reset();
    fd_ = -1;
    ++connections_;
    unsent_.clear();
    writing_ = false;  // the writer of the connection lost ends with it
    for (auto &[sequence, waiting] : waiting_) {
        waiting->answer = why;
        waiting->wake->cancel();
    }
    waiting_.clear();
    tell_readers();
    if (lost_) {
        lost_(why);
    }
}

bool RouterLink::unread() const {
    if (!socket_) {
        return false;
    }
    if (reader_.holds_bytes()) {
        return true;
    }
    pollfd pfd{fd_, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0;
}

RouterAnswer RouterLink::unanswered_now(bool closed) const {
    const Refusal why = unanswered(reader_, closed, socketPath_);
    return failed(why.reason, why.line);
}

bool RouterLink::closed_by_router() const {
    char byte = 0;
    return !reader_.holds_bytes() && recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void RouterLink::tell_when_read(net::steady_timer &timer) { readers_.push_back(&timer); }

void RouterLink::forget_timer(net::steady_timer &timer) { std::erase(readers_, &timer); }

void RouterLink::tell_readers() {
    for (net::steady_timer *timer : std::exchange(readers_, {})) {
        timer->cancel();
    }
}

void RouterLink::handle(const wire::Frame &frame) {
    if (frame.header.sequence == 0) {
        if (news_) {
            news_(frame);
        }
        return;
    }
    // Not waited for (any more): the late answer of a call that gave up.
    const auto found = waiting_.find(frame.header.sequence);
    if (found == waiting_.end() || found->second->kind != frame.header.kind) {
        return;
    }
    Waiting &waiting = *found->second;
    waiting.answer = RouterAnswer{{frame.payload.begin(), frame.payload.end()}, {}, {}};
    waiting.wake->cancel();
    waiting_.erase(found);
}

net::awaitable<void> RouterLink::read_all(std::uint64_t connection) {
    for (;;) {
        if (connections_ != connection) {
            co_return;
        }
        // Woken when bytes wait, and only then read: an asynchronous read
        // would take them from the socket before its handler runs, and a
        // call would then find neither the socket readable nor the bytes
        // in the reader, and take the table for current.
        const auto [waitError] =
            co_await socket_->async_wait(net::socket_base::wait_read, as_result);
        if (connections_ != connection) {
            co_return;  // let go meanwhile
        }
        const std::span<std::uint8_t> room = reader_.room();
        boost::system::error_code error = waitError;
        std::size_t n = 0;
        if (!error) {
            n = socket_->read_some(net::buffer(room.data(), room.size()), error);
        }
        if (error == net::error::would_block || error == net::error::interrupted) {
            continue;
        }
        if (error) {
            lose(unanswered_now(true));
            co_return;
        }
        reader_.commit(n);
        while (const auto frame = reader_.next()) {
            handle(*frame);
            if (connections_ != connection) {
                co_return;  // the news handler let the connection go
            }
        }
        if (reader_.broken()) {
            lose(unanswered_now(false));
            co_return;
        }
        // Looked at only for a call that waits: a read costs no more.
        if (!readers_.empty() && !unread()) {
            tell_readers();
        }
    }
}

net::awaitable<void> RouterLink::write_all(std::uint64_t connection) {
    std::vector<std::uint8_t> out;
    while (connections_ == connection && !unsent_.empty()) {
        out.clear();
        std::swap(out, unsent_);
        const auto [error, n] = co_await net::async_write(*socket_, net::buffer(out), as_result);
        if (connections_ != connection) {
            co_return;
        }
        if (error) {
            lose(failed(FailureReason::ROUTER_SILENT, router_gone(socketPath_)));
            co_return;
        }
    }
    if (connections_ == connection) {
        writing_ = false;
    }
}

net::awaitable<std::vector<RouterAnswer>> RouterLink::ask(std::vector<RouterAsk> asks,
                                                          Clock::time_point by) {
    std::vector<RouterAnswer> answers;
    const RouterAnswer made = connect();
    if (!made.ok()) {
        answers.assign(asks.size(), made);
        co_return answers;
    }
    if (unsent_.size() >= MAX_UNSENT) {
        answers.assign(asks.size(), unanswered_now(false));
        co_return answers;
    }
    const std::uint64_t connection = connections_;
    net::steady_timer wake(io_);
    std::vector<Waiting> waiting(asks.size());
    for (std::size_t i = 0; i < asks.size(); ++i) {
        // 0 is the router's news, never an answer's.
        if (++sequence_ == 0) {
            ++sequence_;
        }
        waiting[i].kind = asks[i].kind;
        waiting[i].wake = &wake;
        waiting_[sequence_] = &waiting[i];
        const std::size_t start = wire::begin_frame(unsent_, asks[i].kind, sequence_);
        unsent_.insert(unsent_.end(), asks[i].body.begin(), asks[i].body.end());
        wire::finish_frame(unsent_, start);
    }
    if (!writing_) {
        writing_ = true;
        net::co_spawn(io_, write_all(connection), net::detached);
    }
    // Woken by each answer, and by the connection's loss; the call's own
    // time ends the wait otherwise.
    wake.expires_at(by);
    const auto all_in = [&waiting] {
        return std::ranges::all_of(waiting, [](const Waiting &w) { return w.answer.has_value(); });
    };
    const auto any_failed = [&waiting] {
        return std::ranges::any_of(waiting,
                                   [](const Waiting &w) { return w.answer && !w.answer->ok(); });
    };
    while (!all_in() && !any_failed()) {
        const auto [error] = co_await wake.async_wait(as_result);
        if (!error || Clock::now() >= by) {
            break;  // its time is up
        }
        const auto state = co_await net::this_coro::cancellation_state;
        if (state.cancelled() != net::cancellation_type::none) {
            break;  // its caller has gone
        }
    }
    // What still waits is no longer awaited: its answer, if it ever comes,
    // is dropped.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        it = it->second->wake == &wake ? waiting_.erase(it) : std::next(it);
    }
    if (all_in() && !any_failed()) {
        for (Waiting &w : waiting) {
            answers.push_back(std::move(*w.answer));
        }
        co_return answers;
    }
    RouterAnswer why = unanswered_now(false);
    for (const Waiting &w : waiting) {
        if (w.answer && !w.answer->ok()) {
            why = *w.answer;
            break;
        }
    }
    answers.assign(waiting.size(), why);
    co_return answers;
}

net::awaitable<RouterAnswer> RouterLink::ask(wire::Kind kind, std::vector<std::uint8_t> body,
                                             Clock::time_point by) {
    std::vector<RouterAnswer> answers = co_await ask(one_ask(kind, std::move(body)), by);
    co_return std::move(answers.front());
}

}  // namespace plcsim
