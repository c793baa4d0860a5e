#include "plcsim/serve/serve.h"
#include "plcsim/serve/serve_hooks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "plcsim/core/router.h"
#include "plcsim/core/trace_batches.h"
#include "plcsim/core/trace_hub.h"
#include "plcsim/plc/retained_values.h"
#include "plcsim/plc/text.h"
#include "plcsim/serve/retain_file.h"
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
// Out of descriptors, the listener is not watched (it would stay readable
// and spin the loop) until a client leaves, or for this long when the
// shortage is the system's rather than the router's.
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};
// The events taken from the kernel at one wait.
constexpr int EVENTS_AT_ONCE = 64;
// What the kernel hands back with each event: a client's id (they start at
// 1), or one of these.
constexpr std::uint64_t STOP_KEY = 0;
constexpr std::uint64_t LISTEN_KEY = UINT64_MAX;
constexpr std::uint64_t TRACE_TIMER_KEY = UINT64_MAX - 1;
constexpr std::uint64_t RETAIN_TIMER_KEY = UINT64_MAX - 2;
// A driver's descriptor fd is watched under this key plus fd: far above
// every client's id, far below the keys above.
constexpr std::uint64_t DRIVER_FD_KEY = std::uint64_t{1} << 62U;

// The write end of the self-pipe that turns SIGTERM, SIGINT and SIGHUP (its
// terminal closed) into a readable descriptor for the event loop; the
// handler does nothing else.
int signalPipeWrite = -1;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void on_stop_signal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!write(signalPipeWrite, &byte, 1);
    errno = saved;
}

// Where a client is on its way out: it only ever moves down the list.
enum class Lifecycle {
    OPEN,      // read from and answered
    DRAINING,  // read no more (it sent a malformed frame); closed once its answers are out
    CLOSING,   // served no more: closed and forgotten at the end of the round
};

// What the log says of a client.
enum class Logging {
    UNSEEN,  // it has sent nothing: whether it is one of plcsim's commands is not known
    QUIET,   // one of plcsim's commands, which comes and goes unlogged
    LOGGED,  // its coming is in the log, so its going will be
};

struct Client {
    int fd = -1;
    ClientId id = 0;
    std::uint32_t watched = 0;  // the events the kernel watches for it
    Lifecycle state = Lifecycle::OPEN;
    const char *reason = "";  // why it leaves, for its line in the log
    std::int64_t pid = 0;
    Logging logging = Logging::UNSEEN;

    bool open() const { return state == Lifecycle::OPEN; }
    bool closing() const { return state == Lifecycle::CLOSING; }
    // The frames before the malformed one are answered first.
    void drain_after_a_malformed_frame() {
        if (open()) {
            state = Lifecycle::DRAINING;
            reason = " after a malformed frame";
        }
    }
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

bool watch(int epollFd, int op, int fd, std::uint32_t events, std::uint64_t key) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    return epoll_ctl(epollFd, op, fd, &ev) == 0;
}

// A line of the router's log about its file of retained values.
void retain_line(const std::string &path, const std::string &what) {
    log_line(text::visible(path + ": " + what));
}

// The file's values put on the symbols, what did not fit said, and the
// file written anew from them, so that it matches the program served from
// the start; false, having said why, when serve cannot start so.
bool restore_retained(const RetainOptions &retain, SymbolTable &symbols) {
    const auto file = read_retain_file(retain.path);
    if (!file) {
        retain_line(retain.path, file.error());
        return false;
    }
    if (!*file) {
        retain_line(retain.path, "no file yet: the retained values start from their start values");
    } else if (auto restored = restore_retained_values(**file, symbols); !restored) {
        if (!retain.reset) {
            retain_line(retain.path, "refused: " + restored.error() +
                                         " (--retain-reset starts from the start values)");
            return false;
        }
        retain_line(retain.path, restored.error() +
                                     ": the retained values start from their start values, as "
                                     "--retain-reset says");
    } else {
        for (const DroppedValue &d : restored->dropped) {
            retain_line(retain.path, "dropped " + d.name + ": " + d.why);
        }
        retain_line(retain.path,
                    "restored " + std::to_string(restored->restored) +
                        (restored->restored == 1 ? " retained value" : " retained values"));
    }
    if (const std::string why = write_retain_file(retain.path, retained_values_text(symbols));
        !why.empty()) {
        retain_line(retain.path, why);
        return false;
    }
    return true;
}

