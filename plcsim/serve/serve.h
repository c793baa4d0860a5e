// plcsim serve: the router in the foreground, one thread around epoll.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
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

// serve --retain: the file the retained symbols' values are kept in
// (empty: none), and whether a damaged one is to be started over.
struct RetainOptions {
    std::string path;
    bool reset = false;
};

// How long after a retained value changes the file holds it, at most: the
// changes of that time are written together, at one write of the file.
inline constexpr std::chrono::milliseconds RETAIN_PERIOD{200};

// Serves the symbols at socketPath until SIGTERM, SIGINT or SIGHUP (a
// hangup ignored at the start, under nohup, stays ignored), counting the
// watched variable up once per cycle (none when cycle is 0), keeping the
// retained values in retain.path when it is given. 0 when it ended on a
// signal, having removed its socket (and written the retained values);
// ANOTHER_ROUTER_SERVES, or 1 for any other reason, when it could not
// start, or could not write the retained values at its end.
// With a seed, every value that moves at random and every fault's chance
// draw from it, so that a run repeats exactly.
int serve(const std::string &socketPath, std::chrono::milliseconds cycle, SymbolTable symbols,
          ClientLog clientLog = ClientLog::LIBRARY_CLIENTS, const RetainOptions &retain = {},
          std::optional<std::uint64_t> seed = std::nullopt);

}  // namespace plcsim
