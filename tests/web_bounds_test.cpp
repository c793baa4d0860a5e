// What keeps plcsim web answering its owner while others press on it: a
// thousand connections of another user, or of a hostile page's, that drip
// header lines, idle, repeat refused requests, pour header lines or send
// heads too large, with the owner's requests answered beside them and the
// process's memory within its bound; connections gone before they were
// taken; trace streams that free their place when their reader goes, cost
// nothing while idle and stay open while quiet; a router that does not
// answer, however many calls wait for it; faults without end.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/background_command.h"
#include "tests/child_process.h"
#include "tests/router_process.h"
#include "tests/web_process.h"

namespace testing_support {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Another user of the machine, for the attacks that come from one.
constexpr uid_t NOBODY = 65534;
// What plcsim web's memory stays within, at its peak, whatever comes
// before the token (docs/web.md).
constexpr long MEMORY_BOUND_KIB = 32L * 1024;
// The connections plcsim web holds at most at once (docs/web.md).
constexpr std::size_t CONNECTION_CAP = 256;
// How long a call of the API waits for the router at most (docs/web.md).
constexpr auto ANSWER_TIMEOUT = 5s;

[[maybe_unused]] long status_kib(pid_t pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// The CPU time a process has used, user and system.
std::chrono::milliseconds cpu_time(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {  // utime, stime
            ticks += std::stoll(field);
        }
    }
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// Whether plcsim web has closed its end of fd, waited for at most
// within.
bool closed_by_server(int fd, std::chrono::milliseconds within = 0ms) {
    pollfd ended{fd, POLLRDHUP, 0};
    return poll(&ended, 1, static_cast<int>(within.count())) == 1 &&
           (ended.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Asks for the page's icon on fd and reads the answer whole: the
// connection was let in, and now, kept alive, waits for its next request.
bool icon_answered(int fd, const std::string &host) {
    const std::string request = "GET /favicon.svg HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return false;
    }
    std::string got;
    char chunk[4096];
    for (;;) {
        const std::size_t headEnd = got.find("\r\n\r\n");
        const std::size_t length = got.find("Content-Length: ");
        if (headEnd != std::string::npos && length < headEnd &&
            got.size() >= headEnd + 4 + std::stoul(got.substr(length + 16))) {
            return got.starts_with("HTTP/1.1 200 ");
        }
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
}

// Becomes another user; false where this process may not.
bool become_another_user() {
    return setgroups(0, nullptr) == 0 && setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
           setresuid(NOBODY, NOBODY, NOBODY) == 0;
}

enum class Attack { HEADER_DRIP, IDLE, KEPT_ALIVE_REFUSALS, HEADER_FLOOD, OVERSIZED_HEADS };

// A process of its own that keeps `connections` connections to
// plcsim web doing what attack says, making each anew whenever the
// server closed it, until it is killed.
class Siege {
public:
    Siege(std::uint16_t port, Attack attack, int connections, bool otherUser)
        : port_(port), attack_(attack), connections_(connections) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            if (otherUser && !become_another_user()) {
                _exit(3);
            }
            run(ready[1]);
        }
        close(ready[1]);
        char byte = 0;
        started_ = read(ready[0], &byte, 1) == 1;  // once every connection was made
        close(ready[0]);
    }
    ~Siege() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Siege(const Siege &) = delete;
    Siege &operator=(const Siege &) = delete;

    bool started() const { return started_; }

private:
    [[noreturn]] void run(int readyFd) {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
        const std::string refused = "GET /api/status HTTP/1.1\r\n" + host + "\r\n";
        const std::string oversized =
            "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'x') + "\r\n\r\n";
        std::string flood;
        while (flood.size() < std::size_t{64} * 1024) {
            flood += "X-Flood: " + std::string(90, 'y') + "\r\n";
        }
        std::vector<int> fds(static_cast<std::size_t>(connections_), -1);
        std::vector<bool> begun(fds.size(), false);
        char sink[65536];
        for (bool told = false;; told = true) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                int &fd = fds[i];
                // Whatever came is read; a close is made good with a new one.
                if (fd >= 0) {
                    const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN)) {
                        close(fd);
                        fd = -1;
                    }
                }
                if (fd < 0) {
                    fd = connect_loopback(port_);
                    begun[i] = false;
                    if (fd < 0) {
                        continue;
                    }
                    fcntl(fd, F_SETFL, O_NONBLOCK);
                }
                const std::string *out = nullptr;
                const std::string drip = begun[i] ? "X-Drip: 1\r\n" : "GET / HTTP/1.1\r\n" + host;
                switch (attack_) {
                case Attack::HEADER_DRIP:
                    out = &drip;
                    break;
                case Attack::IDLE:
                    break;
                case Attack::KEPT_ALIVE_REFUSALS:
                    out = &refused;
                    break;
                case Attack::HEADER_FLOOD:
                    out = begun[i] ? &flood : &drip;
                    break;
                case Attack::OVERSIZED_HEADS:
                    out = &oversized;
                    break;
                }
                begun[i] = true;
                if (out != nullptr && send(fd, out->data(), out->size(), MSG_NOSIGNAL) < 0 &&
                    errno != EAGAIN) {
                    close(fd);
                    fd = -1;
                }
            }
            if (!told) {
                [[maybe_unused]] const ssize_t n = write(readyFd, "r", 1);
            }
            std::this_thread::sleep_for(attack_ == Attack::HEADER_FLOOD ? 10ms : 1s);
        }
    }

    std::uint16_t port_;
    Attack attack_;
    int connections_;
    pid_t pid_ = -1;
    bool started_ = false;
};

