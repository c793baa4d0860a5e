// What one request through the stand-in costs: a KivSyncReadReq round trip
// through the library and the router, beside the floor any such design
// stands on, a ping-pong of the same frame sizes over a socketpair between
// two processes. The ratio of the two is printed at the end; and the round
// trip beside plcsim web with its page open, against the one without. The
// last line says whether each ratio met its target; --check ends it with
// status 1 when one did not, --target R holds each to R in its place.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "bench/round_trip.h"
#include "bench/targets.h"
#include "kivdll/kivdll.h"
#include "wire/frame.h"

namespace {

// A KivSyncReadReq of 4 bytes: the request frame and its answer.
constexpr std::size_t REQUEST_BYTES = wire::HEADER_SIZE + wire::REQUEST_FIXED_SIZE;
constexpr std::size_t ANSWER_BYTES = wire::HEADER_SIZE + 4 + 4;

constexpr const char *ROUND_TRIP = "KivSyncReadReq";
constexpr const char *ROUND_TRIP_STALLED_TRACE = "KivSyncReadReqBesideAStalledTrace";
constexpr const char *ROUND_TRIP_OPEN_PAGE = "KivSyncReadReqBesideAnOpenPage";
constexpr const char *ROUND_TRIP_READ_TRACE = "KivSyncReadReqBesideTraceJson";
constexpr const char *PING_PONG = "SocketpairPingPong";

// The round trip against the ping-pong, and beside the open page
// against alone.
constexpr double ROUND_TRIP_TARGET = 1.50;
constexpr double OPEN_PAGE_TARGET = 1.10;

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

// plcsim web beside the router with its page open, as a browser has it: the
// symbols asked for four times a second, the status once, and the trace
// read as an event stream all the while.
class OpenPage {
public:
    OpenPage() : web_(bench::round_trip_router().socket()) {
        if (!web_.ready()) {
            return;
        }
        port_ = web_.port();
        token_ = web_.token();
        page_ = std::thread([this] { poll_as_the_page(); });
        stream_ = std::thread([this] { read_the_trace(); });
    }
    ~OpenPage() {
        stop_ = true;
        if (page_.joinable()) {
            page_.join();
        }
        web_.stop();  // which ends the trace's reading
        if (stream_.joinable()) {
            stream_.join();
        }
    }
    OpenPage(const OpenPage &) = delete;
    OpenPage &operator=(const OpenPage &) = delete;

