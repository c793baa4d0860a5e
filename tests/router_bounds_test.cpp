// The router under clients that push: whatever they send and however
// little they read, its memory stays within its bound per client, it
// serves everyone else meanwhile, and lets them go at once; a delay lifted
// lets go the answers it held; a held answer's trace line tells how long it
// was really held.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/core/held_answers.h"
#include "plcsim/core/router.h"
#include "tests/case_names.h"
#include "tests/raw_client.h"
#include "tests/router_process.h"
#include "wire/frame.h"
#include "wire/messages.h"

namespace testing_support {
namespace {

constexpr std::uint32_t BIG_VALUE = 65472;  // MAIN.sBig, the largest value a request moves
constexpr std::size_t CLIENTS = 50;
constexpr std::size_t KIB = 1024;

// The bound the docs give each client: its answers and held answers up to
// ANSWER_BOUND and the one answer that crosses it, with its bookkeeping;
// its input, one frame and one read.
constexpr std::size_t PER_CLIENT = plcsim::ANSWER_BOUND + wire::MAX_FRAME +
                                   plcsim::HeldAnswers::BOOKKEEPING + wire::MAX_FRAME + 16 * KIB;
// What the router's allocator and its own clients may add besides.
constexpr std::size_t ANY_ROUTER = std::size_t{8} * KIB * KIB;
// A router built with AddressSanitizer keeps freed memory aside and pads
// every allocation: its memory says nothing of the router's own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MEMORY_MEANS_SOMETHING = false;
#else
constexpr bool MEMORY_MEANS_SOMETHING = true;
#endif

// A field of /proc/PID/status, in bytes.
std::size_t memory_of(pid_t pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::stoull(line.substr(field.size() + 1)) * KIB;
        }
    }
    return 0;
}

// The router's peak memory once it has done all it will for its clients:
// when it has not grown for a while.
std::size_t settled_peak(pid_t pid) {
    std::size_t peak = memory_of(pid, "VmHWM");
    for (auto waited = milliseconds(0); waited < LONG_WAIT; waited += milliseconds(200)) {
        std::this_thread::sleep_for(milliseconds(200));
        const std::size_t now = memory_of(pid, "VmHWM");
        if (now == peak) {
            break;
        }
        peak = now;
    }
    return peak;
}

Bytes name_of(const std::string &name) {
    Bytes bytes(name.begin(), name.end());
    bytes.push_back(0);
    return bytes;
}

Bytes request_numbered(std::uint32_t seq, std::uint32_t group, std::uint32_t offset,
                       std::uint32_t readLength) {
    const Bytes one = request(group, offset, readLength, {});
    return frame(wire::Kind::REQUEST, seq, Bytes(one.begin() + wire::HEADER_SIZE, one.end()));
}

// A client with its port open and a handle of a symbol.
class Client {
public:
    Client(const std::string &socket, const std::string &symbol, bool readsTrace) : raw_(socket) {
        if (readsTrace) {
            raw_.send(frame(wire::Kind::TRACE, 1, Bytes(4, 0)));
            EXPECT_EQ(raw_.status(), 0);
        }
        raw_.send(frame(wire::Kind::OPEN_PORT, 1));
        answer();
        raw_.send(request(0xF003, 0, 4, name_of(symbol)));
        const Bytes handle = answer();
        if (handle.size() == 8) {
            std::memcpy(&handle_, handle.data() + 4, 4);
        }
        EXPECT_NE(handle_, 0U);
    }
    // The next answer's payload, past the trace's lines.
    Bytes answer() {
        for (auto f = raw_.next_frame(); f; f = raw_.next_frame()) {
            if (f->header.kind != wire::Kind::TRACE_LINE) {
                return f->payload;
            }
        }
        ADD_FAILURE() << "no answer";
        return {};
    }
    std::uint32_t handle() const { return handle_; }
    int fd() const { return raw_.fd(); }
    RawClient &raw() { return raw_; }

private:
    RawClient raw_;
    std::uint32_t handle_ = 0;
};

using Clients = std::vector<std::unique_ptr<Client>>;

// Pipelined reads by handle, one read's worth (16 KiB).
// Reads by handle of readLength bytes, or, in bulk, of the table's first
// two values (MAIN.PLCVar and MAIN.sBig, near a whole answer) a frame.
Bytes burst_of_reads(std::uint32_t handle, std::uint32_t readLength, bool bulk = false) {
    Bytes bulkBody;
    wire::Writer w(bulkBody);
    wire::encode_values_of_entries(w, 0, 2);
    Bytes burst;
    for (std::uint32_t seq = 0; burst.size() + 32 <= 16 * KIB; ++seq) {
        const Bytes one = bulk ? frame(wire::Kind::READ_VALUES, seq, bulkBody)
                               : request_numbered(seq, 0xF005, handle, readLength);
        burst.insert(burst.end(), one.begin(), one.end());
    }
    return burst;
}

