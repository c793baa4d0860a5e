// How many system calls one request costs on each side, counted with
// strace: the C client making N reads and then 2N, traced, and the router
// traced while an untraced client makes them. Whatever a connection costs
// once falls out of the difference; the difference over N is one request's,
// each call named.
//   syscalls_per_request [--reads N] [--check] [--target R]
// The router is counted twice: alone, and beside a trace reader that takes
// every event as it comes (plcsim web's records), whose lines the router
// sends in batches, not a send per request.
// Its last line says whether a request costs the client two calls (one
// send, one receive) and the router at most three (its wait, one read, one
// write), and beside the trace reader at most half a send more; with
// --check it ends with 1 when not (--target R: each held to R in its
// place); 77 when strace is missing.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/targets.h"
#include "wire/frame.h"

namespace {

constexpr int MISSING_TOOL = 77;
constexpr double CLIENT_CALLS = 2;
constexpr double ROUTER_CALLS = 3;
constexpr double STRAY_CALLS = 10;
// A batch of trace lines costs the router one send, in some tens of
// requests even as slowed by strace; a send per request would be a whole
// send more.
constexpr double TRACE_SENDS = 0.5;

using Counts = std::map<std::string, long>;

// strace's lines, one per call; with -f, a call another thread interrupts
// shows twice ("<unfinished ...>", then "<... resumed>"), counted once.
Counts count_calls(const std::string &path) {
    Counts counts;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::size_t at = line.find_first_not_of("0123456789 ");
        if (at == std::string::npos || line.compare(at, 3, "<..") == 0 ||
            line.compare(at, 3, "+++") == 0 || line.compare(at, 3, "---") == 0) {
            continue;
        }
        const std::size_t open = line.find('(', at);
        if (open != std::string::npos) {
            ++counts[line.substr(at, open - at)];
        }
    }
    return counts;
}

std::vector<std::string> client_argv(long reads) {
    return {C_CLIENT_PROGRAM, "reads", std::to_string(reads)};
}

bool ran(const std::vector<std::string> &argv) {
    rusage ignored{};
    const pid_t pid = bench::spawn(argv);
    return pid > 0 && bench::wait_for(pid, ignored) == 0;
}

// The client's calls, traced, for a client making that many reads.
Counts client_calls(const std::string &strace, const std::string &out, long reads) {
    const bench::BenchRouter router({"--cycle-ms", "0"});
    setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
    std::vector<std::string> argv{strace, "-qq", "-o", out};
    const auto client = client_argv(reads);
    argv.insert(argv.end(), client.begin(), client.end());
    if (!router.ready() || !ran(argv)) {
        return {};
    }
    return count_calls(out);
}

