/*
 * Runs programs as children of the test and gathers how they ended and what they wrote. The router
 * and the one-off commands start through the same fork and exec; the router's output goes to a log
 * file in its temporary folder, a command's to two pipes that are read until both close or the
 * time is up. A child is to be reaped once and its pid then forgotten, which is why pid_ turns to
 * -1 after a stop.
 */
#include "tests/router_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/unix_socket.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Starts program; in the child, stdin is /dev/null and stdout, stderr go
// to the given descriptors.
pid_t spawn(const std::string &program, const std::vector<std::string> &args, const Env &env,
            int outFd, int errFd) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        // dup2 leaves the copies without close-on-exec, so the program keeps 1 and 2 while the
        // descriptors opened with O_CLOEXEC close by themselves.
        dup2(outFd, 1);
        dup2(errFd, 2);
        exec_program(program, args, env);
    }
    return pid;
}

}  // namespace

TempDir::TempDir() {
    char dir[] = "/tmp/kivtest_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = dir;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool eventually(const std::function<bool()> &condition, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

long long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // Fields 14 and 15, counted from the state after the command's name in
    // parentheses (which may hold blanks), the third field.
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string skipped;
    // Skips fields 3 to 13, eleven words; the bound is tested before the read, so field 14 is
    // still in the stream.
    for (int field = 3; field < 14 && fields >> skipped; ++field) {
    }
    long long user = -1;
    long long system = -1;
    fields >> user >> system;
    return user < 0 || system < 0 ? -1 : user + system;
}

bool wait_for_socket(const std::string &path, milliseconds timeout, pid_t server) {
    return eventually(
        [&] {
            // A server that has died is reported at once instead of after the whole timeout. This
            // also reaps it, so nobody may wait for that pid again.
            if (server > 0 && waitpid(server, nullptr, WNOHANG) == server) {
                throw std::runtime_error("the router ended before it listened");
            }
            const int fd = connected_socket(path);
            if (fd >= 0) {
                close(fd);
            }
            return fd >= 0;
        },
        timeout);
}

RouterProcess::RouterProcess(const std::vector<std::string> &extraArgs)
    : socket_(dir_.path() + "/sock"), logPath_(dir_.path() + "/plcsim.log") {
    std::vector<std::string> args{"serve", "--socket", socket_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    const int logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = spawn(PLCSIM_PROGRAM, args, {}, logFd, logFd);
    close(logFd);
    // If this throws because the router ended, the destructor does not run and need not: the child
    // has been reaped, and dir_ still removes its folder.
    ready_ = wait_for_socket(socket_, LONG_WAIT, pid_);
}

RouterProcess::~RouterProcess() {
    // This runs before dir_ is destroyed, so the router is gone when its folder is removed.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string RouterProcess::log() const { return read_file(logPath_); }

int RouterProcess::stop(int signal) {
    if (pid_ <= 0) {
        return -1;
    }
    const int status = stop_child(pid_, signal);
    pid_ = -1;
    return status;
}

bool CommandResult::exited(int code) const { return exited_with(status, code); }

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

CommandResult run_command(const std::string &program, const std::vector<std::string> &args,
                          const Env &env, milliseconds timeout) {
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = spawn(program, args, env, outPipe[1], errPipe[1]);
    // The parent's copies of the write ends have to go, or the reads below would never see the end
    // of the output.
    close(outPipe[1]);
    close(errPipe[1]);
    CommandResult result;
    // Both pipes are watched together, since a child blocked on a full one would never finish the
    // other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *into[2] = {&result.out, &result.err};
    const auto deadline = Clock::now() + timeout;
    int open = 2;
    while (open > 0 && Clock::now() < deadline) {
        if (poll(fds, 2, 50) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buf[4096];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                into[i]->append(buf, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so the pipe that has ended no longer wakes
                // the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto &f : fds) {
        if (f.fd >= 0) {
            close(f.fd);
        }
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // A child may close its output a little before it ends, so it gets at least 100 ms even when
    // the deadline has passed. One that is killed here keeps the output gathered so far.
    if (!wait_child(pid, result.status, std::max(left, milliseconds(100)))) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        result.status = -1;
    }
    return result;
}

CommandResult plcsim(const std::string &socket, std::vector<std::string> args) {
    args.emplace_back("--socket");
    args.push_back(socket);
    return run_command(PLCSIM_PROGRAM, args);
}

}  // namespace testing_support
