// plcsim web beside its floors, every figure in one run:
//   - an API call on a kept-alive connection, with a browser's headers:
//     the whole table at 10, 1000 and 100 000 symbols, and a page's poll of
//     what changed, each beside a hello server on the same HTTP library
//     sending the same bytes (at most 3x);
//   - a value set by another client, until a page's poll shows it (at most
//     100 ms);
//   - the round trip of another client through the library, beside 16
//     pages open on 1000 symbols, against alone (at most 1.1x);
//   - plcsim get, from its start to its end, beside a C client of the
//     library reading the same value (at most 2x);
//   - one page's CPU on 1000 symbols (plcsim web's) beside
//     the floor's polled the same way (at most 2x);
//   - plcsim web's memory under one page, from its first minute to its
//     last (flat within 10 %).
//   web_bench [--quick] [--free] [--minutes M] [--check] [--target R]
// Every process of the run shares one CPU, the one the bench starts on,
// unless --free: a call of some 20 us then costs what its work costs, not
// where the scheduler happened to put the server and its client (waking a
// thread on another CPU of this VM costs some 25 us each way, and which
// server of two is put beside the client changes from run to run).
// --quick makes every figure from a few samples and skips the minutes of
// memory (a smoke run); --check and --target as bench/targets.h says.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "bench/bench_support.h"
#include "bench/targets.h"
#include "kivdll/kivdll.h"
#include "wire/groups.h"

namespace {

using namespace std::chrono_literals;

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// CPU time used so far by the threads a process has now, in ms, to the
// nanosecond the scheduler counts (its first field of schedstat).
double cpu_ms(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double ns = 0;
    for (const auto &task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream stat(task.path() / "schedstat");
        double onCpu = 0;
        stat >> onCpu;
        ns += onCpu;
    }
    return ns / 1e6;
}

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

int connect_port(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    const timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// A kept-alive connection that asks as a browser does.
class Page {
public:
    Page(std::uint16_t port, std::string token) : port_(port), token_(std::move(token)) {}
    ~Page() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Page(const Page &) = delete;
    Page &operator=(const Page &) = delete;

    // The answer's body, empty when there was none.
    std::string get(const std::string &path) {
        if (fd_ < 0) {
            fd_ = connect_port(port_);
        }
        const std::string request =
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
            "\r\nAuthorization: Bearer " + token_ +
            "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0\r\n"
            "Accept: */*\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n"
            "Accept-Language: en-US,en;q=0.9\r\nSec-Fetch-Site: same-origin\r\n"
            "Sec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\nCache-Control: no-store\r\n\r\n";
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            return {};
        }
        std::string got;
        char chunk[65536];
        std::size_t headEnd = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                close(fd_);
                fd_ = -1;
                return {};
            }
            got.append(chunk, static_cast<std::size_t>(n));
            if (headEnd == std::string::npos &&
                (headEnd = got.find("\r\n\r\n")) != std::string::npos) {
                const std::size_t at = got.find("Content-Length: ");
                length = at < headEnd ? std::stoul(got.substr(at + 16)) : 0;
            }
            if (headEnd != std::string::npos && got.size() >= headEnd + 4 + length) {
                return got.substr(headEnd + 4, length);
            }
        }
    }

private:
    std::uint16_t port_;
    std::string token_;
    int fd_ = -1;
};

using Web = bench::BenchWeb;