struct SiegeCase {
    const char *name;
    Attack attack;
    int connections;
    bool otherUser;
};

void PrintTo(const SiegeCase &c, std::ostream *out) { *out << c.name; }

class WebSiege : public ::testing::TestWithParam<SiegeCase> {
protected:
    RouterProcess router_;
    WebProcess web_{router_.socket()};
};

TEST_P(WebSiege, TheOwnerIsAnsweredAndMemoryStaysBounded) {
    const SiegeCase &c = GetParam();
    if (c.otherUser && geteuid() != 0) {
        GTEST_SKIP() << "only root can be another user here";
    }
    ASSERT_TRUE(router_.ready());
    ASSERT_TRUE(web_.ready()) << web_.process().err();
    const Siege siege(web_.port(), c.attack, c.connections, c.otherUser);
    ASSERT_TRUE(siege.started());
    // The owner, with the token, on connections of its own as a browser
    // and a script make them, again and again while the siege goes on.
    for (int round = 0; round < 5; ++round) {
        const auto owner = web_.client();
        const auto status = owner->Get("/api/status");
        ASSERT_TRUE(status) << "round " << round << ": the owner was not answered";
        EXPECT_EQ(status->status, 200) << status->body;
        const auto page = owner->Get("/");
        ASSERT_TRUE(page) << "round " << round;
        EXPECT_EQ(page->status, 200);
        std::this_thread::sleep_for(200ms);
    }
#ifndef UNDER_SANITIZER  // which keeps freed memory aside, and counts its own
    const long peak = status_kib(web_.process().pid(), "VmHWM");
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, MEMORY_BOUND_KIB) << "KiB at the peak";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebSiege,
    ::testing::Values(SiegeCase{"HeaderDrip", Attack::HEADER_DRIP, 1000, false},
                      SiegeCase{"Idle", Attack::IDLE, 1000, false},
                      SiegeCase{"KeptAliveRefusals", Attack::KEPT_ALIVE_REFUSALS, 1000, false},
                      SiegeCase{"HeaderFlood", Attack::HEADER_FLOOD, 300, false},
                      SiegeCase{"OversizedHeads", Attack::OVERSIZED_HEADS, 300, false},
                      SiegeCase{"HeaderDripOfAnotherUser", Attack::HEADER_DRIP, 1000, true},
                      SiegeCase{"KeptAliveRefusalsOfAnotherUser", Attack::KEPT_ALIVE_REFUSALS, 1000,
                                true},
                      SiegeCase{"HeaderFloodOfAnotherUser", Attack::HEADER_FLOOD, 300, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A router and plcsim web beside it, and a client of the owner's.
class WebBounds : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(router_.ready());
        ASSERT_TRUE(web_.ready()) << web_.process().err();
    }
    std::string trace_request() const {
        return "GET /api/trace HTTP/1.1\r\nHost: " + web_.host() + "\r\nAuthorization: Bearer " +
               web_.token() + "\r\n\r\n";
    }
    // A trace stream's connection, once its answer's status line came.
    int open_stream(std::string &statusLine) const {
        const int fd = connect_loopback(web_.port());
        const std::string request = trace_request();
        if (fd < 0 || send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            return fd;
        }
        char head[256] = {};
        const ssize_t n = recv(fd, head, sizeof head - 1, 0);
        const std::string got = n > 0 ? std::string(head, static_cast<std::size_t>(n)) : "";
        statusLine = got.substr(0, got.find("\r\n"));
        return fd;
    }

    RouterProcess router_;
    WebProcess web_{router_.socket()};
};

