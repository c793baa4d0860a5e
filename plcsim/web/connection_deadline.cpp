/*
 * Closes a connection's socket once its deadline at_ has passed. set() may be called often, as it
 * touches the timer only when the new deadline is sooner than armed_, the time keep() waits for.
 */
#include "plcsim/web/connection_deadline.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plcsim {

namespace net = boost::asio;

void ConnectionDeadline::set(Clock::duration within) {
    at_ = Clock::now() + within;
    if (at_ < armed_) {
        armed_ = at_;
        timer_.expires_at(armed_);  // ends the wait in keep(), which waits anew
    }
}

net::awaitable<void> ConnectionDeadline::keep() {
    for (;;) {
        timer_.expires_at(armed_);
        const auto [error] = co_await timer_.async_wait(net::as_tuple(net::use_awaitable));
        // Tested before error, since an ended connection and a call of set() both break off the
        // wait.
        if ((co_await net::this_coro::cancellation_state).cancelled() !=
            net::cancellation_type::none) {
            co_return;  // the connection has ended
        }
        if (error) {
            continue;  // moved sooner by set()
        }
        if (Clock::now() >= at_) {
            boost::system::error_code ignored;
            socket_.close(ignored);
            co_return;
        }
        // The deadline was put off during the wait, so wait again for the rest.
        armed_ = at_;
    }
}

}  // namespace plcsim
