#include "plcsim/serve/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plcsim/core/held_answers.h"
#include "plcsim/core/router.h"
#include "plcsim/core/trace_hub.h"
#include "plcsim/serve/router_log.h"
#include "plcsim/serve/socket_claim.h"
#include "wire/frame.h"
#include "wire/socket_trust.h"

namespace plcsim {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes taken from a client at one read: far less than a whole frame may
// be, so a half frame costs the router no more than this until it is done.
constexpr std::size_t READ_CHUNK = std::size_t{16} * 1024;
// A client that leaves this many answers unread is not read from again
// until it catches up, so it cannot make the router hold its backlog.
constexpr std::size_t MAX_PENDING_OUTPUT = std::size_t{256} * 1024;
// Out of descriptors, the listener leaves the poll set (it would stay
// readable and spin the loop) until a client leaves, or for this long when
// the shortage is the system's rather than the router's.
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};

// The write end of the self-pipe that turns SIGTERM, SIGINT and SIGHUP (its
// terminal closed) into a readable descriptor for the poll loop; the
// handler does nothing else.
int signalPipeWrite = -1;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void on_stop_signal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!write(signalPipeWrite, &byte, 1);
    errno = saved;
}

struct Client {
    int fd = -1;
    ClientId id = 0;
    std::vector<std::uint8_t> output;
    bool closing = false;
    bool draining = false;  // read no more; closed once its answers are out
    const char *reason = "";
    std::int64_t pid = 0;
    bool spoke = false;   // has sent bytes: what it is is known
    bool logged = false;  // its coming is in the log, so its going will be
};

bool install_stop_signals(int pipeFds[2]) {
    if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        return false;
    }
    signalPipeWrite = pipeFds[1];
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Under nohup the hangup stays ignored, as it was asked to be.
    struct sigaction hangup {};
    const bool hangupIgnored =
        sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler == SIG_IGN;
    return sigaction(SIGTERM, &sa, nullptr) == 0 && sigaction(SIGINT, &sa, nullptr) == 0 &&
           (hangupIgnored || sigaction(SIGHUP, &sa, nullptr) == 0) &&
           sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

// Sends what the client has not been sent yet, as far as its socket takes it.
void write_to(Client &c) {
    while (!c.output.empty()) {
        const ssize_t n = send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                c.closing = true;
            }
            if (errno != EINTR) {
                return;
            }
            continue;
        }
        c.output.erase(c.output.begin(), c.output.begin() + n);
    }
}

// The process at the other end of a client's connection.
std::int64_t peer_pid(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 ? cred.pid : 0;
}

// plcsim's own commands are told from the library's clients by the kind of
// the first frame they send: the library opens with OPEN_PORT, a command
// with a kind of its own (GET_VALUE and the kinds after it). Bytes too few
// to hold a kind are taken for a library client's.
bool is_command(std::span<const std::uint8_t> firstBytes) {
    constexpr std::size_t KIND_END = 4;  // after the u16 magic, the u16 kind
    if (firstBytes.size() < KIND_END) {
        return false;
    }
    const auto kind = static_cast<std::uint16_t>(firstBytes[2] | (firstBytes[3] << 8U));
    return kind >= static_cast<std::uint16_t>(wire::Kind::GET_VALUE);
}

std::string connected_line(const Client &c) {
    return "client " + std::to_string(c.id) + " connected (pid " + std::to_string(c.pid) + ")";
}

class EventLoop {
public:
    EventLoop(int listenFd, int stopFd, std::chrono::milliseconds cycle, SymbolTable symbols,
              ClientLog clientLog)
        : listenFd_(listenFd),
          stopFd_(stopFd),
          cycle_(cycle),
          clientLog_(clientLog),
          nextCycle_(Clock::now() + cycle),
          router_(std::move(symbols)),
          trace_([this](ClientId id) { return output_of(id); }) {}
    ~EventLoop() {
        for (const Client &c : clients_) {
            close(c.fd);
        }
    }
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    void run();

private:
    int poll_timeout() const;
    bool accepting();
    void pause_accepting();
    void accept_clients();
    static bool admit(int fd);
    void read_from(Client &c);
    void drop_closed();
    void run_due_cycles();
    void take_news();
    void release_due_answers();
    void trace_held(HeldAnswer &answer, Clock::time_point now, bool dropped);
    std::vector<std::uint8_t> *output_of(ClientId id);

