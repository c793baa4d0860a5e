// What each value costs the router, every figure beside its floor in one run:
//   - 10,000 values moving every 100 ms, no client: the router's CPU beside
//     a loop stepping the same 4-byte values the same way (at most 3x);
//   - 100,000 symbols: from serve's start until its first read is
//     answered, beside a program that reads the same file and listens
//     (at most 10x);
//   - 1,000,000 flat symbols: served at all, and how long until the first
//     read is answered;
//   - plcsim symbols on 1,000,000 members, from its start to its end,
//     beside moving the same bytes: the router's answers through a socket
//     into a process that writes the same listing to the same file (at
//     most 3x).
//   value_cost_bench [--quick] [--free] [--check] [--target R]
// Every process of the run shares the one CPU the bench starts on, unless
// --free, as web_bench runs. --quick makes every figure from a few samples
// (a smoke run); --check and --target as bench/targets.h says.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/moving_table.h"
#include "bench/targets.h"
#include "wire/frame.h"
#include "wire/messages.h"

namespace {

using namespace std::chrono_literals;

bench::Targets *targets = nullptr;

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A figure beside its floor: the ratio held to target, 0 when it is only shown.
void report(const std::string &figure, double value, double floor, double target,
            const char *unit) {
    const double ratio = floor > 0 ? value / floor : 0;
    std::printf("%s\n  %.2f %s beside %.2f %s: %.2fx", figure.c_str(), value, unit, floor, unit,
                ratio);
    if (target > 0) {
        const bool within = targets->hold(figure, ratio, target);
        std::printf(", target at most %.2fx: %s", targets->of(target), within ? "within" : "OVER");
    }
    std::printf("\n");
    std::fflush(stdout);
}

// A file of the bench's own, gone when it ends.
class TempFile {
public:
    explicit TempFile(const std::string &what)
        : path_("/tmp/value_cost_bench_" + std::to_string(getpid()) + "_" + what) {}
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// ----- moving values -----

void moving_values(bool quick) {
    const TempFile table("moving.symbols");
    bench::write_moving_table(table.path());
    bench::BenchRouter router({"--symbols", table.path(), "--cycle-ms", "0"});
    if (!router.ready()) {
        std::printf("no router for %zu moving values\n", bench::MOVING_VALUES);
        return;
    }
    const pid_t floor = fork();
    if (floor == 0) {
        bench::step_moving_values();
    }
    std::this_thread::sleep_for(1s);  // both settled on their steps
    const double routerBefore = bench::cpu_ms(router.pid());
    const double floorBefore = bench::cpu_ms(floor);
    const auto window = quick ? 1s : 10s;
    std::this_thread::sleep_for(window);
    const double routerSpent = bench::cpu_ms(router.pid()) - routerBefore;
    const double floorSpent = bench::cpu_ms(floor) - floorBefore;
    kill(floor, SIGKILL);
    waitpid(floor, nullptr, 0);
    const double seconds = std::chrono::duration<double>(window).count();
    report("10,000 values moving every 100 ms, no client: the router's CPU, ms a second",
           routerSpent / seconds, floorSpent / seconds, 3, "ms/s");
}

// ----- start-up on a large table -----

// Flat symbols of the usual kinds, each with a start value.
void write_flat_table(const std::string &path, std::size_t symbols) {
    std::ofstream out(path);
    constexpr const char *TYPES[] = {"DINT := ", "REAL := ", "INT := ", "UDINT := "};
    for (std::size_t i = 0; i < symbols; ++i) {
        out << "GVL.nValue" << i << " : " << TYPES[i % std::size(TYPES)] << i % 1000 << ";\n";
    }
}

// One READ_VALUES of the table's first entry: the read a client makes
// first once the router is up.
std::vector<std::uint8_t> first_read() {
    std::vector<std::uint8_t> frame;
    const std::size_t start = wire::begin_frame(frame, wire::Kind::READ_VALUES, 1);
    wire::Writer w(frame);
    wire::encode_values_of_entries(w, 0, 1);
    wire::finish_frame(frame, start);
    return frame;
}

// Reads one whole frame; false when the stream ends first.
bool read_frame(int fd, std::vector<std::uint8_t> &frame) {
    frame.resize(wire::HEADER_SIZE);
    if (recv(fd, frame.data(), frame.size(), MSG_WAITALL) !=
        static_cast<ssize_t>(wire::HEADER_SIZE)) {
        return false;
    }
    const wire::SplitFrame split = wire::split_frame(frame);
    if (split.state == wire::FrameState::BAD) {
        return false;
    }
    frame.resize(split.size);
    const std::size_t rest = split.size - wire::HEADER_SIZE;
    return rest == 0 || recv(fd, frame.data() + wire::HEADER_SIZE, rest, MSG_WAITALL) ==
                            static_cast<ssize_t>(rest);
}

// From the program's start until its answer to the first read is in, in
// ms; 0 when it never answered. The program serves at socket in folder.
double until_first_answer(const std::vector<std::string> &argv, const std::string &socket) {
    const std::vector<std::uint8_t> request = first_read();
    const double start = now_ms();
    const pid_t pid = bench::spawn(argv);
    double took = 0;
    bool ended = false;  // by itself: it refused what it was given
    for (int fd = -1; pid > 0 && !ended && now_ms() - start < 60000;) {
        fd = bench::connect_to(socket);
        if (fd < 0) {
            int status = 0;
            ended = waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(20us);  // not listening yet
            continue;
        }
        std::vector<std::uint8_t> answer;
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size()) &&
            read_frame(fd, answer)) {
            took = now_ms() - start;
        }
        close(fd);
        break;
    }
    if (pid > 0 && !ended) {
        kill(pid, SIGTERM);
        rusage ignored{};
        bench::wait_for(pid, ignored);
    }
    // Ended before it could take its socket away, the floor leaves it.
    std::filesystem::remove(socket);
    return took;
}

