// One connection to plcsim web, from its first byte to its close: each
// request's head read within one deadline and one size limit, judged by
// the guard before anything else is read, then its body, its answer (the
// page's files at once, the API's on a worker thread, since an answer may
// wait for the router) or the trace stream. Every connection runs as a
// coroutine on the server's one thread; none holds a thread of its own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "plcsim/web/connection_roster.h"

namespace plcsim {

class RequestGuard;
class TraceRelay;
class WorkbenchApi;

// What every connection shares, on the server's thread.
struct Workbench {
    const RequestGuard &guard;
    const WorkbenchApi &api;
    const TraceRelay &relay;
    boost::asio::thread_pool &workers;
    ConnectionRoster &roster;
};

// Serves socket's requests until it closes, errs or is let go.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              Workbench &workbench);

}  // namespace plcsim