// The file of retained values kept up with the symbols: written anew when
// their values differ from those it holds.
class RetainedSaver {
public:
    // symbols: as the file holds them now.
    RetainedSaver(std::string path, const SymbolTable &symbols)
        : path_(std::move(path)), written_(retained_bytes(symbols)) {}

    // False when the file could not be written; each new reason is logged
    // once, however often it is tried.
    bool save(const SymbolTable &symbols) {
        std::vector<std::uint8_t> now = retained_bytes(symbols);
        if (now == written_) {
            return true;
        }
        const std::string why = write_retain_file(path_, retained_values_text(symbols));
        if (!why.empty()) {
            if (why != problem_) {
                retain_line(path_, why);
                problem_ = why;
            }
            return false;
        }
        if (!problem_.empty()) {
            retain_line(path_, "written again");
            problem_.clear();
        }
        written_ = std::move(now);
        return true;
    }

private:
    std::string path_;
    std::vector<std::uint8_t> written_;  // what the file holds
    std::string problem_;                // why the last write failed; empty: it did not
};

// A driver's listener told of every event, and the trace's readers too
// while there are any, each as it has room for it.
class TraceTee : public TraceListener {
public:
    TraceTee(TraceHub &hub, TraceListener &driver) : hub_(hub), driver_(driver) {}
    bool wants_event() override { return true; }
    void event(TraceEvent &&event) override {
        if (hub_.any_reader() && hub_.wants_event()) {
            hub_.event(TraceEvent(event));
        } else if (hub_.any_reader()) {
            hub_.missed();
        }
        if (driver_.wants_event()) {
            driver_.event(std::move(event));
        }
    }
    void missed() override {}

private:
    TraceHub &hub_;
    TraceListener &driver_;
};

// One thread around epoll: the kernel says which clients are ready, so
// the work of a round is that of the clients with something to do, however
// many wait idle. A client is watched for reading while the router takes
// its requests, and for writing while its answers wait for its socket.
class EventLoop : public ServeControl {
public:
    EventLoop(int listenFd, int stopFd, std::chrono::milliseconds cycle, SymbolTable symbols,
              ClientLog clientLog, const std::string &retainPath)
        : listenFd_(listenFd),
          stopFd_(stopFd),
          epollFd_(epoll_create1(EPOLL_CLOEXEC)),
          clientLog_(clientLog),
          router_(std::move(symbols)),
          trace_([this](ClientId id) { return router_.output_of(id); },
                 [this](ClientId id, std::size_t unsent) { trace_added(id, unsent); }) {
        // The PLC's clock: the values that move, the watched variable's count.
        router_.start(Clock::now(), cycle);
        ready_ = epollFd_ >= 0 && traceTimerFd_ >= 0 &&
                 watch(epollFd_, EPOLL_CTL_ADD, stopFd, EPOLLIN, STOP_KEY) &&
                 watch(epollFd_, EPOLL_CTL_ADD, listenFd_, EPOLLIN, LISTEN_KEY) &&
                 watch(epollFd_, EPOLL_CTL_ADD, traceTimerFd_, EPOLLIN, TRACE_TIMER_KEY);
        if (!retainPath.empty()) {
            retainSaver_.emplace(retainPath, router_.symbols());
            retainTimerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
            ready_ = ready_ && retainTimerFd_ >= 0 &&
                     watch(epollFd_, EPOLL_CTL_ADD, retainTimerFd_, EPOLLIN, RETAIN_TIMER_KEY);
            writesSaved_ = router_.writes();
        }
    }
    ~EventLoop() override {
        for (const auto &[id, c] : clients_) {
            close(c.fd);
        }
        if (epollFd_ >= 0) {
            close(epollFd_);
        }
        if (traceTimerFd_ >= 0) {
            close(traceTimerFd_);
        }
        if (retainTimerFd_ >= 0) {
            close(retainTimerFd_);
        }
    }
    EventLoop(const EventLoop &) = delete;
    void seed(std::uint64_t seed) { router_.seed(seed); }
    EventLoop &operator=(const EventLoop &) = delete;

