// plcsim serve: the router in the foreground, one thread around epoll.
#pragma once

#include <chrono>
#include <string>

#include "plcsim/plc/symbol_table.h"

namespace plcsim {

// Whose connections the log shows: the library's clients (the program and
// any other), or with --verbose every client, plcsim's own commands too.
enum class ClientLog { LIBRARY_CLIENTS, EVERY_CLIENT };

// The exit status of a serve that did not start because another router
// already serves at its socket (its lock, or its socket, tells), for a
// script to tell apart from every other reason, which is 1.
inline constexpr int ANOTHER_ROUTER_SERVES = 3;

// Serves the symbols at socketPath until SIGTERM, SIGINT or SIGHUP (a
// hangup ignored at the start, under nohup, stays ignored), counting the
// watched variable up once per cycle (none when cycle is 0). 0 when it
// ended on a signal, having removed its socket; ANOTHER_ROUTER_SERVES, or
// 1 for any other reason, when it could not start.
int serve(const std::string &socketPath, std::chrono::milliseconds cycle, SymbolTable symbols,
          ClientLog clientLog = ClientLog::LIBRARY_CLIENTS);

}  // namespace plcsim
