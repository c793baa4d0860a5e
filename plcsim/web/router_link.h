// A kept connection of plcsim web's to the router, on the server's one
// thread: trusted as the commands' connections are (the socket's folder
// before connecting, the peer's user after), asked without holding the
// thread. Requests are told apart by their sequence numbers, so any number
// wait for their answers at once, each until its own time: a router that
// is slow or stopped holds up only the calls that wait for it, and an
// answer that comes after its call gave up is dropped by its number. What
// the router sends of its own accord (sequence 0: pushed values, trace
// lines) goes to the news handler, in the order it came among the answers:
// news that left before an answer has been handled when that answer is.
//
// Made when first asked, or by connect(); once the router has closed it,
// the next ask or connect() makes a new one, proven as the first was.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "plcsim/client/router_client.h"
#include "wire/frame.h"
#include "wire/frame_reader.h"

namespace plcsim {

struct RouterAsk {
    wire::Kind kind;
    std::vector<std::uint8_t> body;
};

// An answer's payload, or why there is none, in the commands' words.
struct RouterAnswer {
    std::vector<std::uint8_t> payload;
    FailureReason reason = FailureReason::NONE;
    std::string complaint;

    bool ok() const { return reason == FailureReason::NONE; }
};

class RouterLink {
public:
    using Clock = std::chrono::steady_clock;
    // Bytes of requests waiting to leave for a router that does not read:
    // past this, a new request fails at once rather than piling up.
    static constexpr std::size_t MAX_UNSENT = std::size_t{1} << 20;

    RouterLink(boost::asio::io_context &io, std::string socketPath);
    ~RouterLink();
    RouterLink(const RouterLink &) = delete;
    RouterLink &operator=(const RouterLink &) = delete;

    // Each frame of sequence 0, as it comes; valid during the call only.
    void on_news(std::function<void(const wire::Frame &)> news) { news_ = std::move(news); }
    // Each time a connection is made, and each time one is lost (with why).
    void on_made(std::function<void()> made) { made_ = std::move(made); }
    void on_lost(std::function<void(const RouterAnswer &)> lost) { lost_ = std::move(lost); }

    // A connection, made now unless one is open; the failure says why not.
    RouterAnswer connect();
    bool connected() const { return socket_.has_value(); }
    // Counts the connections made, so that a caller knows its own.
    std::uint64_t connection() const { return connections_; }

    // The answers to asks, sent together, each waited for until by; they
    // fail together when the first of them fails.
    boost::asio::awaitable<std::vector<RouterAnswer>> ask(std::vector<RouterAsk> asks,
                                                          Clock::time_point by);
    boost::asio::awaitable<RouterAnswer> ask(wire::Kind kind, std::vector<std::uint8_t> body,
                                             Clock::time_point by);

    // Whether bytes the router sent wait to be handled: in the socket, or
    // read and not yet a whole frame. An answer the router gave before now
    // is in what was handled once this is false.
    bool unread() const;
    // Wakes the timer each time the bytes read so far are handled and none
    // wait (see unread()), or the connection is lost.
    void tell_when_read(boost::asio::steady_timer &timer);
    void forget_timer(boost::asio::steady_timer &timer);

    // Closes the connection, failing what waits: before the event loop it
    // belongs to goes, and when the router's table is to be read anew.
    void let_go();

    // Why an answer awaited has not come, by what the reader holds now
    // (closed: the router has closed the connection).
    RouterAnswer unanswered_now(bool closed) const;

    const std::string &socket_path() const { return socketPath_; }
    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

    // Closes the connection and tells nobody: the event loop is ending,
    // and what would hear of it is going.
    void release();

private:
    struct Waiting {
        wire::Kind kind;
        boost::asio::steady_timer *wake;
        std::optional<RouterAnswer> answer;
    };

    boost::asio::awaitable<void> read_all(std::uint64_t connection);
    boost::asio::awaitable<void> write_all(std::uint64_t connection);
    void lose(const RouterAnswer &why);
    // The router's end is closed, and nothing it sent before waits.
    bool closed_by_router() const;
    void handle(const wire::Frame &frame);
    void tell_readers();

    boost::asio::io_context &io_;
    std::string socketPath_;
    std::optional<boost::asio::local::stream_protocol::socket> socket_;
    int fd_ = -1;  // socket_'s, for a look without taking
    std::uint64_t connections_ = 0;
    std::uint32_t sequence_ = 0;
    std::map<std::uint32_t, Waiting *> waiting_;
    std::vector<std::uint8_t> unsent_;
    bool writing_ = false;
    wire::FrameReader reader_;
    std::vector<boost::asio::steady_timer *> readers_;
    std::function<void(const wire::Frame &)> news_;
    std::function<void()> made_;
    std::function<void(const RouterAnswer &)> lost_;
};

// One request to ask, as ask() takes them.
std::vector<RouterAsk> one_ask(wire::Kind kind, std::vector<std::uint8_t> body = {});

// The time a call that comes now has, as a command has it for a request.
RouterLink::Clock::time_point call_deadline();

}  // namespace plcsim