// Sends each client its burst, again and again, until the router takes
// nothing more from any of them (or far more than it should have taken).
void push_until_refused(const Clients &clients, std::uint32_t readLength, bool bulk) {
    std::vector<Bytes> bursts;
    for (const auto &c : clients) {
        bursts.push_back(burst_of_reads(c->handle(), readLength, bulk));
    }
    std::size_t sent = 0;
    while (sent < FAR_BEYOND) {
        bool took = false;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            ssize_t n = 0;
            while ((n = ::send(clients[i]->fd(), bursts[i].data(), bursts[i].size(),
                               MSG_NOSIGNAL | MSG_DONTWAIT)) > 0) {
                sent += static_cast<std::size_t>(n);
                took = true;
            }
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        }
        if (!took) {
            std::vector<pollfd> fds;
            for (const auto &c : clients) {
                fds.push_back({c->fd(), POLLOUT, 0});
            }
            if (poll(fds.data(), fds.size(), 500) == 0) {
                return;  // the router reads none of them
            }
        }
    }
}

struct Abuse {
    const char *name;
    std::vector<std::string> delay;  // the delay set first, if any
    const char *symbol;
    std::uint32_t readLength;
    bool readsTrace;    // each client also reads the trace, or rather never does
    bool untilRefused;  // pushes until the router stops taking; else one 16 KiB burst
    bool bulk = false;  // the reads are READ_VALUES of the table's first values
};

class AbusiveClients : public ::testing::TestWithParam<Abuse> {
protected:
    void SetUp() override {
        std::ofstream(symbols_.path() + "/big.symbols")
            << "MAIN.PLCVar : UDINT;\nMAIN.sBig : STRING(65471);\n";
        router_ = std::make_unique<RouterProcess>(
            std::vector<std::string>{"--symbols", symbols_.path() + "/big.symbols"});
        ASSERT_TRUE(router_->ready());
    }

    TempDir symbols_;
    std::unique_ptr<RouterProcess> router_;
};

TEST_P(AbusiveClients, CostTheRouterNoMoreThanTheirBoundAndHoldUpNobody) {
    const Abuse &abuse = GetParam();
    const std::string &socket = router_->socket();
    if (!abuse.delay.empty()) {
        std::vector<std::string> args{"delay"};
        args.insert(args.end(), abuse.delay.begin(), abuse.delay.end());
        ASSERT_TRUE(plcsim(socket, args).exited(0));
    }
    const std::size_t before = memory_of(router_->pid(), "VmRSS");
    ASSERT_GT(before, 0U);
    Clients clients;
    for (std::size_t i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::make_unique<Client>(socket, abuse.symbol, abuse.readsTrace));
    }
    if (abuse.untilRefused) {
        push_until_refused(clients, abuse.readLength, abuse.bulk);
    } else {
        for (const auto &c : clients) {
            c->raw().send(burst_of_reads(c->handle(), abuse.readLength, abuse.bulk));
        }
    }
    EXPECT_EQ(plcsim(socket, {"get", "MAIN.PLCVar"}).out, "0\n")
        << "the router serves everyone else meanwhile";

    const std::size_t grown = settled_peak(router_->pid()) - before;
    EXPECT_TRUE(!MEMORY_MEANS_SOMETHING || grown <= CLIENTS * PER_CLIENT + ANY_ROUTER)
        << grown / KIB << " KiB: " << grown / CLIENTS / KIB << " KiB a client";

    clients.clear();
    EXPECT_TRUE(eventually([&] {
        // (followed by the delay of the abuse, pending still)
        return plcsim(socket, {"status"}).out.starts_with("ports: 0\nhandles: 0\n");
    })) << "they are let go, their answers with them";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AbusiveClients,
    ::testing::Values(
        Abuse{"AmplifyingReads", {}, "MAIN.sBig", BIG_VALUE, false, false},
        Abuse{"AmplifyingBulkReads", {}, "MAIN.sBig", BIG_VALUE, false, false, true},
        Abuse{"NeverReadingSmallAnswers", {}, "MAIN.PLCVar", 4, false, true},
        Abuse{"PipelinedHeldAnswers", {"0xF005", "86400000", "all"}, "MAIN.PLCVar", 4, false, true},
        Abuse{"AmplifyingHeldReads",
              {"0xF005", "86400000", "all"},
              "MAIN.sBig",
              BIG_VALUE,
              false,
              false},
        Abuse{"TraceReadersThatNeverRead", {}, "MAIN.sBig", BIG_VALUE, true, false}),
    CaseName{});