TEST_F(WebBounds, AnotherUsersConnectionIsClosedUnanswered) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can be another user here";
    }
    const std::string request = "GET / HTTP/1.1\r\nHost: " + web_.host() + "\r\n\r\n";
    const pid_t child = fork();
    if (child == 0) {
        if (!become_another_user()) {
            _exit(3);
        }
        const int fd = connect_loopback(web_.port());
        if (fd < 0) {
            _exit(4);
        }
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char byte = 0;
        const ssize_t n = recv(fd, &byte, 1, 0);
        _exit(n <= 0 ? 0 : 1);  // 0: closed without a byte of answer
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(eventually([&] {
        return web_.process().err().find("refused a connection of another user (uid 65534)") !=
               std::string::npos;
    })) << web_.process().err();
    const auto own = web_.client()->Get("/");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200) << "its own user's are served";
}

// plcsim web stopped (SIGSTOP) while one lives: the kernel alone takes
// connections meanwhile, and they wait to be accepted.
class Stopped {
public:
    explicit Stopped(pid_t pid) : pid_(pid) {
        stopped_ = kill(pid_, SIGSTOP) == 0 && eventually([&] { return state() == 'T'; });
    }
    ~Stopped() { kill(pid_, SIGCONT); }
    Stopped(const Stopped &) = delete;
    Stopped &operator=(const Stopped &) = delete;
    bool stopped() const { return stopped_; }

private:
    char state() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t end = all.rfind(')');
        return end != std::string::npos && end + 2 < all.size() ? all[end + 2] : '?';
    }

    pid_t pid_;
    bool stopped_ = false;
};

// The value of a symbol as the table shows it now.
std::string value_of(HttpClient &client, const std::string &name) {
    const auto table = client.Get("/api/symbols");
    if (!table || table->status != 200) {
        return "(no table)";
    }
    const Json answer = Json::parse(table->body);
    for (const Json &row : answer["symbols"]) {
        if (row["name"] == name) {
            return row["value"];
        }
    }
    return "(no such symbol)";
}

enum class Gone { RESET, CLOSED };

struct GoneCase {
    const char *name;
    Gone how;
};

void PrintTo(const GoneCase &c, std::ostream *out) { *out << c.name; }

class WebGonePeer : public WebBounds, public ::testing::WithParamInterface<GoneCase> {};