struct StartUp {
    double serve = 0;  // ms, the median of the runs; 0: it was never served
    double floor = 0;
};

StartUp start_up(const std::string &table, int runs) {
    // A folder the router trusts: this user's alone.
    const std::string folder = "/tmp/value_cost_bench_" + std::to_string(getpid()) + "_sock";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const std::string socket = folder + "/sock";
    const std::vector<std::string> serve{PLCSIM_PROGRAM, "serve", "--socket",   socket,
                                         "--symbols",    table,   "--cycle-ms", "0"};
    const std::vector<std::string> floor{READ_AND_LISTEN_PROGRAM, socket, table};
    std::vector<double> serveMs;
    std::vector<double> floorMs;
    for (int i = 0; i < runs; ++i) {
        // Which goes first alternates: neither always follows the other.
        for (int k = 0; k < 2; ++k) {
            const bool served = (i + k) % 2 == 0;
            const double ms = until_first_answer(served ? serve : floor, socket);
            if (ms == 0) {
                std::filesystem::remove_all(folder);
                return {};
            }
            (served ? serveMs : floorMs).push_back(ms);
        }
    }
    std::filesystem::remove_all(folder);
    return {bench::median(serveMs), bench::median(floorMs)};
}

void large_tables(bool quick) {
    {
        const TempFile table("100k.symbols");
        write_flat_table(table.path(), 100000);
        const StartUp s = start_up(table.path(), quick ? 2 : 15);
        if (s.serve == 0) {
            targets->hold("100,000 symbols not served", 1, 0);
            std::printf("100,000 symbols: NOT served\n");
        } else {
            report(
                "100,000 symbols: serve's start until its first read is answered, beside reading "
                "the file and listening",
                s.serve, s.floor, 10, "ms");
        }
    }
    const TempFile table("1m.symbols");
    write_flat_table(table.path(), 1000000);
    const StartUp s = start_up(table.path(), quick ? 1 : 3);
    targets->hold("1,000,000 flat symbols not served", s.serve == 0 ? 1 : 0, 0);
    if (s.serve == 0) {
        std::printf("1,000,000 flat symbols: NOT served\n");
    } else {
        report("1,000,000 flat symbols: served, the start until the first read is answered",
               s.serve, s.floor, 0, "ms");
    }
}

// ----- plcsim symbols on a million members -----

// 100,000 structures of nine members: a listing of 1,000,000 entries.
void write_members_table(const std::string &path) {
    std::ofstream out(path);
    out << "TYPE ST_Cell :\nSTRUCT\n";
    constexpr const char *MEMBERS[] = {"bOn : BOOL",    "nCount : DINT", "fLevel : REAL",
                                       "nState : INT",  "fSet : REAL",   "wFlags : WORD",
                                       "bFault : BOOL", "nTime : UDINT", "fTemp : LREAL"};
    for (const char *m : MEMBERS) {
        out << "    " << m << ";\n";
    }
    out << "END_STRUCT\nEND_TYPE\n";
    for (std::size_t i = 0; i < 100000; ++i) {
        out << "GVL.stCell" << i << " : ST_Cell;\n";
    }
}

