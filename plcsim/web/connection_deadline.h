// The one deadline of a connection: what it is doing now (reading a
// request, writing an answer) must be done by then, or the connection is
// closed. A kept-alive connection moves its deadline on at every request,
// and moving a timer costs a system call each time; so the deadline is a
// time kept beside one timer that is moved only when a deadline comes
// sooner than the timer is set for. When the timer rings before the
// deadline as it now stands, it is set for that and waits on. On the
// server's thread.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace plcsim {

class ConnectionDeadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit ConnectionDeadline(boost::asio::ip::tcp::socket &socket)
        : socket_(socket), timer_(socket.get_executor()) {}

    // What is done from now must be done within within.
    void set(Clock::duration within);
    // Nothing is bounded now (a stream waiting for something to say).
    void clear() { at_ = Clock::time_point::max(); }

    // Closes the socket once a deadline passes, so that what waits on it
    // ends; runs until then, or until cancelled at the connection's end.
    boost::asio::awaitable<void> keep();

private:
    boost::asio::ip::tcp::socket &socket_;
    boost::asio::steady_timer timer_;
    Clock::time_point at_ = Clock::time_point::max();
    Clock::time_point armed_ = Clock::time_point::max();
};

}  // namespace plcsim
