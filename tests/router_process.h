// The simulated router as the tests run it: one `plcsim serve` per test,
// at a socket in a temporary folder of its own, so tests run in parallel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/pty_session.h"

namespace testing_support {

// A fresh folder, mode 0700, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

class RouterProcess {
public:
    // Starts `plcsim serve --socket <tmp>/sock` with extra arguments and
    // returns once the socket accepts connections (ready() says if it did).
    explicit RouterProcess(const std::vector<std::string> &extraArgs = {});
    ~RouterProcess();
    RouterProcess(const RouterProcess &) = delete;
    RouterProcess &operator=(const RouterProcess &) = delete;

    bool ready() const { return ready_; }
    const std::string &socket() const { return socket_; }
    Env env() const { return {{"KIV_ROUTER_SOCKET", socket_}}; }
    pid_t pid() const { return pid_; }
    std::string log() const;

    // Sends the signal and waits for the router to end; its wait status,
    // or -1 if it did not end in time.
    int stop(int signal);

private:
    TempDir dir_;
    std::string socket_;
    std::string logPath_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Waits until something that can be connected to listens at path.
bool wait_for_socket(const std::string &path, milliseconds timeout = LONG_WAIT, pid_t server = -1);

// The processor time the process has used so far, user and system, in
// the kernel's clock ticks; -1 when it cannot be read.
long long cpu_ticks(pid_t pid);

// Polls condition until it holds or the time is up.
bool eventually(const std::function<bool()> &condition, milliseconds timeout = LONG_WAIT);

struct CommandResult {
    int status = -1;  // wait status; -1 when it did not end in time
    std::string out;
    std::string err;
    bool exited(int code) const;
};

// Runs program with args, env added to this environment, standard input
// from /dev/null; its output and error kept apart.
CommandResult run_command(const std::string &program, const std::vector<std::string> &args,
                          const Env &env = {}, milliseconds timeout = LONG_WAIT);

// A command's output, a line each, without the newlines.
std::vector<std::string> lines_of(const std::string &text);

// `plcsim <args> --socket <socket>`.
CommandResult plcsim(const std::string &socket, std::vector<std::string> args);

}  // namespace testing_support