// A reader of the router's trace records that reads all of them as they
// come, until the router ends.
class TraceReader {
public:
    explicit TraceReader(const std::string &socketPath)
        : fd_(bench::connect_to(socketPath)),
          reading_(fd_ >= 0 && bench::read_trace(fd_, wire::TraceFormat::RECORDS)) {
        if (reading_) {
            thread_ = std::thread([fd = fd_] {
                std::uint8_t buf[16384];
                while (read(fd, buf, sizeof buf) > 0) {
                }
            });
        }
    }
    ~TraceReader() {
        if (thread_.joinable()) {
            thread_.join();  // the router has ended by now, and the read with it
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    TraceReader(const TraceReader &) = delete;
    TraceReader &operator=(const TraceReader &) = delete;
    bool reading() const { return reading_; }

private:
    int fd_ = -1;
    bool reading_ = false;
    std::thread thread_;
};

// The router's calls, traced from its start to its end, while an untraced
// client makes that many reads (beside a trace reader, when traced).
Counts router_calls(const std::string &strace, const std::string &out, long reads,
                    bool traced = false) {
    bench::BenchRouter router({"--cycle-ms", "0"}, {strace, "-f", "-qq", "-o", out});
    setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
    if (!router.ready()) {
        return {};
    }
    std::optional<TraceReader> reader;
    if (traced && !reader.emplace(router.socket()).reading()) {
        return {};
    }
    if (!ran(client_argv(reads))) {
        return {};
    }
    router.stop();
    return count_calls(out);
}

// The calls named so of one request.
double per_request(const Counts &once, const Counts &twice, const std::string &name, long reads) {
    const auto before = once.find(name);
    const auto after = twice.find(name);
    const long extra =
        (after == twice.end() ? 0 : after->second) - (before == once.end() ? 0 : before->second);
    return static_cast<double>(extra) / static_cast<double>(reads);
}

// Prints the calls of one request and returns how many there are.
double per_request(const char *side, const Counts &once, const Counts &twice, long reads) {
    long total = 0;
    std::string named;
    for (const auto &[name, count] : twice) {
        const auto before = once.find(name);
        const long extra = count - (before == once.end() ? 0 : before->second);
        if (extra != 0) {
            char each[32];
            std::snprintf(each, sizeof each, " %.2f",
                          static_cast<double>(extra) / static_cast<double>(reads));
            named += " " + name + each;
            total += extra;
        }
    }
    const double calls = static_cast<double>(total) / static_cast<double>(reads);
    std::printf("%-7s %.2f system calls per request:%s\n", side, calls, named.c_str());
    return calls;
}

}  // namespace

int main(int argc, char **argv) {
    if (bench::help_asked(argc, argv)) {
        std::fputs(
            "usage: syscalls_per_request [--reads N] [--check] [--target R]\n"
            "  counts with strace the system calls one request costs the C client\n"
            "  and the router (alone, and beside a trace reader), from N reads and\n"
            "  then 2N; exits 77 when strace is missing\n"
            "  --check     exit 1 when a figure misses its target\n"
            "  --target R  hold every figure to R in place of its own target\n",
            stdout);
        return 0;
    }
    auto targets = bench::Targets::take("syscalls_per_request", argc, argv);
    if (!targets) {
        return 2;
    }
    long reads = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reads") == 0 && i + 1 < argc) {
            reads = std::max(1L, std::strtol(argv[++i], nullptr, 10));
        }
    }
    const std::string strace = bench::find_on_path("strace");
    // A container may forbid tracing; the skip is in the form the test
    // summary gathers skips by.
    if (strace.empty() || !ran({strace, "-qq", "-o", "/dev/null", EMPTY_C_PROGRAM})) {
        std::printf("%s:%d: Skipped\nstrace not found, or not let trace: no system calls counted\n",
                    __FILE__, __LINE__);
        return MISSING_TOOL;
    }
    unsetenv("LD_LIBRARY_PATH");  // the client finds the stand-in by its run path
    char dir[] = "/tmp/kivcount_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return 1;
    }
    const std::string folder = dir;
    const Counts clientOnce = client_calls(strace, folder + "/client1", reads);
    const Counts clientTwice = client_calls(strace, folder + "/client2", 2 * reads);
    const Counts routerOnce = router_calls(strace, folder + "/router1", reads);
    const Counts routerTwice = router_calls(strace, folder + "/router2", 2 * reads);
    const Counts tracedOnce = router_calls(strace, folder + "/traced1", reads, true);
    const Counts tracedTwice = router_calls(strace, folder + "/traced2", 2 * reads, true);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (clientOnce.empty() || clientTwice.empty() || routerOnce.empty() || routerTwice.empty() ||
        tracedOnce.empty() || tracedTwice.empty()) {
        std::fprintf(stderr, "syscalls_per_request: a traced run failed\n");
        return 1;
    }
    std::printf("%ld reads, then %ld, one connection each\n", reads, 2 * reads);
    const double client = per_request("client", clientOnce, clientTwice, reads);
    const double router = per_request("router", routerOnce, routerTwice, reads);
    per_request("traced", tracedOnce, tracedTwice, reads);
    const double tracedSends = per_request(tracedOnce, tracedTwice, "sendto", reads);
    // A few stray calls in a run (a wait cut short on a busy machine, one
    // more readiness probe accepted) are no cost per request; one call more
    // per request is.
    const double strays = STRAY_CALLS / static_cast<double>(reads);
    targets->hold("the client's calls a request", client, CLIENT_CALLS + strays);
    targets->hold("the router's calls a request", router, ROUTER_CALLS + strays);
    targets->hold("the router's sends a request beside a trace reader", tracedSends,
                  1 + TRACE_SENDS + strays);
    return targets->finish();
}
