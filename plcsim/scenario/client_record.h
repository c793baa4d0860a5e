// What the clients did, as the router's events tell it, one record each:
// the evidence a scenario's expectations are checked against and shown by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plcsim/scenario/scenario_file.h"
#include "plcsim/trace/trace_event.h"

namespace plcsim::scenario {

// One thing a client did, as the router saw it, or a change the scenario
// (or another of plcsim's clients) made.
struct Record {
    Duration at{0};  // since the start
    ClientId client = 0;
    TraceKind kind = TraceKind::REQUEST;
    std::uint32_t group = 0;
    std::string symbol;
    bool reads = false;
    bool writes = false;
    std::vector<std::uint8_t> written;  // the first bytes of a write
    std::string value;                  // those as the symbol's value, when they are whole
    std::int32_t status = 0;
    std::vector<std::string> freed;  // a client's end: the handles it left to the router
    std::size_t freedUnnamed = 0;
    std::string change;  // a change to the PLC, in a step's words
    bool byScenario = false;

    // "1.512s client 1 wrote MAIN.PLCVar 0", as evidence shows it.
    std::string line() const;
};

}  // namespace plcsim::scenario