    bool ready() const { return ready_; }
    void run();
    // From now on the driver is beside the router (see serve_hooks.h).
    void drive(ServeHooks &hooks, const std::string &socketPath, FileIdentity &bound) {
        hooks_ = &hooks;
        socketPath_ = socketPath;
        bound_ = &bound;
        tee_.emplace(trace_, hooks.listener());
        route_trace();
    }
    int listen_fd() const { return listenFd_; }

    Router &router() override { return router_; }
    void stop_listening() override;
    bool listen_again() override;
    void stall_for(std::chrono::milliseconds how_long) override;
    bool watch_fd(int fd) override {
        return watch(epollFd_, EPOLL_CTL_ADD, fd, EPOLLIN,
                     DRIVER_FD_KEY + static_cast<std::uint64_t>(fd));
    }
    void forget_fd(int fd) override { epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr); }
    void end() override { ended_ = true; }
    // The retained values written, if they changed since they last were;
    // false when they could not be.
    bool save_retained() { return !retainSaver_ || retainSaver_->save(router_.symbols()); }

private:
    int wait_timeout() const;
    void pause_accepting();
    void resume_accepting();
    void accept_clients();
    static bool admit(int fd);
    void serve_ready(Client &c, std::uint32_t events);
    bool reading(const Client &c) const;
    void read_from(Client &c);
    void send_output(Client &c);
    void flush(Client &c);
    void send_news_of_writes();
    void update_watch(Client &c);
    void close_client(Client &c, const char *reason);
    void drop_closed();
    void run_due_steps();
    void attach_trace_readers();
    void trace_added(ClientId reader, std::size_t unsent);
    void arm_trace_timer();
    void send_trace_due();
    void send_marked();
    void note_retained_writes();
    void save_retained_due();
    void route_trace();
    bool stalled() const { return stalledUntil_.has_value(); }
    void end_stall_when_due();
    void stopped_by_signal();

    int listenFd_;
    int stopFd_;
    int epollFd_;
    bool ready_ = false;
    ClientLog clientLog_;
    std::optional<Clock::time_point> acceptPausedUntil_;
    bool outOfDescriptors_ = false;
    Router router_;
    TraceHub trace_;
    int traceTimerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    TraceBatches traceBatches_;  // readers with lines not sent yet
    std::unordered_map<ClientId, Client> clients_;
    std::vector<ClientId> closed_;
    std::array<epoll_event, EVENTS_AT_ONCE> events_{};
    std::optional<RetainedSaver> retainSaver_;  // with --retain only
    int retainTimerFd_ = -1;
    bool retainTimerArmed_ = false;
    std::uint64_t writesSaved_ =
        0;  // the count of writes when the file was last brought up to date
    // With a driver only (serve_driven).
    ServeHooks *hooks_ = nullptr;
    std::string socketPath_;
    FileIdentity *bound_ = nullptr;
    std::optional<TraceTee> tee_;
    std::optional<Clock::time_point> stalledUntil_;
    bool interrupted_ = false;
    bool ended_ = false;
};

void EventLoop::run() {
    // A driver may end the loop before its first round.
    while (!ended_) {
        const int ready = epoll_wait(epollFd_, events_.data(), EVENTS_AT_ONCE, wait_timeout());
        if (ready < 0 && errno != EINTR) {
            log_line(std::string("epoll_wait: ") + std::strerror(errno));
            return;
        }
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t key = events_[static_cast<std::size_t>(i)].data.u64;
            if (key == STOP_KEY && hooks_ != nullptr && !interrupted_) {
                stopped_by_signal();
                continue;
            }
            if (key == STOP_KEY) {
                return;
            }
            if (key == LISTEN_KEY) {
                accept_clients();
            } else if (key == TRACE_TIMER_KEY) {
                send_trace_due();
            } else if (key == RETAIN_TIMER_KEY) {
                save_retained_due();
            } else if (hooks_ != nullptr && key >= DRIVER_FD_KEY &&
                       key - DRIVER_FD_KEY <= INT_MAX) {
                hooks_->readable(static_cast<int>(key - DRIVER_FD_KEY), *this);
            } else if (const auto it = clients_.find(key); it != clients_.end()) {
                serve_ready(it->second, events_[static_cast<std::size_t>(i)].events);
            }
        }
        run_due_steps();
        end_stall_when_due();
        if (const auto due = router_.next_due(); due && *due <= Clock::now() && !stalled()) {
            router_.release_due(Clock::now());
        }
        // A client that leaves tells the trace, whose readers are then sent it.
        do {
            drop_closed();
            send_marked();
        } while (!closed_.empty());
        if (acceptPausedUntil_ && Clock::now() >= *acceptPausedUntil_) {
            resume_accepting();
        }
        note_retained_writes();
        if (hooks_ != nullptr) {
            // What the driver changed is sent as a client's change is.
            hooks_->round(*this);
            send_news_of_writes();
            do {
                drop_closed();
                send_marked();
            } while (!closed_.empty());
            if (ended_) {
                return;
            }
        }
    }
}