// The floor: a hello server on the same HTTP library, in a process of its
// own, answering every request on a kept-alive connection with the bytes
// given for its path (the one given last for any other).
class FloorServer {
public:
    explicit FloorServer(const std::vector<std::pair<std::string, std::string>> &bodies) {
        namespace net = boost::asio;
        namespace http = boost::beast::http;
        const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (bind(listening, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(listening, 64) != 0 ||
            getsockname(listening, reinterpret_cast<sockaddr *>(&addr), &size) != 0) {
            close(listening);
            return;
        }
        port_ = ntohs(addr.sin_port);
        pid_ = fork();
        if (pid_ != 0) {
            close(listening);
            return;
        }
        net::io_context io;
        net::ip::tcp::acceptor acceptor(io, net::ip::tcp::v4(), listening);
        for (;;) {
            net::ip::tcp::socket s = acceptor.accept();
            s.set_option(net::ip::tcp::no_delay(true));
            std::thread([s = std::move(s), &bodies]() mutable {
                boost::beast::flat_buffer buffer;
                for (;;) {
                    http::request<http::empty_body> request;
                    boost::system::error_code error;
                    http::read(s, buffer, request, error);
                    if (error) {
                        return;
                    }
                    std::string body = bodies.back().second;
                    for (const auto &[path, bytes] : bodies) {
                        if (request.target() == path) {
                            body = bytes;
                        }
                    }
                    http::response<http::string_body> response{http::status::ok, 11};
                    response.set(http::field::content_type, "application/json");
                    response.body() = body;
                    response.prepare_payload();
                    http::write(s, response, error);
                    if (error) {
                        return;
                    }
                }
            }).detach();
        }
    }
    ~FloorServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    FloorServer(const FloorServer &) = delete;
    FloorServer &operator=(const FloorServer &) = delete;

    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

std::string symbol_file(std::size_t symbols) {
    std::string path =
        "/tmp/web_bench_" + std::to_string(getpid()) + "_" + std::to_string(symbols) + ".symbols";
    std::ofstream out(path);
    out << "MAIN.PLCVar : UDINT;\n";
    for (std::size_t i = 1; i < symbols; ++i) {
        out << "P.l" << i / 1000 << ".u" << i / 10 % 100 << ".n" << i % 10 << " : DINT := " << i
            << ";\n";
    }
    return path;
}

struct Figure {
    std::string what;
    double measured;
    double floor;   // 0: held to the target itself
    double target;  // the most measured / floor may be, or measured
    const char *unit;
};

bench::Targets *targets = nullptr;

void report(const Figure &f) {
    const double held = f.floor > 0 ? f.measured / f.floor : f.measured;
    const bool within = targets->hold(f.what, held, f.target);
    if (f.floor > 0) {
        std::printf("%-58s %9.3f %s  floor %9.3f %s  %6.2fx  (at most %.2fx)  %s\n", f.what.c_str(),
                    f.measured, f.unit, f.floor, f.unit, held, targets->of(f.target),
                    within ? "within" : "OVER");
    } else {
        std::printf("%-58s %9.3f %s  (at most %.0f %s)  %s\n", f.what.c_str(), f.measured, f.unit,
                    targets->of(f.target), f.unit, within ? "within" : "OVER");
    }
    std::fflush(stdout);
}

// The median times of a GET of path by page and of the same by floorPage,
// over n calls each, one of each in turn, so that both meet the machine
// as it is at the moment.
std::pair<double, double> call_ms(Page &page, Page &floorPage, const std::string &path, int n) {
    std::vector<double> times;
    std::vector<double> floorTimes;
    page.get(path);  // a connection made, the first answer out of the way
    floorPage.get(path);
    for (int i = 0; i < n; ++i) {
        double begin = now_ms();
        page.get(path);
        times.push_back(now_ms() - begin);
        begin = now_ms();
        floorPage.get(path);
        floorTimes.push_back(now_ms() - begin);
    }
    return {median(times), median(floorTimes)};
}

std::string values_path(const std::string &table) {
    const auto field = [&table](const std::string &name) {
        const auto at = table.find("\"" + name + "\":");
        return at == std::string::npos
                   ? std::string("0")
                   : table.substr(at + name.size() + 3,
                                  table.find_first_of(",}", at) - at - name.size() - 3);
    };
    return "/api/values?generation=" + field("generation") + "&version=" + field("version");
}

void api_calls(bool quick) {
    for (const std::size_t symbols : {std::size_t{10}, std::size_t{1000}, std::size_t{100000}}) {
        bench::BenchRouter router({"--symbols", symbol_file(symbols)});
        Web web(router.socket());
        if (!router.ready() || !web.ready()) {
            std::printf("no router or no plcsim web for %zu symbols\n", symbols);
            continue;
        }
        Page page(web.port(), web.token());
        const std::string table = page.get("/api/symbols");
        const std::string poll = values_path(table);
        const std::string polled = page.get(poll);
        const int n = quick ? 5 : (symbols > 10000 ? 30 : 300);
        FloorServer floor({{"/api/symbols", table}, {poll, polled}});
        Page floorPage(floor.port(), "");
        const auto [tableMs, tableFloor] = call_ms(page, floorPage, "/api/symbols", n);
        const auto [pollMs, pollFloor] = call_ms(page, floorPage, poll, n);
        report({"the table, " + std::to_string(symbols) + " symbols (" +
                    std::to_string(table.size() / 1024) + " KiB)",
                tableMs, tableFloor, 3.0, "ms"});
        report({"a page's poll of what changed, " + std::to_string(symbols) + " symbols", pollMs,
                pollFloor, 3.0, "ms"});
    }
}

void set_until_shown(bool quick) {
    bench::BenchRouter router({"--symbols", symbol_file(1000)});
    Web web(router.socket());
    if (!router.ready() || !web.ready()) {
        return;
    }
    Page page(web.port(), web.token());
    std::vector<double> times;
    for (int i = 0; i < (quick ? 3 : 20); ++i) {
        const std::string poll = values_path(page.get("/api/symbols?count=0"));
        rusage usage{};
        bench::wait_for(bench::spawn({PLCSIM_PROGRAM, "set", "P.l0.u99.n9", std::to_string(i),
                                      "--socket", router.socket()}),
                        usage);
        const double set = now_ms();
        while (page.get(poll).find("\"changed\":[]") != std::string::npos &&
               now_ms() - set < 5000) {
        }
        times.push_back(now_ms() - set);
    }
    report({"a set by another client until a poll shows it, 1000 symbols", median(times), 0, 100,
            "ms"});
}

// Reads of MAIN.PLCVar through the library: the median of rounds' mean
// round trips, in µs.
double round_trip_us(int reads) {
    KivAddr addr{};
    std::uint32_t handle = 0;
    char name[] = "MAIN.PLCVar";
    KivGetLocalAddress(&addr);
    addr.port = KIV_PLC_RUNTIME_PORT;
    KivSyncReadWriteReq(&addr, KIV_GROUP_HANDLE_BY_NAME, 0, sizeof handle, &handle, sizeof name,
                        name);
    std::uint32_t value = 0;
    const double begin = now_ms();
    for (int i = 0; i < reads; ++i) {
        KivSyncReadReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, handle, sizeof value, &value);
    }
    const double us = (now_ms() - begin) * 1000.0 / reads;
    KivSyncWriteReq(&addr, KIV_GROUP_RELEASE_HANDLE, 0, sizeof handle, &handle);
    return us;
}

// A page open as a browser has it: what changed four times a second, the
// status once, and the trace read all the while.
class OpenPage {
public:
    OpenPage(const Web &web) : web_(web) {
        poller_ = std::thread([this] {
            Page page(web_.port(), web_.token());
            const std::string poll = values_path(page.get("/api/symbols"));
            for (int tick = 0; !stop_; ++tick) {
                page.get(poll);
                if (tick % 4 == 0) {
                    page.get("/api/status");
                }
                std::this_thread::sleep_for(250ms);
            }
        });
        trace_ = std::thread([this] {
            fd_ = connect_port(web_.port());
            const std::string request =
                "GET /api/trace HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web_.port()) +
                "\r\nAuthorization: Bearer " + web_.token() + "\r\n\r\n";
            send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
            char chunk[16384];
            while (!stop_ && recv(fd_, chunk, sizeof chunk, 0) != 0) {
            }
        });
    }
    ~OpenPage() {
        stop_ = true;
        poller_.join();
        shutdown(fd_, SHUT_RDWR);
        trace_.join();
        close(fd_);
    }
    OpenPage(const OpenPage &) = delete;
    OpenPage &operator=(const OpenPage &) = delete;

private:
    const Web &web_;
    std::atomic<bool> stop_{false};
    std::atomic<int> fd_{-1};
    std::thread poller_;
    std::thread trace_;
};

void beside_pages(bool quick) {
    bench::BenchRouter router({"--symbols", symbol_file(1000)});
    Web web(router.socket());
    if (!router.ready() || !web.ready()) {
        return;
    }
    setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
    if (KivPortOpen() == 0) {
        return;
    }
    const int reads = quick ? 200 : 5000;
    std::vector<double> alone;
    std::vector<double> crowded;
    for (int round = 0; round < (quick ? 1 : 5); ++round) {
        alone.push_back(round_trip_us(reads));
        std::vector<std::unique_ptr<OpenPage>> pages;
        pages.reserve(16);
        for (int i = 0; i < 16; ++i) {
            pages.push_back(std::make_unique<OpenPage>(web));
        }
        std::this_thread::sleep_for(500ms);
        crowded.push_back(round_trip_us(reads));
    }
    KivPortClose();
    report({"a round trip beside 16 pages on 1000 symbols, against alone", median(crowded),
            median(alone), 1.1, "us"});
}

void process_time(bool quick) {
    bench::BenchRouter router({});
    if (!router.ready()) {
        return;
    }
    setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
    std::vector<double> get;
    std::vector<double> c;
    for (int i = 0; i < (quick ? 3 : 50); ++i) {
        rusage usage{};
        double begin = now_ms();
        bench::wait_for(
            bench::spawn({PLCSIM_PROGRAM, "get", "MAIN.PLCVar", "--socket", router.socket()}),
            usage);
        get.push_back(now_ms() - begin);
        begin = now_ms();
        bench::wait_for(bench::spawn({C_CLIENT_PROGRAM, "watch-once"}), usage);
        c.push_back(now_ms() - begin);
    }
    report(
        {"plcsim get, start to end, against a C client's read", median(get), median(c), 2.0, "ms"});
}

// One page on 1000 symbols for seconds: what plcsim web spends on it,
// beside the floor polled the same way with the same bytes at the same
// time.
void page_cpu(bool quick) {
    const auto seconds = quick ? 2s : 20s;
    bench::BenchRouter router({"--symbols", symbol_file(1000)});
    Web web(router.socket());
    if (!router.ready() || !web.ready()) {
        return;
    }
    Page probe(web.port(), web.token());
    const std::string table = probe.get("/api/symbols");
    const std::string poll = values_path(table);
    const std::string polled = probe.get(poll);
    const std::string status = probe.get("/api/status");
    FloorServer floor({{"/api/symbols", table}, {"/api/status", status}, {poll, polled}});
    const double webBefore = cpu_ms(web.pid());
    const double floorBefore = cpu_ms(floor.pid());
    double webSpent = 0;
    double floorSpent = 0;
    {
        const OpenPage page(web);
        Page floorPage(floor.port(), "");
        const auto end = std::chrono::steady_clock::now() + seconds;
        for (int tick = 0; std::chrono::steady_clock::now() < end; ++tick) {
            floorPage.get(poll);
            if (tick % 4 == 0) {
                floorPage.get("/api/status");
            }
            std::this_thread::sleep_for(250ms);
        }
        // While the floor's thread for the page lives: a thread's time
        // leaves the process's threads with it.
        webSpent = cpu_ms(web.pid()) - webBefore;
        floorSpent = cpu_ms(floor.pid()) - floorBefore;
    }
    const double perSecond = 1.0 / static_cast<double>(seconds.count());
    report({"one page's CPU on 1000 symbols, ms a second", webSpent * perSecond,
            floorSpent * perSecond, 2.0, "ms"});
}

void memory(int minutes) {
    bench::BenchRouter router({"--symbols", symbol_file(1000)});
    Web web(router.socket());
    if (!router.ready() || !web.ready()) {
        return;
    }
    const OpenPage page(web);
    std::this_thread::sleep_for(10s);  // settled
    const long first = resident_kib(web.pid());
    std::this_thread::sleep_for(std::chrono::minutes(minutes));
    const long last = resident_kib(web.pid());
    report({"plcsim web's memory under a page, after " + std::to_string(minutes) +
                " minutes against after 10 s",
            static_cast<double>(last), static_cast<double>(first), 1.1, "KiB"});
}

constexpr const char *USAGE =
    "usage: web_bench [--quick] [--free] [--minutes M] [--check] [--target R]\n";

int run(int argc, char **argv) {
    if (bench::help_asked(argc, argv)) {
        std::fputs(USAGE, stdout);
        std::fputs(
            "  plcsim web beside its floors, every figure in one run, on the one CPU\n"
            "  it starts on unless --free; --quick for a short run, --minutes M for\n"
            "  the memory's watch\n"
            "  --check     exit 1 when a figure misses its target\n"
            "  --target R  hold every figure to R in place of its own target\n",
            stdout);
        return 0;
    }
    auto taken = bench::Targets::take("web_bench", argc, argv);
    if (!taken) {
        return 2;
    }
    targets = &*taken;
    bool quick = false;
    bool free = false;
    int minutes = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--free") {
            free = true;
        } else if (arg == "--minutes" && i + 1 < argc) {
            minutes = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        } else {
            std::fputs(USAGE, stderr);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    if (!free) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) {
            std::perror("web_bench: sched_setaffinity");
            return 1;
        }
    }
    std::printf("every process on %s\n", free ? "any CPU" : "one CPU");
    api_calls(quick);
    set_until_shown(quick);
    beside_pages(quick);
    process_time(quick);
    page_cpu(quick);
    if (!quick && minutes > 0) {
        memory(minutes);
    }
    return targets->finish();
}

}  // namespace

// A figure that cannot be made (a router or a page that does not come)
// ends the run with its reason, not an uncaught exception.
int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "web_bench: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "web_bench: ended by an unknown exception\n");
    }
    return 1;
}
