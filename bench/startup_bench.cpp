// What a start-up costs beside its floor, measured in the same run: a C
// client that opens and closes a port beside an empty C program, and the
// program with no console beside a C client making the same requests.
// Runs of the two alternate, so that a change in the machine's load falls
// on both; each round gives one ratio of the medians of its runs, and the
// smallest, median and largest of the rounds' ratios are printed with the
// bound each median is held to; the last line says whether every bound
// was kept.
//   startup_bench [--rounds R] [--runs N] [--check] [--target R]
// --check: exit 1 when a median is over its bound; --target R holds every
// median to R in place of its own bound.
// Pinned (taskset -c 0 startup_bench) the figures are steadier: the router
// and every program started run on that one CPU.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/targets.h"

namespace {

struct Program {
    const char *name;
    std::vector<std::string> argv;
    bool newSession;  // no controlling terminal: the program has no console
};

struct Comparison {
    const char *what;
    Program measured;
    Program floor;
    double timeBound;
    double memoryBound;  // 0: memory is shown, not held to a bound
};

struct Sample {
    double ms = 0;
    double peakKb = 0;
    bool ok = false;
};

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Timed, started as cheaply as a process can be; then once more for its
// peak memory, started so that nothing of this process counts into it.
Sample run(const Program &p) {
    Sample s;
    rusage usage{};
    const double start = now_ms();
    const pid_t timed = bench::spawn(p.argv, "/dev/null", p.newSession);
    const int status = timed > 0 ? bench::wait_for(timed, usage) : -1;
    s.ms = now_ms() - start;
    const pid_t measured = bench::fork_exec(p.argv, p.newSession);
    const int again = measured > 0 ? bench::wait_for(measured, usage) : -1;
    s.peakKb = static_cast<double>(usage.ru_maxrss);
    s.ok = status == 0 && again == 0;
    return s;
}

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

Spread spread_of(const std::vector<double> &v) {
    if (v.empty()) {
        return {};
    }
    return {*std::min_element(v.begin(), v.end()), bench::median(v),
            *std::max_element(v.begin(), v.end())};
}

// bound 0: the ratio is shown, not held to a bound.
void print_ratio(const char *figure, const std::vector<double> &ratios, double bound,
                 const char *of, bench::Targets &targets) {
    const Spread s = spread_of(ratios);
    if (bound > 0) {
        const bool within = targets.hold(std::string(of) + " " + figure, s.median, bound);
        std::printf("  %-12s ratio %.3f / %.3f / %.3f (min / median / max), bound %.2f: %s\n",
                    figure, s.min, s.median, s.max, targets.of(bound), within ? "within" : "OVER");
    } else {
        std::printf("  %-12s ratio %.3f / %.3f / %.3f (min / median / max)\n", figure, s.min,
                    s.median, s.max);
    }
}

// False when a run failed: its figures would be of another program.
bool compare(const Comparison &c, int rounds, int runs, bench::Targets &targets) {
    for (int i = 0; i < 5; ++i) {  // warm the page cache and the router
        run(c.measured);
        run(c.floor);
    }
    std::vector<double> timeRatios;
    std::vector<double> memoryRatios;
    std::vector<double> measuredMs;
    std::vector<double> floorMs;
    std::vector<double> measuredKb;
    std::vector<double> floorKb;
    for (int round = 0; round < rounds; ++round) {
        std::vector<Sample> a;
        std::vector<Sample> b;
        for (int i = 0; i < runs; ++i) {
            // Which goes first alternates too: neither always follows the other.
            if (i % 2 == 0) {
                a.push_back(run(c.measured));
                b.push_back(run(c.floor));
            } else {
                b.push_back(run(c.floor));
                a.push_back(run(c.measured));
            }
            if (!a.back().ok || !b.back().ok) {
                std::printf("%s: %s failed\n", c.what,
                            !a.back().ok ? c.measured.name : c.floor.name);
                return false;
            }
        }
        const auto field = [](const std::vector<Sample> &v, double Sample::*f) {
            std::vector<double> out;
            out.reserve(v.size());
            for (const Sample &s : v) {
                out.push_back(s.*f);
            }
            return bench::median(out);
        };
        measuredMs.push_back(field(a, &Sample::ms));
        floorMs.push_back(field(b, &Sample::ms));
        measuredKb.push_back(field(a, &Sample::peakKb));
        floorKb.push_back(field(b, &Sample::peakKb));
        timeRatios.push_back(measuredMs.back() / floorMs.back());
        memoryRatios.push_back(measuredKb.back() / floorKb.back());
    }
    std::printf("%s\n", c.what);
    std::printf("  %-12s %s %.3f ms, %s %.3f ms (medians of the rounds)\n", "start to end",
                c.measured.name, bench::median(measuredMs), c.floor.name, bench::median(floorMs));
    print_ratio("start to end", timeRatios, c.timeBound, c.measured.name, targets);
    std::printf("  %-12s %s %.0f kB, %s %.0f kB\n", "peak memory", c.measured.name,
                bench::median(measuredKb), c.floor.name, bench::median(floorKb));
    print_ratio("peak memory", memoryRatios, c.memoryBound, c.measured.name, targets);
    return true;
}

int positive(const char *text) {
    const long n = std::strtol(text, nullptr, 10);
    return n > 0 && n < 100000 ? static_cast<int>(n) : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (bench::help_asked(argc, argv)) {
        std::fputs(
            "usage: startup_bench [--rounds R] [--runs N] [--check] [--target R]\n"
            "  times a C client's open and close beside an empty C program, and\n"
            "  variable-monitor beside a C client making the same requests, N runs\n"
            "  of each a round, R rounds; its bounds are stated for one CPU:\n"
            "    taskset -c 0 build/bin/startup_bench --rounds 7 --runs 40\n"
            "  --check     exit 1 when a figure misses its target\n"
            "  --target R  hold every figure to R in place of its own target\n",
            stdout);
        return 0;
    }
    auto targets = bench::Targets::take("startup_bench", argc, argv);
    if (!targets) {
        return 2;
    }
    targets->stated_for_one_cpu("taskset -c 0 build/bin/startup_bench --rounds 7 --runs 40");
    int rounds = 15;
    int runs = 40;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = positive(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--runs") == 0) {
            runs = positive(argv[i + 1]);
        }
    }
    // No cycle: the value stays at its start, so the program never writes it
    // back and both make the same four requests.
    const bench::BenchRouter router({"--cycle-ms", "0"});
    if (!router.ready()) {
        std::fprintf(stderr, "startup_bench: the router did not start\n");
        return 1;
    }
    setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
    // Each finds the stand-in where it was built to (the program beside it
    // in ../lib, the C client by its run path), whatever the caller's
    // environment says, and the empty program searches nothing more.
    unsetenv("LD_LIBRARY_PATH");
    const Comparison comparisons[] = {
        {"A C client's open and close beside an empty C program",
         {"kiv_c_client open-close", {C_CLIENT_PROGRAM, "open-close"}, false},
         {"empty C program", {EMPTY_C_PROGRAM}, false},
         1.3,
         1.5},
        {"variable-monitor with no console beside a C client making the same four requests",
         {"variable-monitor", {MONITOR_PROGRAM}, true},
         {"kiv_c_client watch-once", {C_CLIENT_PROGRAM, "watch-once"}, true},
         1.05,
         0},
    };
    std::printf("%d rounds of %d runs of each, alternating\n", rounds, runs);
    bool ok = true;
    for (const Comparison &c : comparisons) {
        ok = compare(c, rounds, runs, *targets) && ok;
    }
    const int verdict = targets->finish();
    return ok ? verdict : 1;
}
