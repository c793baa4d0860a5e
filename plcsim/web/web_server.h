// plcsim web: the page in a browser. An HTTP server on a loopback address,
// a client of the running router like plcsim's other commands, serving the
// page built into the program and the JSON API under it, until SIGINT or
// SIGTERM. It runs on one thread, every connection, call and watch a
// coroutine on one event loop, and reaches the router by one road: the
// connections it keeps to it (one for the calls and the values' news, one
// for the trace), made and made again there alone.
#pragma once

#include <string>

#include "plcsim/web/listen_address.h"

namespace plcsim {

// Prints "plcsim: page at http://HOST:PORT/#token=TOKEN" once it
// listens; the exit status: 0 after a signal, 1 when it cannot listen.
int serve_web(const std::string &socketPath, const ListenAddress &address);

}  // namespace plcsim
