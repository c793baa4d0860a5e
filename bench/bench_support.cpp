/*
 * Starts and ends the programs the benchmarks measure, and talks to the router over its Unix
 * socket. BenchRouter spawns the server in a fresh folder and polls with connect_to() until a
 * connection is taken; BenchWeb forks the web server and parses the port and token from the line
 * it prints. Both hold the child's pid until stop() signals and reaps it and sets it to -1, so a
 * second stop() does nothing.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <thread>

#include "wire/socket_path.h"

extern char **environ;  // NOLINT(readability-redundant-declaration): POSIX names it so

namespace bench {

pid_t spawn(const std::vector<std::string> &argv, const std::string &stdoutPath, bool newSession) {
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &arg : argv) {
        // The pointers borrow argv's strings, so argv must stay unchanged until the program is
        // started.
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (newSession) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    pid_t pid = -1;
    // Failure comes back as a nonzero error number and may leave pid unspecified, so it is put
    // back to -1.
    if (posix_spawn(&pid, args[0], &files, &attributes, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

pid_t fork_exec(const std::vector<std::string> &argv, bool newSession) {
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (newSession) {
            setsid();
        }
        execv(args[0], args.data());
        // Reached only when execv() failed. _exit() skips the parent's exit handlers and the
        // flushing of its copied stdio buffers; the caller sees the failure only as exit status
        // 127.
        _exit(127);
    }
    return pid;
}

int wait_for(pid_t pid, rusage &usage) {
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR waits again; another
    // error gives -1.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

std::string find_on_path(const std::string &name) {
    const char *path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
    const std::string folders = path == nullptr ? "/usr/bin:/bin" : path;
    std::size_t start = 0;
    while (start <= folders.size()) {
        // The last folder has no colon after it, so npos is cut to the size. For /a:/b the pieces
        // end at 2 and 5, and the next start, 6, ends the loop.
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

namespace {

bool accepts(const std::string &socketPath) {
    const int fd = connect_to(socketPath);
    if (fd >= 0) {
        close(fd);
    }
    return fd >= 0;
}

bool answered_ok(int fd, const std::vector<std::uint8_t> &frame) {
    std::uint8_t answer[wire::HEADER_SIZE + 4];
    // A stream socket may deliver the answer in parts, so MSG_WAITALL waits for the header and
    // status together; a short count is a failure.
    if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()) ||
        recv(fd, answer, sizeof answer, MSG_WAITALL) != sizeof answer) {
        return false;
    }
    // Its header and status are in: split, it says how much more makes the frame.
    const wire::SplitFrame split = wire::split_frame(answer);
    if (split.state == wire::FrameState::BAD) {
        return false;
    }
    wire::Reader r(std::span<const std::uint8_t>(answer).subspan(wire::HEADER_SIZE));
    const bool ok = r.i32() == 0;
    // The rest of the answer (an open port's number) is read and dropped.
    std::vector<std::uint8_t> rest(split.size - sizeof answer);
    // Taking the rest leaves the connection at the start of the next frame, ready for another
    // request. After a nonzero status it is left unread.
    return ok && (rest.empty() || recv(fd, rest.data(), rest.size(), MSG_WAITALL) ==
                                      static_cast<ssize_t>(rest.size()));
}

// The one child of a wrapper such as strace: the router it started.
pid_t child_of(pid_t parent) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                           "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

}  // namespace

int connect_to(const std::string &socketPath) {
    sockaddr_un addr{};
    if (!wire::unix_address(socketPath, addr)) {
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool open_port(int fd) {
    std::vector<std::uint8_t> frame;
    // begin_frame() is an argument here, so it has run before finish_frame() starts; no payload
    // goes between them.
    wire::finish_frame(frame, wire::begin_frame(frame, wire::Kind::OPEN_PORT, 1));
    return answered_ok(fd, frame);
}

bool read_trace(int fd, wire::TraceFormat format) {
    std::vector<std::uint8_t> frame;
    const std::size_t start = wire::begin_frame(frame, wire::Kind::TRACE, 1);
    wire::Writer(frame).u32(static_cast<std::uint32_t>(format));
    wire::finish_frame(frame, start);
    return answered_ok(fd, frame);
}

BenchRouter::BenchRouter(const std::vector<std::string> &serveArgs,
                         const std::vector<std::string> &wrapper) {
    // mkdtemp() writes the name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/kivbench_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return;
    }
    folder_ = dir;
    socket_ = folder_ + "/sock";
    std::vector<std::string> argv = wrapper;
    wrapped_ = !wrapper.empty();
    argv.insert(argv.end(), {PLCSIM_PROGRAM, "serve", "--socket", socket_});
    argv.insert(argv.end(), serveArgs.begin(), serveArgs.end());
    pid_ = spawn(argv);
    // 500 tries 10 ms apart give up after about five seconds with ready_ false; pid_ is kept, so
    // stop() still ends the child.
    for (int i = 0; i < 500 && pid_ > 0 && !ready_; ++i) {
        ready_ = accepts(socket_);
        if (!ready_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

BenchRouter::~BenchRouter() {
    // The router is ended before the folder that holds its socket is removed.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void BenchRouter::stop() {
    if (pid_ <= 0) {
        return;
    }
    // A wrapper that is sent SIGTERM lets go of the router and leaves it
    // running: the router itself is told to end.
    const pid_t router = wrapped_ ? child_of(pid_) : pid_;
    // Only a positive pid may reach kill(): 0 would signal this process's own group and -1 every
    // process it may signal. When child_of() finds none, the wrapper is signalled.
    kill(router > 0 ? router : pid_, SIGTERM);
    rusage ignored{};
    wait_for(pid_, ignored);
    pid_ = -1;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // Sorted 1, 2, 3, 4 has n / 2 = 2, so the result is the mean of v[1] and v[2], 2.5.
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

BenchWeb::BenchWeb(const std::string &socket) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The copy at descriptor 1 does not inherit close-on-exec, so it outlives the exec while
        // both pipe ends close.
        dup2(out[1], 1);
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(quiet, 2);  // its lines of the router's coming and going
        execl(PLCSIM_PROGRAM, PLCSIM_PROGRAM, "web", "--socket", socket.c_str(), nullptr);
        _exit(127);
    }
    // With this end left open here, the read below would never see the end of the pipe if the
    // child died without printing a line.
    close(out[1]);
    std::string line;
    char c = 0;
    while (line.size() < 256 && read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(out[0]);
    const auto token = line.find("#token=");
    const auto colon = line.rfind(':', token);
    if (token == std::string::npos || colon == std::string::npos) {
        return;
    }
    port_ = static_cast<std::uint16_t>(std::strtol(line.c_str() + colon + 1, nullptr, 10));
    token_ = line.substr(token + 7);
}

void BenchWeb::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

}  // namespace bench