// A client whose answers fill its bound while its requests still wait in
// the kernel is readable all the time: watched for reading, it would wake
// the router at once on every wait, at full speed, while it waits for that
// client to read. Unwatched, the router sleeps: it uses no processor time
// however long the client waits, on an idle machine or a busy one.
TEST(ClientAtItsBound, IsNotWatchedForReadingSoTheRouterSleepsWhileItWaits) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    Clients clients;
    clients.push_back(std::make_unique<Client>(router.socket(), "MAIN.PLCVar", false));
    push_until_refused(clients, 4, false);
    ASSERT_FALSE(HasFatalFailure());
    const long long before = cpu_ticks(router.pid());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(milliseconds(1000));
    const long long used = cpu_ticks(router.pid()) - before;
    // A tick or two for the odd stray wake; a loop that does not sleep
    // takes most of the second, or at least a share of it on a busy machine.
    EXPECT_LE(used, sysconf(_SC_CLK_TCK) / 10)
        << used << " ticks of processor time in one second of waiting";
    EXPECT_EQ(plcsim(router.socket(), {"get", "MAIN.PLCVar"}).out, "0\n")
        << "the router serves everyone else meanwhile";
}

// The trace's next line holding text, empty when none came in time.
std::string trace_line_with(RawClient &reader, const std::string &text) {
    for (auto f = reader.next_frame(); f && f->header.kind == wire::Kind::TRACE_LINE;
         f = reader.next_frame()) {
        std::string line(f->payload.begin(), f->payload.end());
        if (line.find(text) != std::string::npos) {
            return line;
        }
    }
    return {};
}

// plcsim delay GROUP 0, or a delay of no requests: plcsim delay GROUP MS 0.
struct Lifting {
    const char *name;
    std::vector<std::string> args;
};

class DelayLifted : public ::testing::TestWithParam<Lifting> {};

TEST_P(DelayLifted, LetsGoTheAnswersItHeldAtOnceInOrderAndTheClientIsAnsweredAgain) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    ASSERT_TRUE(plcsim(router.socket(), {"delay", "0xF005", "86400000", "all"}).exited(0));
    Client c(router.socket(), "MAIN.PLCVar", false);
    // Far more than the client's bound holds: the rest wait undecoded.
    constexpr std::uint32_t SENT = 1000;
    Bytes burst;
    for (std::uint32_t seq = 1; seq <= SENT; ++seq) {
        const Bytes one = request_numbered(seq, 0xF005, c.handle(), 4);
        burst.insert(burst.end(), one.begin(), one.end());
    }
    c.raw().send(burst);
    EXPECT_FALSE(c.raw().next_frame(milliseconds(300))) << "all held";

    ASSERT_TRUE(plcsim(router.socket(), GetParam().args).exited(0));
    for (std::uint32_t seq = 1; seq <= SENT; ++seq) {
        const auto f = c.raw().next_frame();
        ASSERT_TRUE(f) << "no answer " << seq;
        ASSERT_EQ(f->header.sequence, seq);
    }
    c.raw().send(request_numbered(SENT + 1, 0xF005, c.handle(), 4));
    EXPECT_EQ(c.raw().status(), 0) << "the next request is answered as before";
}

INSTANTIATE_TEST_SUITE_P(Commands, DelayLifted,
                         ::testing::Values(Lifting{"NoDelay", {"delay", "0xF005", "0"}},
                                           Lifting{"ACountOfNone",
                                                   {"delay", "0xF005", "3000", "0"}}),
                         CaseName{});

TEST(HeldAnswerDropped, IsTracedWithTheTimeItWasReallyHeld) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    RawClient reader(router.socket());
    reader.send(frame(wire::Kind::TRACE, 1, Bytes(4, 0)));
    ASSERT_EQ(reader.status(), 0);
    ASSERT_TRUE(plcsim(router.socket(), {"delay", "0xF005", "3000"}).exited(0));
    {
        Client c(router.socket(), "MAIN.PLCVar", false);
        c.raw().send(request(0xF005, c.handle(), 4, {}));
        std::this_thread::sleep_for(milliseconds(200));
    }
    const std::string line = trace_line_with(reader, "never sent");
    ASSERT_NE(line, "");
    const auto at = line.find(", held ");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_LT(std::stoi(line.substr(at + 7)), 3000) << line;
}

}  // namespace
}  // namespace testing_support
