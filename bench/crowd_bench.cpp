// What other clients cost a request: the KivSyncReadReq round trip beside
// 4000 idle clients, and beside 2000 trace readers that never read, each
// set against the same round trip with no other client, in the same run.
// With --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// the repetitions of the three alternate; at the end the median of each
// crowded round trip is set against the median alone, as a ratio, and the
// last line says whether each met its target; --check ends it with status
// 1 when one did not, --target R holds each to R in its place.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/round_trip.h"
#include "bench/targets.h"
#include "kivdll/kivdll.h"

namespace {

constexpr const char *ALONE = "KivSyncReadReqAlone";
constexpr const char *BESIDE_IDLE = "KivSyncReadReqBeside4000IdleClients";
constexpr const char *BESIDE_READERS = "KivSyncReadReqBeside2000StalledTraceReaders";
constexpr std::size_t IDLE_CLIENTS = 4000;
constexpr std::size_t STALLED_READERS = 2000;
// Far more lines than a reader's socket and its buffer in the router hold,
// so that every reader has stopped taking lines before the timing starts.
constexpr int LINES_TO_STALL = 3000;
constexpr double TARGET = 1.10;

enum class Crowd { NONE, IDLE, STALLED_READERS };

// The other clients around the router now. A benchmark asks for its own;
// another kind is made only when the last one asked for differs, so the
// repetitions of one benchmark share theirs.
class Crowds {
public:
    static bool want(Crowd kind) {
        static Crowds crowds;
        return crowds.make(kind);
    }

private:
    bool make(Crowd kind) {
        if (kind == kind_ && ok_) {
            return true;
        }
        for (const int fd : fds_) {
            close(fd);
        }
        const bool hadCrowd = !fds_.empty();
        fds_.clear();
        kind_ = kind;
        ok_ = true;
        if (hadCrowd) {
            // The router lets them go before the next figure is taken.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const std::size_t count = kind == Crowd::IDLE              ? IDLE_CLIENTS
                                  : kind == Crowd::STALLED_READERS ? STALLED_READERS
                                                                   : 0;
        for (std::size_t i = 0; i < count && ok_; ++i) {
            const int fd = bench::connect_to_router();
            ok_ = fd >= 0 && (kind == Crowd::IDLE ? bench::open_port(fd) : bench::read_trace(fd));
            if (fd >= 0) {
                fds_.push_back(fd);
            }
        }
        if (ok_ && kind == Crowd::STALLED_READERS) {
            stall_readers();
        }
        return ok_;
    }

    void stall_readers() {
        KivAddr addr{};
        ok_ = true;
        for (int i = 0; i < LINES_TO_STALL && ok_; ++i) {
            ok_ = KivGetLocalAddress(&addr) == 0;  // one trace line each
        }
    }

    std::vector<int> fds_;
    Crowd kind_ = Crowd::NONE;
    bool ok_ = false;
};

void round_trips_beside(benchmark::State &state, Crowd crowd) {
    if (!bench::round_trip_router().ready()) {
        state.SkipWithError("the router did not start");
        return;
    }
    if (!Crowds::want(crowd)) {
        state.SkipWithError("the other clients could not all connect (too few descriptors?)");
        return;
    }
    bench::time_round_trips(state);
}

void BM_Alone(benchmark::State &state) { round_trips_beside(state, Crowd::NONE); }
void BM_BesideIdle(benchmark::State &state) { round_trips_beside(state, Crowd::IDLE); }
void BM_BesideReaders(benchmark::State &state) {
    round_trips_beside(state, Crowd::STALLED_READERS);
}

// The work is done in other processes, so wall-clock time is what counts.
BENCHMARK(BM_Alone)->Name(ALONE)->UseRealTime();
BENCHMARK(BM_BesideIdle)->Name(BESIDE_IDLE)->UseRealTime();
BENCHMARK(BM_BesideReaders)->Name(BESIDE_READERS)->UseRealTime();

// Keeps each repetition's time per iteration, in the order run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                nsPerIteration_[run.run_name.function_name].push_back(
                    run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios(bench::Targets &targets) {
        for (const char *crowded : {BESIDE_IDLE, BESIDE_READERS}) {
            print_ratio(crowded, targets);
        }
    }

private:
    void print_ratio(const std::string &crowded, bench::Targets &targets) {
        const double alone = bench::median(nsPerIteration_[ALONE]);
        const std::vector<double> &runs = nsPerIteration_[crowded];
        if (alone <= 0 || runs.empty()) {
            return;
        }
        const auto [fewest, most] = std::minmax_element(runs.begin(), runs.end());
        targets.hold(crowded, bench::median(runs) / alone, TARGET);
        char line[300];
        std::snprintf(line, sizeof line,
                      "%s / %s, medians of %zu runs: %.2f (runs from %.2f to %.2f of that "
                      "median; target at most %.2f)\n",
                      crowded.c_str(), ALONE, runs.size(), bench::median(runs) / alone,
                      *fewest / alone, *most / alone, targets.of(TARGET));
        GetOutputStream() << line << std::flush;
    }

    std::map<std::string, std::vector<double>> nsPerIteration_;
};

// The crowd takes a descriptor per client here and in the router (which
// inherits the limit).
void allow_the_crowds_descriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (bench::help_asked(argc, argv)) {
        std::fputs(
            "usage: crowd_bench [--check] [--target R] [Google Benchmark's options]\n"
            "  times the KivSyncReadReq round trip beside 4000 idle clients and\n"
            "  beside 2000 trace readers that never read, each against the round\n"
            "  trip alone; its targets are stated for one CPU:\n"
            "    taskset -c 0 build/bin/crowd_bench --benchmark_repetitions=5 \\\n"
            "        --benchmark_enable_random_interleaving=true\n"
            "  --check     exit 1 when a figure misses its target\n"
            "  --target R  hold every figure to R in place of its own target\n",
            stdout);
        return 0;
    }
    allow_the_crowds_descriptors();
    auto targets = bench::Targets::take("crowd_bench", argc, argv);
    if (!targets) {
        return 2;
    }
    targets->stated_for_one_cpu(
        "taskset -c 0 build/bin/crowd_bench --benchmark_repetitions=5 "
        "--benchmark_enable_random_interleaving=true");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios(*targets);
    KivPortClose();
    bench::round_trip_router().stop();
    benchmark::Shutdown();
    std::fflush(stdout);
    return targets->finish();
}
