/*
 * Serves the router on a Unix domain socket from a single poll loop. serve sets up the stop
 * signals and the listening socket, runs an EventLoop until it ends, then removes the socket file.
 * A round runs due PLC cycles and held answers, serves the clients that are ready, accepts new
 * ones and last drops those marked closing. Bytes read go through Router::receive into the
 * client's output, from which write_to sends what the socket takes; the rest waits for POLLOUT.
 * Descriptors must be non-blocking, or one client could stall the others.
 */
#include "plcsim/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "plcsim/held_answers.h"
#include "plcsim/router.h"
#include "plcsim/socket_folder.h"
#include "plcsim/trace_hub.h"

namespace plcsim {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes taken from a client at one read: far less than a whole frame may
// be, so a half frame costs the router no more than this until it is done.
constexpr std::size_t READ_CHUNK = std::size_t{16} * 1024;
// A client that leaves this many answers unread is not read from again
// until it catches up, so it cannot make the router hold its backlog.
constexpr std::size_t MAX_PENDING_OUTPUT = std::size_t{256} * 1024;

// The write end of the self-pipe that turns SIGTERM and SIGINT into a
// readable descriptor for the poll loop; the handler does nothing else.
int signalPipeWrite = -1;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// The handler can interrupt code that is about to test errno, so errno is put back after write.
// The pipe's end is non-blocking: if it is full the write fails, which does no harm, as a waiting
// byte already wakes the loop.
extern "C" void on_stop_signal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!write(signalPipeWrite, &byte, 1);
    errno = saved;
}

// closing is a mark: functions that meet an error set it, and drop_closed does the removal at the
// end of a round, when nothing refers to the client any more. reason is put into the log line
// after "disconnected"; it is a bare pointer, so it needs text that outlives the client, such as a
// literal.
struct Client {
    int fd = -1;
    ClientId id = 0;
    std::vector<std::uint8_t> output;
    bool closing = false;
    const char *reason = "";
};

void log_line(const std::string &line) { std::fprintf(stderr, "plcsim: %s\n", line.c_str()); }

