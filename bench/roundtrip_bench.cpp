// What one request through the stand-in costs: a KivSyncReadReq round trip
// through the library and the router, beside the floor any such design
// stands on, a ping-pong of the same frame sizes over a socketpair between
// two processes. The ratio of the two is printed at the end.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/round_trip.h"
#include "router/kivdll.h"
#include "wire/frame.h"

namespace {

// A KivSyncReadReq of 4 bytes: the request frame and its answer.
constexpr std::size_t REQUEST_BYTES = wire::HEADER_SIZE + wire::REQUEST_FIXED_SIZE;
constexpr std::size_t ANSWER_BYTES = wire::HEADER_SIZE + 4 + 4;

constexpr const char *ROUND_TRIP = "KivSyncReadReq";
constexpr const char *ROUND_TRIP_STALLED_TRACE = "KivSyncReadReqBesideAStalledTrace";
constexpr const char *PING_PONG = "SocketpairPingPong";

// A trace reader that attaches to the router and then never reads: the
// router must not make the round trip wait for it.
class StalledTraceReader {
public:
    StalledTraceReader() : fd_(bench::connect_to_router()) {
        attached_ = fd_ >= 0 && bench::read_trace(fd_);
    }
    ~StalledTraceReader() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    StalledTraceReader(const StalledTraceReader &) = delete;
    StalledTraceReader &operator=(const StalledTraceReader &) = delete;
    bool attached() const { return attached_; }

private:
    int fd_ = -1;
    bool attached_ = false;
};

void BM_KivSyncReadReq(benchmark::State &state) { bench::time_round_trips(state); }

bool transfer(int fd, char *buf, std::size_t n, bool out) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t k = out ? write(fd, buf + done, n - done) : read(fd, buf + done, n - done);
        if (k <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(k);
    }
    return true;
}

void BM_SocketpairPingPong(benchmark::State &state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    const pid_t echo = fork();
    if (echo == 0) {
        close(fds[0]);
        char buf[REQUEST_BYTES];
        while (transfer(fds[1], buf, REQUEST_BYTES, false) &&
               transfer(fds[1], buf, ANSWER_BYTES, true)) {
        }
        _exit(0);
    }
    close(fds[1]);
    char buf[REQUEST_BYTES] = {};
    for (auto _ : state) {
        if (!transfer(fds[0], buf, REQUEST_BYTES, true) ||
            !transfer(fds[0], buf, ANSWER_BYTES, false)) {
            state.SkipWithError("ping-pong broke");
            break;
        }
    }
    close(fds[0]);
    waitpid(echo, nullptr, 0);
}

void BM_KivSyncReadReqBesideAStalledTrace(benchmark::State &state) {
    if (!bench::round_trip_router().ready()) {
        state.SkipWithError("the router did not start");
        return;
    }
    const StalledTraceReader reader;
    if (!reader.attached()) {
        state.SkipWithError("the trace reader could not attach");
        return;
    }
    bench::time_round_trips(state);
}

// The work is done in other processes, so wall-clock time is what counts.
BENCHMARK(BM_KivSyncReadReq)->Name(ROUND_TRIP)->UseRealTime();
BENCHMARK(BM_KivSyncReadReqBesideAStalledTrace)->Name(ROUND_TRIP_STALLED_TRACE)->UseRealTime();
BENCHMARK(BM_SocketpairPingPong)->Name(PING_PONG)->UseRealTime();

// Keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string &name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration) {
                nsPerIteration_[name].push_back(run.real_accumulated_time * 1e9 /
                                                static_cast<double>(run.iterations));
            } else if (run.aggregate_name == "median") {
                medianNs_[name] = run.GetAdjustedRealTime();  // ns: the benchmarks' time unit
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // With --benchmark_repetitions, the medians of the repetitions.
    void print_ratio() {
        const double trip = median_of(ROUND_TRIP);
        const double pong = median_of(PING_PONG);
        if (trip <= 0 || pong <= 0) {
            return;
        }
        char line[200];
        std::snprintf(line, sizeof line,
                      "\n%s round trip %.0f ns, %s %.0f ns: ratio %.2f (target at most 1.50)\n",
                      ROUND_TRIP, trip, PING_PONG, pong, trip / pong);
        GetOutputStream() << line << std::flush;
    }

private:
    double median_of(const std::string &name) {
        const auto reported = medianNs_.find(name);
        return reported != medianNs_.end() ? reported->second : median(nsPerIteration_[name]);
    }
    static double median(std::vector<double> &v) {
        if (v.empty()) {
            return 0;
        }
        std::sort(v.begin(), v.end());
        return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

    std::map<std::string, std::vector<double>> nsPerIteration_;
    std::map<std::string, double> medianNs_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    KivPortClose();
    bench::round_trip_router().stop();
    benchmark::Shutdown();
    return 0;
}