// A connection whose other end is gone before plcsim web takes it
// (reset, or closed by its process) names no user any more, and nobody is
// there to read an answer: it is closed unread, whatever it carried, told
// as an unknown user's, and never takes the place of one of the owner's,
// however many the owner holds.
TEST_P(WebGonePeer, IsClosedUnreadAndTakesNoOnesPlace) {
    const GoneCase &c = GetParam();
    const std::string symbol = "MAIN.PLCVar";
    const std::string before = value_of(*web_.client(), symbol);
    ASSERT_TRUE(before != "1234" && !before.starts_with("(")) << before;
    const std::string change = "PUT /api/symbols/" + symbol + " HTTP/1.1\r\nHost: " + web_.host() +
                               "\r\nAuthorization: Bearer " + web_.token() +
                               "\r\nContent-Type: application/json\r\nContent-Length: 17\r\n\r\n"
                               "{\"value\": \"1234\"}";
    constexpr std::size_t GONE = 8;
    const std::string page = "GET /favicon.svg HTTP/1.1\r\nHost: " + web_.host() + "\r\n\r\n";
    std::vector<int> owners;
    int last = -1;
    {
        const Stopped web(web_.process().pid());
        ASSERT_TRUE(web.stopped());
        // Every place but one the owner's, then the ones gone, each with a
        // change that carries the token, then the owner's last, which is
        // taken after them and answered.
        for (std::size_t i = 0; i + 1 < CONNECTION_CAP; ++i) {
            owners.push_back(connect_loopback(web_.port()));
            ASSERT_GE(owners.back(), 0) << i;
        }
        for (std::size_t i = 0; i < GONE; ++i) {
            const int fd = connect_loopback(web_.port());
            ASSERT_GE(fd, 0);
            ASSERT_EQ(send(fd, change.data(), change.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(change.size()));
            if (c.how == Gone::RESET) {
                const linger reset{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            }
            close(fd);
        }
        last = connect_loopback(web_.port());
        ASSERT_EQ(send(last, page.data(), page.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(page.size()));
    }
    const auto answered = [&](int fd) {
        char head[16] = {};
        return recv(fd, head, sizeof head - 1, 0) > 0 &&
               std::string(head).starts_with("HTTP/1.1 200");
    };
    ASSERT_TRUE(answered(last));
    close(last);
    // Every one of the owner's is still there, and answered.
    for (const int fd : owners) {
        send(fd, page.data(), page.size(), MSG_NOSIGNAL);
    }
    std::size_t stillThere = 0;
    for (const int fd : owners) {
        stillThere += answered(fd) ? 1 : 0;
        close(fd);
    }
    EXPECT_EQ(stillThere, owners.size()) << "of the owner's connections, answered";
    EXPECT_TRUE(eventually([&] {
        return web_.process().err().find("refused a connection of an unknown user") !=
               std::string::npos;
    })) << web_.process().err();
    EXPECT_EQ(web_.process().err().find("uid 0"), std::string::npos) << web_.process().err();
    EXPECT_EQ(value_of(*web_.client(), symbol), before) << "a change that nobody sent any more";
}

INSTANTIATE_TEST_SUITE_P(Cases, WebGonePeer,
                         ::testing::Values(GoneCase{"Reset", Gone::RESET},
                                           GoneCase{"Closed", Gone::CLOSED}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(WebBounds, TraceStreamsTakeTheirPlacesAndFreeThemAtOnceWhenTheirReaderGoes) {
    std::vector<int> streams;
    for (std::size_t i = 0; i < 32; ++i) {
        std::string statusLine;
        streams.push_back(open_stream(statusLine));
        ASSERT_EQ(statusLine, "HTTP/1.1 200 OK") << "stream " << i;
    }
    std::string refused;
    const int oneMore = open_stream(refused);
    EXPECT_EQ(refused, "HTTP/1.1 503 Service Unavailable");
    close(oneMore);
    // Every place taken by streams, the API still answers.
    const auto status = web_.client()->Get("/api/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);

    for (const int fd : streams) {
        close(fd);
    }
    // Their readers gone, their places are free as soon as plcsim web
    // sees the connections close: well within a second.
    std::vector<int> again;
    EXPECT_TRUE(eventually(
        [&] {
            std::string statusLine;
            const int fd = open_stream(statusLine);
            if (statusLine != "HTTP/1.1 200 OK") {
                close(fd);
                return false;
            }
            again.push_back(fd);
            return again.size() == 32;
        },
        1500ms))
        << again.size() << " of 32 places free again";
    for (const int fd : again) {
        close(fd);
    }
}

// All 256 places taken: the owner's trace stream and a status call that
// waits for a stopped router, both opened first, and 254 connections kept
// alive after a page file each. A newcomer takes the place of the one that
// has shown nothing for the longest, the first of the 254; the owner's
// requests, which carried the token, keep theirs, and the call is answered.
TEST_F(WebBounds, AtTheCapTheOneWaitingLongestMakesRoomAndTheOwnersRequestsKeepTheirs) {
    std::string statusLine;
    const int stream = open_stream(statusLine);
    ASSERT_EQ(statusLine, "HTTP/1.1 200 OK");
    ASSERT_EQ(kill(router_.pid(), SIGSTOP), 0);
    const struct Continued {
        pid_t pid;
        ~Continued() { kill(pid, SIGCONT); }
    } continued{router_.pid()};
    const int waiting = connect_loopback(web_.port());
    const std::string status = "GET /api/status HTTP/1.1\r\nHost: " + web_.host() +
                               "\r\nAuthorization: Bearer " + web_.token() + "\r\n\r\n";
    ASSERT_EQ(send(waiting, status.data(), status.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(status.size()));
    std::vector<int> idle;
    for (int i = 0; i < 254; ++i) {
        idle.push_back(connect_loopback(web_.port()));
        ASSERT_TRUE(icon_answered(idle.back(), web_.host())) << "connection " << i;
    }
    const auto closed_ones = [&idle](std::size_t from) {
        std::vector<std::size_t> closed;
        for (std::size_t i = from; i < idle.size(); ++i) {
            if (closed_by_server(idle[i])) {
                closed.push_back(i);
            }
        }
        return closed;
    };
    ASSERT_EQ(closed_ones(0), std::vector<std::size_t>{}) << "every place is taken";
    ASSERT_FALSE(closed_by_server(stream));
    ASSERT_FALSE(closed_by_server(waiting));

    const int newcomer = connect_loopback(web_.port());
    EXPECT_TRUE(icon_answered(newcomer, web_.host())) << "the newcomer is let in";
    EXPECT_TRUE(closed_by_server(idle.front(), LONG_WAIT))
        << "the connection waiting longest made room";
    EXPECT_EQ(closed_ones(1), std::vector<std::size_t>{}) << "the others keep their places";
    EXPECT_FALSE(closed_by_server(stream)) << "the owner's trace stream keeps its place";
    EXPECT_FALSE(closed_by_server(waiting)) << "the owner's call keeps its place";
    kill(router_.pid(), SIGCONT);
    char head[16] = {};
    EXPECT_GT(recv(waiting, head, sizeof head - 1, 0), 0);
    EXPECT_TRUE(std::string(head).starts_with("HTTP/1.1 ")) << "the call is answered: " << head;
    for (const int fd : idle) {
        close(fd);
    }
    close(newcomer);
    close(waiting);
    close(stream);
}

TEST_F(WebBounds, AnIdleTraceStreamCostsTheServerNextToNoTime) {
    std::string statusLine;
    const int stream = open_stream(statusLine);
    ASSERT_EQ(statusLine, "HTTP/1.1 200 OK");
    const pid_t web = web_.process().pid();
    const auto before = cpu_time(web);
    std::this_thread::sleep_for(2s);
    const auto used = cpu_time(web) - before;
    // A stream that looked for lines without a pause would take the two
    // seconds whole; one that looks twenty times a second takes a few ms.
    EXPECT_LT(used, 300ms) << "CPU time used in 2 s of an idle stream";
    close(stream);
}

// A stream with nothing to say, as on a fresh plcsim web (or for a page
// that comes back with nothing new), stays open past every deadline,
// saying now and then that it is still there.
TEST_F(WebBounds, ATraceStreamWithNothingToSayStaysOpen) {
    const int stream = connect_loopback(web_.port());
    const std::string request = trace_request();
    ASSERT_EQ(send(stream, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // Three comments after the head: well past a write's deadline (5 s).
    std::string got;
    std::size_t comments = 0;
    while (comments < 3) {
        char bytes[4096];
        const ssize_t n = recv(stream, bytes, sizeof bytes, 0);
        ASSERT_GT(n, 0) << "the stream ended after " << comments << " comments: " << got;
        got.append(bytes, static_cast<std::size_t>(n));
        const std::size_t headEnd = got.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            continue;
        }
        ASSERT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
        const std::string events = dechunked(got.substr(headEnd + 4));
        comments = 0;
        for (std::size_t at = 0; at < events.size();) {
            comments += events[at] == ':' ? 1 : 0;
            at = std::min(events.find("\n\n", at), events.size()) + 2;
        }
    }
    close(stream);
}

// However often it answered before, and answers again once it runs.
TEST_F(WebBounds, ARouterThatDoesNotAnswerIsNoRouterToReach) {
    const auto client = web_.client();
    const auto before = client->Get("/api/status");
    ASSERT_TRUE(before);
    ASSERT_EQ(before->status, 200) << before->body;
    ASSERT_EQ(kill(router_.pid(), SIGSTOP), 0);
    const auto r = client->Get("/api/status");
    kill(router_.pid(), SIGCONT);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << r->body;
    EXPECT_TRUE(Json::parse(r->body)["error"].get<std::string>().starts_with(
        "no answer from the router at " + router_.socket()))
        << r->body;
    const auto after = client->Get("/api/status");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200) << after->body;
}

// A router that ended and a new one at its socket: the first status after
// is the new router's.
TEST_F(WebBounds, TheStatusIsAskedOfTheRouterThatRunsNow) {
    const auto client = web_.client();
    for (int i = 0; i < 3; ++i) {
        const auto r = client->Get("/api/status");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
    }
    ASSERT_TRUE(exited_with(router_.stop(SIGTERM)));
    BackgroundCommand again(PLCSIM_PROGRAM, {"serve", "--socket", router_.socket()});
    ASSERT_TRUE(wait_for_socket(router_.socket(), LONG_WAIT, again.pid()));
    const auto r = client->Get("/api/status");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
}

TEST_F(WebBounds, ACallThatWaitsForAStoppedRouterHoldsUpNoOther) {
    const auto table = web_.client()->Get("/api/symbols");
    ASSERT_TRUE(table && table->status == 200);
    const std::string since =
        "/api/values?generation=" + Json::parse(table->body)["generation"].dump() + "&version=0";
    ASSERT_EQ(kill(router_.pid(), SIGSTOP), 0);
    const int waiting = connect_loopback(web_.port());
    const std::string status = "GET /api/status HTTP/1.1\r\nHost: " + web_.host() +
                               "\r\nAuthorization: Bearer " + web_.token() + "\r\n\r\n";
    ASSERT_EQ(send(waiting, status.data(), status.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(status.size()));
    // The page and the values plcsim web keeps are answered meanwhile.
    const auto client = web_.client();
    for (int i = 0; i < 5; ++i) {
        const auto page = client->Get("/");
        const auto values = client->Get(since);
        ASSERT_TRUE(page && values);
        EXPECT_EQ(page->status, 200);
        EXPECT_EQ(values->status, 200) << values->body;
    }
    pollfd answered{waiting, POLLIN, 0};
    EXPECT_EQ(poll(&answered, 1, 0), 0) << "the status still waits for the router";
    kill(router_.pid(), SIGCONT);
    char head[64] = {};
    const ssize_t n = recv(waiting, head, sizeof head - 1, 0);
    close(waiting);
    EXPECT_TRUE(n > 0 && std::string(head).starts_with("HTTP/1.1 200 "))
        << "once it runs, the router's answer comes: " << head;
}

// The threads of a process, as the kernel lists them.
std::size_t threads_of(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::size_t count = 0;
    for (const auto &task : std::filesystem::directory_iterator(tasks)) {
        count += task.is_directory() ? 1 : 0;
    }
    return count;
}

// Everything plcsim web does at once, a page's files, a trace stream and a
// call that waits for a stopped router, is done by its one thread: the
// call waits without holding it, so the page is served meanwhile, and the
// call is answered by its own time, that it got no answer. (Asio's event
// loop on Linux needs no thread of its own: epoll, timers and signals all
// run on the thread that runs it.)
TEST_F(WebBounds, OneThreadServesThePageAStreamAndACallBesideAStoppedRouter) {
    std::string statusLine;
    const int stream = open_stream(statusLine);
    ASSERT_EQ(statusLine, "HTTP/1.1 200 OK");
    const Stopped router(router_.pid());
    ASSERT_TRUE(router.stopped());
    const int waiting = connect_loopback(web_.port());
    const std::string status = "GET /api/status HTTP/1.1\r\nHost: " + web_.host() +
                               "\r\nAuthorization: Bearer " + web_.token() + "\r\n\r\n";
    ASSERT_EQ(send(waiting, status.data(), status.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(status.size()));

    const auto client = web_.client();
    for (const char *file : {"/", "/app.js", "/style.css"}) {
        const auto page = client->Get(file);
        ASSERT_TRUE(page) << file;
        EXPECT_EQ(page->status, 200) << file;
    }
    pollfd answered{waiting, POLLIN, 0};
    ASSERT_EQ(poll(&answered, 1, 0), 0) << "the status waits for the router";
    EXPECT_EQ(threads_of(web_.process().pid()), 1U)
        << "a page, a stream and a call that waits, all on one thread";

    std::string got;
    char bytes[4096];
    while (!got.ends_with("}")) {
        const ssize_t n = recv(waiting, bytes, sizeof bytes, 0);  // 10 s at most
        ASSERT_GT(n, 0) << "the status is answered by its own time: " << got;
        got.append(bytes, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 503 ")) << got;
    EXPECT_NE(got.find("no answer from the router at " + router_.socket()), std::string::npos)
        << got;
    const auto after = client->Get("/");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200) << "the page is served still";
    close(waiting);
    close(stream);
}

// However many calls wait for a router that does not answer, each is
// answered within its own time-out, counted from when it came: none waits
// for the time-outs of those before it to have passed.
TEST_F(WebBounds, CallsThatWaitForAStoppedRouterAreEachAnsweredWithinTheirOwnTime) {
    const std::string change = "PUT /api/symbols/MAIN.PLCVar HTTP/1.1\r\nHost: " + web_.host() +
                               "\r\nAuthorization: Bearer " + web_.token() +
                               "\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n"
                               "{\"value\": 12}";
    const Stopped router(router_.pid());
    ASSERT_TRUE(router.stopped());
    std::vector<int> calls;
    for (int i = 0; i < 12; ++i) {
        calls.push_back(connect_loopback(web_.port()));
        ASSERT_EQ(send(calls.back(), change.data(), change.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(change.size()));
    }
    const auto sent = std::chrono::steady_clock::now();
    // Each answer's time as it comes, whichever comes first.
    std::vector<std::string> got(calls.size());
    std::vector<std::chrono::steady_clock::time_point> came(
        calls.size(), std::chrono::steady_clock::time_point::max());
    std::vector<pollfd> waiting;
    waiting.reserve(calls.size());
    for (const int fd : calls) {
        waiting.push_back({fd, POLLIN, 0});
    }
    const auto safetyNet = sent + 60s;
    for (std::size_t open = calls.size();
         open > 0 && std::chrono::steady_clock::now() < safetyNet;) {
        ASSERT_GT(poll(waiting.data(), waiting.size(), 1000), -1);
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].fd < 0 || waiting[i].revents == 0) {
                continue;
            }
            char bytes[4096];
            const ssize_t n = recv(waiting[i].fd, bytes, sizeof bytes, 0);
            if (n > 0) {
                got[i].append(bytes, static_cast<std::size_t>(n));
            }
            if (n <= 0 || got[i].ends_with("}")) {
                came[i] = std::chrono::steady_clock::now();
                close(waiting[i].fd);
                waiting[i].fd = -1;  // left out of the next poll
                --open;
            }
        }
    }
    for (const std::string &answer : got) {
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
        EXPECT_NE(answer.find("no answer from the router at " + router_.socket()),
                  std::string::npos)
            << answer;
    }
    // Each within its own time-out (5 s) of being sent, with as much again
    // to spare for a busy machine: not after the time-outs of calls before
    // it, nor behind them.
    for (std::size_t i = 0; i < came.size(); ++i) {
        EXPECT_LT(came[i] - sent, 2 * ANSWER_TIMEOUT) << "call " << i;
    }
}

// Three connections at once, each on its own deadline (5 s): a head begun
// and never ended, and answers asked for and never taken, end their
// connections once it has passed; a connection that goes on asking well
// past it is never ended, since each request moves its deadline on.
TEST_F(WebBounds, OnlyAConnectionThatStopsMovingIsEndedByItsDeadline) {
    const int begun = connect_loopback(web_.port());
    const std::string half = "GET / HTTP/1.1\r\nHost: " + web_.host() + "\r\n";
    ASSERT_EQ(send(begun, half.data(), half.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(half.size()));
    // The page's script, asked for many times over in one go and not read:
    // far more than the sockets between hold, so a write waits.
    const int unread = connect_loopback(web_.port(), false, 4096);
    std::string asked;
    for (int i = 0; i < 400; ++i) {
        asked += "GET /app.js HTTP/1.1\r\nHost: " + web_.host() + "\r\n\r\n";
    }
    ASSERT_EQ(send(unread, asked.data(), asked.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(asked.size()));

    const int asking = connect_loopback(web_.port());
    const std::string request = "GET /favicon.svg HTTP/1.1\r\nHost: " + web_.host() + "\r\n\r\n";
    const auto until = std::chrono::steady_clock::now() + 8s;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        ASSERT_EQ(send(asking, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()))
            << "request " << i;
        char head[64] = {};
        ASSERT_GT(recv(asking, head, sizeof head - 1, 0), 0) << "request " << i << " answered";
        ASSERT_TRUE(std::string(head).starts_with("HTTP/1.1 200 ")) << head;
        char rest[4096];
        while (recv(asking, rest, sizeof rest, MSG_DONTWAIT) > 0) {
        }
        std::this_thread::sleep_for(400ms);
    }
    close(asking);

    char byte = 0;
    EXPECT_EQ(recv(begun, &byte, 1, 0), 0) << "the half head's connection closed, unanswered";
    close(begun);
    pollfd ended{unread, POLLRDHUP, 0};
    EXPECT_EQ(poll(&ended, 1, 20000), 1);
    EXPECT_NE(ended.revents & (POLLRDHUP | POLLHUP | POLLERR), 0)
        << "the connection whose answers were not taken closed";
    close(unread);
}

struct FaultKind {
    const char *name;
    const char *path;
    const char *rest;    // the body's fields besides the group
    const char *listed;  // the list of /api/status that shows them
};

void PrintTo(const FaultKind &c, std::ostream *out) { *out << c.name; }

class WebPendingFaults : public WebBounds, public ::testing::WithParamInterface<FaultKind> {};

TEST_P(WebPendingFaults, AreBoundedAndEveryOneIsListed) {
    const FaultKind &c = GetParam();
    const auto client = web_.client();
    for (int group = 1; group <= 1024; ++group) {
        const auto r =
            client->Post(c.path, "{\"group\": " + std::to_string(group) + ", " + c.rest + "}");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << group << ": " << r->body;
    }
    const auto oneMore = client->Post(c.path, std::string("{\"group\": 5000, ") + c.rest + "}");
    ASSERT_TRUE(oneMore);
    EXPECT_EQ(oneMore->status, 502);
    EXPECT_EQ(Json::parse(oneMore->body)["error"],
              "the router keeps no more: 1024 groups have one pending; lift one first (fail GROUP "
              "STATUS 0, delay GROUP 0)");
    const auto again = client->Post(c.path, std::string("{\"group\": 7, ") + c.rest + "}");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << "a group that has one pending may have it set anew";
    const Json listed = Json::parse(client->Get("/api/status")->body)[c.listed];
    ASSERT_EQ(listed.size(), 1024U);
    EXPECT_EQ(listed.front()["group"], 1);
    EXPECT_EQ(listed.back()["group"], 1024);
}

INSTANTIATE_TEST_SUITE_P(Cases, WebPendingFaults,
                         ::testing::Values(FaultKind{"Failures", "/api/fail",
                                                     R"("status": 1808, "count": 5)", "failures"},
                                           FaultKind{"Delays", "/api/delay",
                                                     R"("ms": 10, "count": 5)", "delays"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_support
