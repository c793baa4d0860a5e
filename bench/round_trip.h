// What the round-trip benchmarks share: a router of their own, started on
// first use with the library's calls aimed at it; the round trip through
// the library that they time; and raw connections to the router, for the
// benchmarks that crowd it with other clients.
#pragma once

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

namespace bench {

// The router, with a port of this process open at it; check ready().
BenchRouter &round_trip_router();

// KivSyncReadReq of MAIN.PLCVar by handle, once per iteration.
void time_round_trips(benchmark::State &state);

// A connection of its own to the router, -1 when none could be made.
int connect_to_router();

}  // namespace bench
