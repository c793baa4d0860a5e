// A router of the benchmark's own, `plcsim serve` in a temporary folder,
// started on first use, with the library's calls aimed at it; the round
// trip through the library that the benchmarks time; and raw connections
// to the router, for the benchmarks that crowd it with other clients.
#pragma once

#include <sys/types.h>

#include <string>

#include <benchmark/benchmark.h>

namespace bench {

class BenchRouter {
public:
    static BenchRouter &get();
    bool ready() const { return ready_; }
    const std::string &socket() const { return socket_; }
    void stop();

    BenchRouter(const BenchRouter &) = delete;
    BenchRouter &operator=(const BenchRouter &) = delete;

private:
    BenchRouter();
    std::string dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// KivSyncReadReq of MAIN.PLCVar by handle, once per iteration.
void time_round_trips(benchmark::State &state);

// A connection of its own to the router, -1 when none could be made.
int connect_to_router();

// Sends one frame of kind with an empty payload or a u32 (the trace's
// format), and reads the answer's 16 bytes (header and status): true when
// the router answered with status 0.
bool open_port(int fd);
bool read_trace(int fd);

}  // namespace bench