// The flags are read first so that setting O_NONBLOCK keeps the others.
bool set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool fill_address(const std::string &path, sockaddr_un &addr) {
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit too, hence >=. With the 108 bytes Linux gives sun_path, a path
    // of 107 characters is the longest accepted.
    if (path.size() >= sizeof addr.sun_path) {
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket file left by a router that died is taken over; one that a
// router still answers on, or anything that is not a socket, is not.
std::string clear_stale_socket(const std::string &path, const sockaddr_un &addr) {
    struct stat st {};
    // lstat judges a symbolic link itself rather than its target, so a link at the path is refused
    // as not being a socket.
    if (lstat(path.c_str(), &st) != 0) {
        return {};
    }
    if (!S_ISSOCK(st.st_mode)) {
        return path + " exists and is not a socket";
    }
    // Connecting is the test: a listening router takes the connection, while a file whose listener
    // is gone refuses it.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live =
        probe >= 0 && connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    if (probe >= 0) {
        close(probe);
    }
    if (live) {
        return "another router is already serving at " + path;
    }
    // bind fails on a path that exists, so the stale file has to go first.
    unlink(path.c_str());
    return {};
}

// Returns the listening descriptor, or -1 after logging why. Each check runs if the ones before
// found no problem, and the order matters: clear_stale_socket connects to the address that
// fill_address has filled in.
int listen_at(const std::string &path) {
    std::string problem = prepare_socket_folder(path);
    sockaddr_un addr{};
    if (problem.empty() && !fill_address(path, addr)) {
        problem = "socket path too long: " + path;
    }
    if (problem.empty()) {
        problem = clear_stale_socket(path, addr);
    }
    if (!problem.empty()) {
        log_line(problem);
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket is created owner-only; the chmod makes it so whatever the umask.
    const mode_t oldMask = umask(S_IRWXG | S_IRWXO);
    const bool bound =
        fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    // The umask belongs to the whole process, so it is restored right after bind, whether or not
    // that worked.
    umask(oldMask);
    // listen comes after chmod, so no client can connect before the file has its final mode.
    if (!bound || chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || listen(fd, SOMAXCONN) != 0 ||
        !set_nonblocking(fd)) {
        log_line("cannot listen at " + path + ": " + std::strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

bool install_stop_signals(int pipeFds[2]) {
    if (pipe(pipeFds) != 0 || !set_nonblocking(pipeFds[0]) || !set_nonblocking(pipeFds[1])) {
        return false;
    }
    fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
    fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC);
    // Must be set before the handler is installed, or an early signal would be written to
    // descriptor -1 and lost.
    signalPipeWrite = pipeFds[1];
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGTERM, &sa, nullptr) == 0 && sigaction(SIGINT, &sa, nullptr) == 0 &&
           sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

// Sends what the client has not been sent yet, as far as its socket takes it.
void write_to(Client &c) {
    // If 1000 bytes wait and the socket takes 600, the 400 left are tried at once; on EAGAIN they
    // stay in output until poll reports room. EINTR tries again, and any other error marks the
    // client closing.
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
    // 0 stands for an unknown process when the kernel gives no credentials.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 ? cred.pid : 0;
}

// Owns the client descriptors, but not listenFd_ and stopFd_, which the caller passes in. trace_
// holds a callback bound to this object, so the object must not be copied. The callback looks a
// client up by id because clients_ moves its elements as it grows and shrinks.
class EventLoop {
public:
    EventLoop(int listenFd, int stopFd, std::chrono::milliseconds cycle, SymbolTable symbols)
        : listenFd_(listenFd),
          stopFd_(stopFd),
          cycle_(cycle),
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
    void accept_clients();
    void read_from(Client &c);
    void drop_closed();
    void run_due_cycles();
    void take_news();
    void release_due_answers();
    std::vector<std::uint8_t> *output_of(ClientId id);

    int listenFd_;
    int stopFd_;
    std::chrono::milliseconds cycle_;
    Clock::time_point nextCycle_;
    Router router_;
    HeldAnswers held_;
    TraceHub trace_;
    std::vector<Client> clients_;
    std::vector<pollfd> polled_;
};

void EventLoop::run() {
    for (;;) {
        polled_.clear();
        // The order is relied on below: index 0 is the stop pipe, 1 the listener, and client i
        // stands at i + 2.
        polled_.push_back({stopFd_, POLLIN, 0});
        polled_.push_back({listenFd_, POLLIN, 0});
        for (const Client &c : clients_) {
            // POLLOUT is asked for only with output waiting; an idle socket is nearly always
            // writable and would make poll return at once, round after round.
            short events = c.output.empty() ? 0 : POLLOUT;
            if (c.output.size() < MAX_PENDING_OUTPUT) {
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
        // Run before the clients are served, so requests see the variable as of now, and before
        // the test of ready, because a time-out of poll is what brings due work here.
        run_due_cycles();
        release_due_answers();
        if (ready <= 0) {
            continue;
        }
        // Clients accepted now are polled from the next round on.
        const std::size_t known = clients_.size();
        // clients_ must keep its order during this loop, or revents would be matched to the wrong
        // client. Accepting and dropping therefore come after it.
        for (std::size_t i = 0; i < known; ++i) {
            const short revents = polled_[i + 2].revents;
            Client &c = clients_[i];
            if ((revents & POLLOUT) != 0) {
                write_to(c);
                if (c.output.empty() && trace_.any_reader()) {
                    trace_.drained(c.id);
                }
            }
            // A hang-up or error is passed to read_from as well, where read returns 0 or fails and
            // the client is marked closing.
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !c.closing) {
                read_from(c);
            }
        }
        if ((polled_[1].revents & POLLIN) != 0) {
            accept_clients();
        }
        drop_closed();
    }
}

// Waits for the earlier of the next held answer and the next cycle, or without limit (-1) if there
// is neither. The cast cuts off fractions, so one is added: 2.7 ms left becomes 2, then 3. Without
// it the loop would wake early and spin through the last millisecond with time-outs of 0.
int EventLoop::poll_timeout() const {
    std::optional<Clock::time_point> wake = held_.next_due();
    if (cycle_.count() > 0 && (!wake || nextCycle_ < *wake)) {
        wake = nextCycle_;
    }
    if (!wake) {
        return -1;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*wake - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left) + 1;
}

// The pointer holds until clients_ next changes, so it must not be kept. Null means the client is
// gone.
std::vector<std::uint8_t> *EventLoop::output_of(ClientId id) {
    for (Client &c : clients_) {
        if (c.id == id) {
            return &c.output;
        }
    }
    return nullptr;
}

void EventLoop::take_news() {
    // One reading of the clock, so the answers taken together are held from the same moment.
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
        // The event is completed with its times before it is published, since they are not known
        // until the answer is let go.
        if (answer.event && trace_.any_reader()) {
            answer.event->held = answer.delay;
            answer.event->took = now - answer.event->received;
            trace_.publish(*answer.event);
        }
    }
    // Goes through all the clients, not just those answered, as publishing can add trace lines to
    // the output of readers.
    for (Client &c : clients_) {
        if (!c.output.empty()) {
            write_to(c);
        }
    }
}

void EventLoop::run_due_cycles() {
    // Zero turns cycles off; without this return the loop below would never end, as nextCycle_
    // would not advance.
    if (cycle_.count() <= 0) {
        return;
    }
    const auto now = Clock::now();
    // Late cycles are made up, and the schedule does not drift because it advances from the due
    // time, not from now. With a 10 ms cycle due at 100 and the clock at 135, the cycles of 100,
    // 110, 120 and 130 run and the next is due at 140.
    while (nextCycle_ <= now) {
        router_.cycle();
        nextCycle_ += cycle_;
    }
}

void EventLoop::accept_clients() {
    for (;;) {
        const int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            return;  // EAGAIN: all taken; anything else: the client is gone already
        }
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so it is set
        // here.
        if (!set_nonblocking(fd)) {
            close(fd);
            continue;
        }
        Client c;
        c.fd = fd;
        // Creates the router's session, which drop_closed ends again with disconnect under the
        // same id.
        c.id = router_.connect();
        trace_.connected(c.id, peer_pid(fd));
        log_line("client " + std::to_string(c.id) + " connected");
        clients_.push_back(std::move(c));
    }
}

void EventLoop::read_from(Client &c) {
    std::uint8_t chunk[READ_CHUNK];
    // One chunk a round, so a client that sends a lot cannot keep the others waiting; poll reports
    // the remaining bytes again next time.
    const ssize_t n = read(c.fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    // 0 is the end of the stream, a negative count a real error; both end the connection with
    // nothing added to the log line.
    if (n <= 0) {
        c.closing = true;
        c.reason = "";
        return;
    }
    if (!router_.receive(c.id, std::span(chunk, static_cast<std::size_t>(n)), c.output)) {
        c.closing = true;
        c.reason = " after a malformed frame";
        return;
    }
    if (router_.has_news()) {
        take_news();
    }
    // Answer at once: the socket almost always has room, and a round trip
    // then costs no second poll.
    write_to(c);
}

void EventLoop::drop_closed() {
    // i stays put after a removal, because the last client has been moved into this slot and has
    // yet to be looked at.
    for (std::size_t i = 0; i < clients_.size();) {
        Client &c = clients_[i];
        if (!c.closing) {
            ++i;
            continue;
        }
        // Answers still held for the client will not be sent. They are taken out and traced as
        // dropped while the trace still knows the client, before gone.
        for (HeldAnswer &late : held_.forget(c.id)) {
            if (late.event && trace_.any_reader()) {
                late.event->held = late.delay;
                late.event->dropped = true;
                late.event->took = Clock::now() - late.event->received;
                trace_.publish(*late.event);
            }
        }
        const std::size_t released = router_.disconnect(c.id);
        trace_.gone(c.id);
        // With the last reader gone the router stops tracing; take_news attaches the trace again
        // when a new reader subscribes.
        if (!trace_.any_reader()) {
            router_.trace_to(nullptr);
        }
        close(c.fd);
        log_line("client " + std::to_string(c.id) + " disconnected" + c.reason + ", " +
                 std::to_string(released) + (released == 1 ? " handle" : " handles") + " released");
        // c refers to the slot itself, so its descriptor and id must be used before this line
        // overwrites them. The test avoids moving the last client onto itself. The changed order
        // does no harm, since run rebuilds polled_ from clients_.
        if (i + 1 != clients_.size()) {
            c = std::move(clients_.back());
        }
        clients_.pop_back();
    }
}

}  // namespace

// Returns 1 if the signals or the socket cannot be set up and 0 once the loop has ended. The
// signals come first, so a stop that arrives during the rest of the setup waits in the pipe for
// the loop's first round.
int serve(const std::string &socketPath, std::chrono::milliseconds cycle, SymbolTable symbols) {
    int pipeFds[2] = {-1, -1};
    if (!install_stop_signals(pipeFds)) {
        log_line(std::string("cannot set up signals: ") + std::strerror(errno));
        return 1;
    }
    const int listenFd = listen_at(socketPath);
    if (listenFd < 0) {
        return 1;
    }
    log_line("serving at " + socketPath);
    {
        // The inner block ends the loop's life here, closing the clients' connections before the
        // listener is closed and its file removed.
        EventLoop loop(listenFd, pipeFds[0], cycle, std::move(symbols));
        loop.run();
    }
    close(listenFd);
    unlink(socketPath.c_str());
    log_line("stopped");
    return 0;
}

}  // namespace plcsim