// Every answer to the listing's requests, as the router sends them.
std::vector<std::uint8_t> listing_answers(const std::string &socket) {
    std::vector<std::uint8_t> all;
    const int fd = bench::connect_to(socket);
    std::uint32_t first = 0;
    for (std::uint32_t total = 1; fd >= 0 && first < total;) {
        std::vector<std::uint8_t> frame;
        const std::size_t start = wire::begin_frame(frame, wire::Kind::SYMBOL_LIST, first + 1);
        wire::Writer w(frame);
        wire::encode_symbol_list_from(w, first);
        wire::finish_frame(frame, start);
        std::vector<std::uint8_t> answer;
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0 || !read_frame(fd, answer)) {
            break;
        }
        const auto list =
            wire::decode_symbol_list(std::span(answer).subspan(wire::HEADER_SIZE + 4));
        if (!list || list->entries.empty()) {
            break;
        }
        total = list->total;
        first += static_cast<std::uint32_t>(list->entries.size());
        all.insert(all.end(), answer.begin(), answer.end());
    }
    if (fd >= 0) {
        close(fd);
    }
    return all;
}

// The floor: the answers' bytes through a socket into a process of its
// own, which then writes the listing into out; ms from its start to its end.
double move_the_bytes(const std::vector<std::uint8_t> &answers, const std::string &listing,
                      const std::string &out) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return 0;
    }
    const double start = now_ms();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        std::vector<std::uint8_t> got(answers.size());
        std::size_t have = 0;
        for (ssize_t n = 1; n > 0; have += static_cast<std::size_t>(n)) {
            n = read(pair[1], got.data() + have, std::min<std::size_t>(got.size() - have, 65536));
            if (n <= 0) {
                break;
            }
        }
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool whole = have == answers.size() && write(fd, listing.data(), listing.size()) ==
                                                         static_cast<ssize_t>(listing.size());
        _exit(whole ? 0 : 1);
    }
    close(pair[1]);
    for (std::size_t sent = 0; sent < answers.size();) {
        const ssize_t n = write(pair[0], answers.data() + sent,
                                std::min<std::size_t>(answers.size() - sent, 65536));
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    close(pair[0]);
    rusage ignored{};
    const int status = bench::wait_for(pid, ignored);
    return status == 0 ? now_ms() - start : 0;
}

double list_symbols(const std::string &socket, const std::string &out) {
    const double start = now_ms();
    const pid_t pid = bench::spawn({PLCSIM_PROGRAM, "symbols", "--socket", socket}, out);
    rusage ignored{};
    const int status = pid > 0 ? bench::wait_for(pid, ignored) : -1;
    return status == 0 ? now_ms() - start : 0;
}

void listing(bool quick) {
    const TempFile table("members.symbols");
    write_members_table(table.path());
    bench::BenchRouter router({"--symbols", table.path(), "--cycle-ms", "0"});
    if (!router.ready()) {
        std::printf("no router for 1,000,000 members\n");
        return;
    }
    const TempFile out("listing.txt");
    list_symbols(router.socket(), out.path());  // warm, and the listing the floor writes
    std::ifstream in(out.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::uint8_t> answers = listing_answers(router.socket());
    std::vector<double> measured;
    std::vector<double> floor;
    for (int i = 0; i < (quick ? 1 : 9); ++i) {
        measured.push_back(list_symbols(router.socket(), out.path()));
        floor.push_back(move_the_bytes(answers, text, out.path()));
    }
    report("plcsim symbols on 1,000,000 members, start to end, beside moving the same " +
               std::to_string(answers.size() / 1000) + " kB of answers and " +
               std::to_string(text.size() / 1000) + " kB of listing",
           bench::median(measured), bench::median(floor), 3, "ms");
}

constexpr const char *USAGE = "usage: value_cost_bench [--quick] [--free] [--check] [--target R]\n";

}  // namespace

int main(int argc, char **argv) {
    if (bench::help_asked(argc, argv)) {
        std::fputs(USAGE, stdout);
        std::fputs(
            "  what each value costs the router beside its floors, every figure in one\n"
            "  run, on the one CPU it starts on unless --free: 10,000 moving values,\n"
            "  the start on 100,000 and 1,000,000 symbols, plcsim symbols on\n"
            "  1,000,000 members; --quick for a short run\n"
            "  --check     exit 1 when a figure misses its target\n"
            "  --target R  hold every figure to R in place of its own target\n",
            stdout);
        return 0;
    }
    auto taken = bench::Targets::take("value_cost_bench", argc, argv);
    if (!taken) {
        return 2;
    }
    targets = &*taken;
    bool quick = false;
    bool free = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--free") {
            free = true;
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
            std::perror("value_cost_bench: sched_setaffinity");
            return 1;
        }
    }
    std::printf("every process on %s\n", free ? "any CPU" : "one CPU");
    moving_values(quick);
    large_tables(quick);
    listing(quick);
    return targets->finish();
}