    // Once the page has its first answers and the trace has begun.
    bool open() const {
        for (int i = 0; i < 500 && (polls_ == 0 || !streaming_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return polls_ > 0 && streaming_;
    }

private:
    // A connection of the page's, kept alive as a browser keeps it.
    struct PageConnection {
        explicit PageConnection(int port) : socket(io) {
            boost::system::error_code error;
            socket.connect(
                {boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)},
                error);
        }
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket;
        boost::beast::flat_buffer buffer;
    };
    void send_request(PageConnection &c, const char *path) const {
        namespace http = boost::beast::http;
        http::request<http::empty_body> request{http::verb::get, path, 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        request.set(http::field::authorization, "Bearer " + token_);
        boost::system::error_code error;
        http::write(c.socket, request, error);
    }
    bool get(PageConnection &c, const char *path) const {
        namespace http = boost::beast::http;
        send_request(c, path);
        http::response<http::string_body> response;
        boost::system::error_code error;
        http::read(c.socket, c.buffer, response, error);
        return !error && response.result_int() == 200;
    }
    void poll_as_the_page() {
        PageConnection c(port_);
        for (int tick = 0; !stop_; ++tick) {
            if (get(c, "/api/symbols")) {
                ++polls_;
            }
            if (tick % 4 == 0) {
                get(c, "/api/status");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    void read_the_trace() {
        // Nothing but the reading: a page does its drawing elsewhere.
        PageConnection c(port_);
        send_request(c, "/api/trace");
        char chunk[16384];
        std::string head;
        for (;;) {  // until plcsim web ends
            const ssize_t n = recv(c.socket.native_handle(), chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            if (head.size() < 12) {
                head.append(chunk, static_cast<std::size_t>(n));
                streaming_ = head.starts_with("HTTP/1.1 200");
            }
        }
    }

    bench::BenchWeb web_;
    int port_ = 0;
    std::string token_;
    std::atomic<bool> stop_{false};
    std::atomic<int> polls_{0};
    std::atomic<bool> streaming_{false};
    std::thread page_;
    std::thread stream_;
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

// plcsim trace --json reading every line as it comes, into /dev/null: what
// a trace costs the round trip when someone reads it.
void BM_KivSyncReadReqBesideTraceJson(benchmark::State &state) {
    const std::string &socket = bench::round_trip_router().socket();
    if (!bench::round_trip_router().ready()) {
        state.SkipWithError("the router did not start");
        return;
    }
    const pid_t trace = fork();
    if (trace == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        execl(PLCSIM_PROGRAM, PLCSIM_PROGRAM, "trace", "--json", "--socket", socket.c_str(),
              nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // attached by then
    bench::time_round_trips(state);
    kill(trace, SIGTERM);
    waitpid(trace, nullptr, 0);
}

void BM_KivSyncReadReqBesideAnOpenPage(benchmark::State &state) {
    if (!bench::round_trip_router().ready()) {
        state.SkipWithError("the router did not start");
        return;
    }
    const OpenPage page;
    if (!page.open()) {
        state.SkipWithError("plcsim web did not open");
        return;
    }
    bench::time_round_trips(state);
}

// The work is done in other processes, so wall-clock time is what counts.
BENCHMARK(BM_KivSyncReadReq)->Name(ROUND_TRIP)->UseRealTime();
BENCHMARK(BM_KivSyncReadReqBesideAStalledTrace)->Name(ROUND_TRIP_STALLED_TRACE)->UseRealTime();
BENCHMARK(BM_KivSyncReadReqBesideTraceJson)->Name(ROUND_TRIP_READ_TRACE)->UseRealTime();
BENCHMARK(BM_KivSyncReadReqBesideAnOpenPage)->Name(ROUND_TRIP_OPEN_PAGE)->UseRealTime();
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
    void print_ratio(bench::Targets &targets) {
        const double trip = median_of(ROUND_TRIP);
        const double pong = median_of(PING_PONG);
        if (trip <= 0 || pong <= 0) {
            return;
        }
        char line[200];
        targets.hold("the round trip beside the ping-pong", trip / pong, ROUND_TRIP_TARGET);
        std::snprintf(line, sizeof line,
                      "\n%s round trip %.0f ns, %s %.0f ns: ratio %.2f (target at most %.2f)\n",
                      ROUND_TRIP, trip, PING_PONG, pong, trip / pong,
                      targets.of(ROUND_TRIP_TARGET));
        GetOutputStream() << line << std::flush;
        if (const double open = median_of(ROUND_TRIP_OPEN_PAGE); open > 0) {
            targets.hold("the round trip beside the open page", open / trip, OPEN_PAGE_TARGET);
            std::snprintf(line, sizeof line,
                          "%s %.0f ns: %.2f times the round trip without it (target at most "
                          "%.2f)\n",
                          ROUND_TRIP_OPEN_PAGE, open, open / trip, targets.of(OPEN_PAGE_TARGET));
            GetOutputStream() << line << std::flush;
            if (const double traced = median_of(ROUND_TRIP_READ_TRACE); traced > 0) {
                std::snprintf(line, sizeof line, "%s %.0f ns: the open page %.2f times that\n",
                              ROUND_TRIP_READ_TRACE, traced, open / traced);
                GetOutputStream() << line << std::flush;
            }
        }
    }

private:
    double median_of(const std::string &name) {
        const auto reported = medianNs_.find(name);
        return reported != medianNs_.end() ? reported->second
                                           : bench::median(nsPerIteration_[name]);
    }

    std::map<std::string, std::vector<double>> nsPerIteration_;
    std::map<std::string, double> medianNs_;
};

}  // namespace

int main(int argc, char **argv) {
    if (bench::help_asked(argc, argv)) {
        std::fputs(
            "usage: roundtrip_bench [--check] [--target R] [Google Benchmark's options]\n"
            "  times a KivSyncReadReq round trip through the stand-in and the router\n"
            "  beside a ping-pong of the same frame sizes over a socketpair, and the\n"
            "  round trip beside plcsim web with its page open; its targets are\n"
            "  stated for one CPU:\n"
            "    taskset -c 0 build/bin/roundtrip_bench --benchmark_repetitions=16 \\\n"
            "        --benchmark_enable_random_interleaving=true --benchmark_min_time=0.3\n"
            "  --check     exit 1 when a figure misses its target\n"
            "  --target R  hold every figure to R in place of its own target\n"
            "  Google Benchmark's own options (--benchmark_filter=REGEX, ...): see\n"
            "  --benchmark_list_tests=true\n",
            stdout);
        return 0;
    }
    auto targets = bench::Targets::take("roundtrip_bench", argc, argv);
    if (!targets) {
        return 2;
    }
    targets->stated_for_one_cpu(
        "taskset -c 0 build/bin/roundtrip_bench --benchmark_repetitions=16 "
        "--benchmark_enable_random_interleaving=true --benchmark_min_time=0.3");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio(*targets);
    KivPortClose();
    bench::round_trip_router().stop();
    benchmark::Shutdown();
    std::fflush(stdout);
    return targets->finish();
}