    int listenFd_;
    int stopFd_;
    std::chrono::milliseconds cycle_;
    ClientLog clientLog_;
    Clock::time_point nextCycle_;
    std::optional<Clock::time_point> acceptPausedUntil_;
    bool outOfDescriptors_ = false;
    Router router_;
    HeldAnswers held_;
    TraceHub trace_;
    std::vector<Client> clients_;
    std::vector<pollfd> polled_;
};

void EventLoop::run() {
    for (;;) {
        polled_.clear();
        polled_.push_back({stopFd_, POLLIN, 0});
        // A negative descriptor is left out by poll().
        polled_.push_back({accepting() ? listenFd_ : -1, POLLIN, 0});
        for (const Client &c : clients_) {
            short events = c.output.empty() ? 0 : POLLOUT;
            // Answers held back count as unread too: a client cannot make
            // the router hold more for it by asking while they wait.
            if (c.output.size() + held_.bytes_for(c.id) < MAX_PENDING_OUTPUT && !c.draining) {
                events |= POLLIN;
            }
            polled_.push_back({c.fd, events, 0});
        }
        const int ready = poll(polled_.data(), polled_.size(), poll_timeout());
        if (ready < 0 && errno != EINTR) {
            log_line(std::string("poll: ") + std::strerror(errno));
            return;
        }
        if (ready > 0 && (polled_[0].revents & POLLIN) != 0) {
            return;
        }
        run_due_cycles();
        release_due_answers();
        if (ready <= 0) {
            continue;
        }
        // Clients accepted now are polled from the next round on.
        const std::size_t known = clients_.size();
        for (std::size_t i = 0; i < known; ++i) {
            const short revents = polled_[i + 2].revents;
            Client &c = clients_[i];
            if ((revents & POLLOUT) != 0) {
                write_to(c);
                if (c.output.empty() && trace_.any_reader()) {
                    trace_.drained(c.id);
                }
            }
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !c.closing && !c.draining) {
                read_from(c);
            }
        }
        if ((polled_[1].revents & POLLIN) != 0) {
            accept_clients();
        }
        drop_closed();
    }
}

int EventLoop::poll_timeout() const {
    // The next cycle, held answer or retry of accepting, whichever comes first.
    std::optional<Clock::time_point> wake = held_.next_due();
    if (cycle_.count() > 0 && (!wake || nextCycle_ < *wake)) {
        wake = nextCycle_;
    }
    if (acceptPausedUntil_ && (!wake || *acceptPausedUntil_ < *wake)) {
        wake = acceptPausedUntil_;
    }
    if (!wake) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

bool EventLoop::accepting() {
    if (acceptPausedUntil_ && Clock::now() >= *acceptPausedUntil_) {
        acceptPausedUntil_.reset();
    }
    return !acceptPausedUntil_;
}

// One line for each shortage, however long it lasts and however many
// clients wait in it.
void EventLoop::pause_accepting() {
    if (!outOfDescriptors_) {
        log_line(std::string("out of descriptors (") + std::strerror(errno) +
                 "): new clients wait until one is free");
        outOfDescriptors_ = true;
    }
    acceptPausedUntil_ = Clock::now() + ACCEPT_RETRY;
}

std::vector<std::uint8_t> *EventLoop::output_of(ClientId id) {
    for (Client &c : clients_) {
        if (c.id == id) {
            return &c.output;
        }
    }
    return nullptr;
}

void EventLoop::take_news() {
    const auto now = Clock::now();
    for (HeldAnswer &answer : router_.take_held()) {
        held_.hold(std::move(answer), now);
    }
    for (const auto &[id, format] : router_.take_subscribed()) {
        if (!trace_.any_reader()) {
            // Readers are sent the trace on their next round through poll,
            // after the answers of this one have gone out.
            router_.trace_to(&trace_);
        }
        trace_.subscribe(id, format);
        log_line("client " + std::to_string(id) + " reads the trace");
        for (Client &c : clients_) {
            c.logged = c.logged || c.id == id;
        }
    }
}

void EventLoop::release_due_answers() {
    if (!held_.next_due()) {
        return;
    }
    const auto now = Clock::now();
    for (HeldAnswer &answer : held_.take_due(now)) {
        std::vector<std::uint8_t> *out = output_of(answer.client);
        if (out == nullptr) {
            continue;
        }
        out->insert(out->end(), answer.frame.begin(), answer.frame.end());
        trace_held(answer, now, false);
    }
    for (Client &c : clients_) {
        if (!c.output.empty()) {
            write_to(c);
        }
    }
}

// A held answer's trace line goes out when the answer does, or when its
// client has gone and it never will.
void EventLoop::trace_held(HeldAnswer &answer, Clock::time_point now, bool dropped) {
    if (!answer.event || !trace_.any_reader()) {
        return;
    }
    answer.event->held = answer.delay;
    answer.event->dropped = dropped;
    answer.event->took = now - answer.event->received;
    trace_.publish(*answer.event);
}

void EventLoop::run_due_cycles() {
    if (cycle_.count() <= 0) {
        return;
    }
    const auto now = Clock::now();
    while (nextCycle_ <= now) {
        router_.cycle();
        nextCycle_ += cycle_;
    }
}

void EventLoop::accept_clients() {
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pause_accepting();
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                outOfDescriptors_ = false;  // every waiting client is in
            }
            return;  // anything else: the client is gone already
        }
        if (!admit(fd)) {
            close(fd);
            continue;
        }
        Client c;
        c.fd = fd;
        c.id = router_.connect();
        c.pid = peer_pid(fd);
        trace_.connected(c.id, c.pid);
        // Without --verbose, a client is logged once its first frame shows
        // it is no command of plcsim's own.
        if (clientLog_ == ClientLog::EVERY_CLIENT) {
            log_line(connected_line(c));
            c.logged = true;
        }
        clients_.push_back(std::move(c));
    }
}