// The first signal asks the driver to end what it started, which takes a
// moment; a second one ends the loop at once.
void EventLoop::stopped_by_signal() {
    interrupted_ = true;
    char drained[16];
    while (read(stopFd_, drained, sizeof drained) > 0) {
    }
    hooks_->interrupted(*this);
}

void EventLoop::route_trace() {
    if (tee_) {
        router_.trace_to(&*tee_);
    } else {
        router_.trace_to(trace_.any_reader() ? &trace_ : nullptr);
    }
}

void EventLoop::stop_listening() {
    if (listenFd_ >= 0) {
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
        close(listenFd_);
        listenFd_ = -1;
    }
    acceptPausedUntil_.reset();
    for (auto &[id, c] : clients_) {
        close_client(c, " as the router stopped");
    }
    do {
        drop_closed();
        send_marked();
    } while (!closed_.empty());
}

bool EventLoop::listen_again() {
    if (listenFd_ >= 0) {
        return true;
    }
    // The socket the listener left behind is this router's own.
    remove_own_socket(socketPath_, *bound_);
    listenFd_ = listen_at(socketPath_, *bound_);
    return listenFd_ >= 0 &&
           watch(epollFd_, EPOLL_CTL_ADD, listenFd_, stalled() ? 0U : EPOLLIN, LISTEN_KEY);
}

// Nothing is read, accepted or sent until it ends: the clients' bytes wait
// in the kernel, as they do for a process that is stopped.
void EventLoop::stall_for(std::chrono::milliseconds how_long) {
    stalledUntil_ = Clock::now() + how_long;
    if (listenFd_ >= 0) {
        watch(epollFd_, EPOLL_CTL_MOD, listenFd_, 0, LISTEN_KEY);
    }
    for (auto &[id, c] : clients_) {
        update_watch(c);
    }
}

void EventLoop::end_stall_when_due() {
    if (!stalledUntil_ || Clock::now() < *stalledUntil_) {
        return;
    }
    stalledUntil_.reset();
    if (listenFd_ >= 0 && !acceptPausedUntil_) {
        watch(epollFd_, EPOLL_CTL_MOD, listenFd_, EPOLLIN, LISTEN_KEY);
    }
    for (auto &[id, c] : clients_) {
        if (!c.closing()) {
            flush(c);
            update_watch(c);
        }
    }
}

// The first write after the file was brought up to date starts the
// period; the writes until it ends cost one write of the file, and only
// when a retained value is among them. Nothing wakes the loop while
// nothing is written.
void EventLoop::note_retained_writes() {
    if (!retainSaver_ || retainTimerArmed_ || router_.writes() == writesSaved_) {
        return;
    }
    const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(RETAIN_PERIOD);
    itimerspec in{};
    in.it_value.tv_sec = static_cast<time_t>(period.count() / 1000000000);
    in.it_value.tv_nsec = static_cast<long>(period.count() % 1000000000);
    retainTimerArmed_ = timerfd_settime(retainTimerFd_, 0, &in, nullptr) == 0;
}

void EventLoop::save_retained_due() {
    std::uint64_t expired = 0;
    (void)!read(retainTimerFd_, &expired, sizeof expired);
    retainTimerArmed_ = false;
    // A file that could not be written is tried again a period later.
    if (save_retained()) {
        writesSaved_ = router_.writes();
    }
}

