// One connection to plcsim web, from its first byte to its close: each
// request's head read within one deadline and one size limit, judged
// whole (its body's framing, the guard's rules, its route and method, its
// body's size) before a byte of its body is read, then its body, its answer
// (a page's file, or the API's call, which may await the router without
// holding anyone) or the trace stream. Every connection runs as a
// coroutine on the server's one thread; none holds a thread of its own.
#pragma once

#include <set>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "plcsim/web/connection_roster.h"

namespace plcsim {

class RequestGuard;
class TraceRelay;
class WebApi;

// The trace streams waiting for lines, told when some have come: each
// has its news marked and its wait ended. On the server's thread.
class TraceNews {
public:
    struct Reader {
        boost::asio::steady_timer *wait = nullptr;
        bool news = false;
    };
    void join(Reader &reader) { readers_.insert(&reader); }
    void leave(Reader &reader) { readers_.erase(&reader); }
    void tell() {
        for (Reader *reader : readers_) {
            reader->news = true;
            reader->wait->cancel();
        }
    }

private:
    std::set<Reader *> readers_;
};

// What every connection shares, on the server's thread.
struct WebParts {
    const RequestGuard &guard;
    const WebApi &api;
    TraceRelay &relay;
    ConnectionRoster &roster;
    TraceNews &news;
};

// Serves socket's requests until it closes, errs or is let go.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, WebParts &web);

}  // namespace plcsim