// Only clients of the router's own user are served, whatever the socket's
// mode lets through (a privileged process is not held back by it).
bool EventLoop::admit(int fd) {
    const std::string problem = wire::peer_problem(fd);
    if (!problem.empty()) {
        log_line("refused a client: " + problem);
    }
    return problem.empty();
}

void EventLoop::read_from(Client &c) {
    std::uint8_t chunk[READ_CHUNK];
    const ssize_t n = read(c.fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        c.closing = true;
        c.reason = "";
        return;
    }
    if (!c.spoke) {
        c.spoke = true;
        if (!c.logged && !is_command(std::span(chunk, static_cast<std::size_t>(n)))) {
            log_line(connected_line(c));
            c.logged = true;
        }
    }
    if (!router_.receive(c.id, std::span(chunk, static_cast<std::size_t>(n)), c.output)) {
        // The frames before the malformed one are answered first.
        c.draining = true;
        c.reason = " after a malformed frame";
    }
    if (router_.has_news()) {
        take_news();
    }
    // Answer at once: the socket almost always has room, and a round trip
    // then costs no second poll.
    write_to(c);
}

void EventLoop::drop_closed() {
    for (std::size_t i = 0; i < clients_.size();) {
        Client &c = clients_[i];
        if (!c.closing && !(c.draining && c.output.empty())) {
            ++i;
            continue;
        }
        for (HeldAnswer &late : held_.forget(c.id)) {
            trace_held(late, Clock::now(), true);
        }
        acceptPausedUntil_.reset();  // a descriptor is free again
        const std::size_t released = router_.disconnect(c.id);
        trace_.gone(c.id);
        if (!trace_.any_reader()) {
            router_.trace_to(nullptr);
        }
        close(c.fd);
        if (c.logged) {
            log_line("client " + std::to_string(c.id) + " disconnected" + c.reason + ", " +
                     std::to_string(released) + (released == 1 ? " handle" : " handles") +
                     " released");
        }
        if (i + 1 != clients_.size()) {
            c = std::move(clients_.back());
        }
        clients_.pop_back();
    }
}

}  // namespace

int serve(const std::string &socketPath, std::chrono::milliseconds cycle, SymbolTable symbols,
          ClientLog clientLog) {
    int pipeFds[2] = {-1, -1};
    if (!install_stop_signals(pipeFds)) {
        log_line(std::string("cannot set up signals: ") + std::strerror(errno));
        return 1;
    }
    const int lockFd = claim_socket(socketPath);
    if (lockFd < 0) {
        return 1;
    }
    FileIdentity bound;
    const int listenFd = listen_at(socketPath, bound);
    if (listenFd < 0) {
        close(lockFd);
        return 1;
    }
    log_line("serving at " + socketPath);
    {
        EventLoop loop(listenFd, pipeFds[0], cycle, std::move(symbols), clientLog);
        loop.run();
    }
    close(listenFd);
    remove_own_socket(socketPath, bound);
    close(lockFd);  // only now may another router take the path
    log_line("stopped");
    return 0;
}

}  // namespace plcsim