int EventLoop::wait_timeout() const {
    // The next step of a moving value, held answer or retry of accepting,
    // whichever comes first.
    std::optional<Clock::time_point> wake = router_.next_due();
    if (const auto step = router_.next_step(); step && (!wake || *step < *wake)) {
        wake = step;
    }
    if (acceptPausedUntil_ && (!wake || *acceptPausedUntil_ < *wake)) {
        wake = acceptPausedUntil_;
    }
    if (stalledUntil_ && (!wake || *stalledUntil_ < *wake)) {
        wake = stalledUntil_;
    }
    if (const auto driver = hooks_ != nullptr ? hooks_->next_due() : std::nullopt;
        driver && (!wake || *driver < *wake)) {
        wake = driver;
    }
    if (!wake) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

// One line for each shortage, however long it lasts and however many
// clients wait in it.
void EventLoop::pause_accepting() {
    if (!outOfDescriptors_) {
        log_line(std::string("out of descriptors (") + std::strerror(errno) +
                 "): new clients wait until one is free");
        outOfDescriptors_ = true;
    }
    if (!acceptPausedUntil_ && listenFd_ >= 0) {
        watch(epollFd_, EPOLL_CTL_MOD, listenFd_, 0, LISTEN_KEY);
    }
    acceptPausedUntil_ = Clock::now() + ACCEPT_RETRY;
}

void EventLoop::resume_accepting() {
    if (acceptPausedUntil_) {
        acceptPausedUntil_.reset();
        if (listenFd_ >= 0 && !stalled()) {
            watch(epollFd_, EPOLL_CTL_MOD, listenFd_, EPOLLIN, LISTEN_KEY);
        }
    }
}

void EventLoop::attach_trace_readers() {
    for (const auto &[id, format] : router_.take_new_trace_readers()) {
        trace_.subscribe(id, format);
        route_trace();
        if (hooks_ == nullptr) {
            log_line("client " + std::to_string(id) + " reads the trace");
        }
        if (const auto it = clients_.find(id); it != clients_.end()) {
            it->second.logging = Logging::LOGGED;
        }
    }
}

void EventLoop::trace_added(ClientId reader, std::size_t unsent) {
    switch (traceBatches_.added(reader, unsent, [] { return Clock::now(); })) {
    case TraceBatches::Send::NOW:
        router_.mark_for_sending(reader);
        break;
    case TraceBatches::Send::BATCH_BEGUN:
        arm_trace_timer();
        break;
    case TraceBatches::Send::LATER:
        break;
    }
}

// For the time the batch under way is due, on the steady clock (the
// kernel's monotonic one).
void EventLoop::arm_trace_timer() {
    const auto due = traceBatches_.due();
    if (!due) {
        return;
    }
    const auto sinceBoot =
        std::chrono::duration_cast<std::chrono::nanoseconds>(due->time_since_epoch());
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(sinceBoot.count() / 1000000000);
    at.it_value.tv_nsec = static_cast<long>(sinceBoot.count() % 1000000000);
    timerfd_settime(traceTimerFd_, TFD_TIMER_ABSTIME, &at, nullptr);
}

void EventLoop::send_trace_due() {
    std::uint64_t expired = 0;
    (void)!read(traceTimerFd_, &expired, sizeof expired);
    for (const ClientId reader : traceBatches_.take_due(Clock::now())) {
        router_.mark_for_sending(reader);
    }
    arm_trace_timer();  // should the clock have read a little short of it
}

void EventLoop::run_due_steps() {
    if (const auto step = router_.next_step(); step && *step <= Clock::now()) {
        router_.advance(Clock::now());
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
        c.watched = EPOLLIN;
        if (!watch(epollFd_, EPOLL_CTL_ADD, fd, c.watched, c.id)) {
            log_line(std::string("cannot watch a client: ") + std::strerror(errno));
            router_.disconnect(c.id);
            close(fd);
            continue;
        }
        c.pid = peer_pid(fd);
        trace_.connected(c.id, c.pid);
        // Without --verbose, a client is logged once its first frame shows
        // it is no command of plcsim's own.
        if (clientLog_ == ClientLog::EVERY_CLIENT) {
            log_line(connected_line(c));
            c.logging = Logging::LOGGED;
        }
        clients_.emplace(c.id, c);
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

void EventLoop::serve_ready(Client &c, std::uint32_t events) {
    if (c.closing()) {
        return;
    }
    if ((events & EPOLLOUT) != 0) {
        flush(c);
    }
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && !c.closing()) {
        if (reading(c)) {
            read_from(c);
        } else if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
            close_client(c, c.reason);  // gone while it was not read from
        }
    }
    update_watch(c);
}

// Not while its answers fill its bound: the bytes it sent then wait in the
// kernel, and those already read wait in its session.
bool EventLoop::reading(const Client &c) const {
    return c.open() && !router_.waiting(c.id) && !stalled();
}

void EventLoop::read_from(Client &c) {
    std::uint8_t chunk[READ_CHUNK];
    const ssize_t n = read(c.fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        close_client(c, "");
        return;
    }
    if (c.logging == Logging::UNSEEN) {
        const bool command = is_command(std::span(chunk, static_cast<std::size_t>(n)));
        // A driver's run keeps no log of its clients: it records them.
        if (!command && hooks_ == nullptr) {
            log_line(connected_line(c));
        }
        c.logging = command || hooks_ != nullptr ? Logging::QUIET : Logging::LOGGED;
    }
    if (!router_.receive(c.id, std::span(chunk, static_cast<std::size_t>(n)))) {
        // The half of an answer a cut sends goes out first, as do the
        // answers to the frames before a malformed one.
        c.drain_after_a_malformed_frame();
        if (router_.cut(c.id)) {
            c.reason = " by a cut fault";
        }
    }
    if (router_.has_new_trace_readers()) {
        attach_trace_readers();
    }
    // Answer at once: the socket almost always has room, and a round trip
    // then costs no second wait.
    flush(c);
}

// Sends what the client has not been sent yet, as far as its socket takes it.
void EventLoop::send_output(Client &c) {
    const std::vector<std::uint8_t> *out = router_.output_of(c.id);
    std::size_t done = 0;
    while (out != nullptr && done < out->size()) {
        const ssize_t n =
            send(c.fd, out->data() + done, out->size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                close_client(c, "");
            }
            break;
        }
    }
    if (done > 0) {
        router_.sent(c.id, done);
        if (trace_.any_reader()) {
            trace_.drained(c.id);
        }
    }
}

