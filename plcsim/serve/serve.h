// plcsim serve: the router in the foreground, one thread around epoll.
#pragma once

#include <chrono>
#include <string>

#include "plcsim/plc/symbol_table.h"

namespace plcsim {

// Serves the symbols at socketPath until SIGTERM or SIGINT, counting the
// watched variable up once per cycle (none when cycle is 0). 0 when it
// ended on a signal, having removed its socket; 1 when it could not start.
int serve(const std::string &socketPath, std::chrono::milliseconds cycle, SymbolTable symbols);

}  // namespace plcsim