// Sends the client's answers and, as they drain, decodes the requests that
// waited for room, until its socket or its bound stops it.
void EventLoop::flush(Client &c) {
    if (stalled()) {
        return;
    }
    for (;;) {
        send_news_of_writes();
        send_output(c);
        if (!c.open() || !router_.waiting(c.id) || !router_.has_room(c.id)) {
            break;
        }
        if (!router_.resume(c.id)) {
            c.drain_after_a_malformed_frame();
        }
        if (router_.has_new_trace_readers()) {
            attach_trace_readers();
        }
    }
    const std::vector<std::uint8_t> *out = router_.output_of(c.id);
    if (c.state == Lifecycle::DRAINING && (out == nullptr || out->empty())) {
        close_client(c, c.reason);
    }
}

void EventLoop::update_watch(Client &c) {
    if (c.closing()) {
        return;  // it leaves the kernel's watch when its descriptor is closed
    }
    const std::vector<std::uint8_t> *out = router_.output_of(c.id);
    const std::uint32_t wanted = (reading(c) ? EPOLLIN : 0U) |
                                 (out != nullptr && !out->empty() && !stalled() ? EPOLLOUT : 0U);
    if (wanted != c.watched && watch(epollFd_, EPOLL_CTL_MOD, c.fd, wanted, c.id)) {
        c.watched = wanted;
    }
}

void EventLoop::close_client(Client &c, const char *reason) {
    if (!c.closing()) {
        c.state = Lifecycle::CLOSING;
        c.reason = reason;
        closed_.push_back(c.id);
    }
}

// The watchers told of a write, before the writer is answered: its answer
// then never reaches a client before the news reaches the watcher.
void EventLoop::send_news_of_writes() {
    for (const ClientId id : router_.take_told_of_writes()) {
        const auto it = clients_.find(id);
        if (it != clients_.end() && !it->second.closing()) {
            send_output(it->second);
        }
    }
}

// The clients given output while others were served: trace lines, held
// answers sent (which may let them decode again).
void EventLoop::send_marked() {
    for (std::vector<ClientId> marked = router_.take_marked_for_sending(); !marked.empty();
         marked = router_.take_marked_for_sending()) {
        for (const ClientId id : marked) {
            const auto it = clients_.find(id);
            if (it != clients_.end() && !it->second.closing()) {
                flush(it->second);
                update_watch(it->second);
            }
        }
    }
}

void EventLoop::drop_closed() {
    for (const ClientId id : std::exchange(closed_, {})) {
        const auto it = clients_.find(id);
        if (it == clients_.end()) {
            continue;
        }
        const Client &c = it->second;
        resume_accepting();  // a descriptor is free again
        const std::size_t released = router_.disconnect(c.id);
        trace_.gone(c.id);
        route_trace();
        close(c.fd);
        if (c.logging == Logging::LOGGED) {
            log_line("client " + std::to_string(c.id) + " disconnected" + c.reason + ", " +
                     std::to_string(released) + (released == 1 ? " handle" : " handles") +
                     " released");
        }
        clients_.erase(it);
    }
}

// How big the table served is, as a user counts it (the symbols declared)
// and as the listing does (each member and element of a structure too).
std::string served_count_line(const SymbolTable &symbols) {
    const std::size_t declared = symbols.symbols().size();
    const std::uint64_t listed = symbols.listed_count();
    std::string line =
        "the PLC serves " + std::to_string(declared) + (declared == 1 ? " symbol" : " symbols");
    if (listed != declared) {
        line += ", " + std::to_string(listed) + " rows with their members and elements";
    }
    return line;
}

}  // namespace

int serve_driven(const std::string &socketPath, std::chrono::milliseconds cycle,
                 SymbolTable symbols, ServeHooks &hooks) {
    int pipeFds[2] = {-1, -1};
    if (!install_stop_signals(pipeFds)) {
        log_line(std::string("cannot set up signals: ") + std::strerror(errno));
        return 1;
    }
    const Claim claim = claim_socket(socketPath);
    if (claim.lockFd < 0) {
        return 1;
    }
    FileIdentity bound;
    const int listenFd = listen_at(socketPath, bound);
    if (listenFd < 0) {
        close(claim.lockFd);
        return 1;
    }
    int status = 0;
    int listening = listenFd;
    {
        EventLoop loop(listenFd, pipeFds[0], cycle, std::move(symbols), ClientLog::LIBRARY_CLIENTS,
                       "");
        if (loop.ready()) {
            loop.drive(hooks, socketPath, bound);
            hooks.started(loop);
            loop.run();
        } else {
            log_line(std::string("cannot wait for clients: ") + std::strerror(errno));
            status = 1;
        }
        listening = loop.listen_fd();
    }
    if (listening >= 0) {
        close(listening);
    }
    remove_own_socket(socketPath, bound);
    close(claim.lockFd);
    return status;
}

int serve(const std::string &socketPath, std::chrono::milliseconds cycle, SymbolTable symbols,
          ClientLog clientLog, const RetainOptions &retain, std::optional<std::uint64_t> seed) {
    int pipeFds[2] = {-1, -1};
    if (!install_stop_signals(pipeFds)) {
        log_line(std::string("cannot set up signals: ") + std::strerror(errno));
        return 1;
    }
    const Claim claim = claim_socket(socketPath);
    if (claim.lockFd < 0) {
        return claim.anotherRouterServes ? ANOTHER_ROUTER_SERVES : 1;
    }
    const int lockFd = claim.lockFd;
    // Only the router that serves at the socket reads and writes the file.
    if (!retain.path.empty() && !restore_retained(retain, symbols)) {
        close(lockFd);
        return 1;
    }
    FileIdentity bound;
    const int listenFd = listen_at(socketPath, bound);
    if (listenFd < 0) {
        close(lockFd);
        return 1;
    }
    log_line("serving at " + socketPath);
    log_line(served_count_line(symbols));
    int status = 0;
    {
        EventLoop loop(listenFd, pipeFds[0], cycle, std::move(symbols), clientLog, retain.path);
        if (seed) {
            loop.seed(*seed);
        }
        if (loop.ready()) {
            loop.run();
            // The values of the last period, written before the end.
            if (!loop.save_retained()) {
                status = 1;
            }
        } else {
            log_line(std::string("cannot wait for clients: ") + std::strerror(errno));
            status = 1;
        }
    }
    close(listenFd);
    remove_own_socket(socketPath, bound);
    close(lockFd);  // only now may another router take the path
    log_line("stopped");
    return status;
}

}  // namespace plcsim
