// What the start-up and system-call benchmarks share: programs started as
// a user would start them, and a router of the benchmark's own.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wire/frame.h"

namespace bench {

// Starts argv[0] (a path) with standard input from /dev/null, standard
// output to stdoutPath and standard error to /dev/null; in a session of
// its own when newSession, so it has no controlling terminal (no console).
// The child's pid, or -1.
pid_t spawn(const std::vector<std::string> &argv, const std::string &stdoutPath = "/dev/null",
            bool newSession = false);

// The same by fork(), for a child whose peak memory is to be measured:
// one started by posix_spawn() shares the parent's memory until its exec,
// and the kernel counts the parent's size into the child's peak.
pid_t fork_exec(const std::vector<std::string> &argv, bool newSession = false);

// Waits for the child; its wait status and resource use.
int wait_for(pid_t pid, rusage &usage);

// The first program of that name on PATH; empty when there is none.
std::string find_on_path(const std::string &name);

// `plcsim serve --socket <fresh folder>/sock` with the given arguments,
// started (through wrapper, a command line such as strace's, when given)
// and left serving until it is stopped.
class BenchRouter {
public:
    explicit BenchRouter(const std::vector<std::string> &serveArgs,
                         const std::vector<std::string> &wrapper = {});
    ~BenchRouter();
    BenchRouter(const BenchRouter &) = delete;
    BenchRouter &operator=(const BenchRouter &) = delete;

    // Whether it accepted a connection within a few seconds.
    bool ready() const { return ready_; }
    const std::string &socket() const { return socket_; }
    // Ends it with SIGTERM, as a user does, and waits for it (and the wrapper).
    void stop();

private:
    std::string folder_;
    std::string socket_;
    pid_t pid_ = -1;  // the wrapper's, when there is one
    bool wrapped_ = false;
    bool ready_ = false;
};

// `plcsim web --socket socket`, its standard error to /dev/null, with the
// port and the token of the address it printed, until it is stopped.
class BenchWeb {
public:
    explicit BenchWeb(const std::string &socket);
    ~BenchWeb() { stop(); }
    BenchWeb(const BenchWeb &) = delete;
    BenchWeb &operator=(const BenchWeb &) = delete;

    bool ready() const { return port_ != 0; }
    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }
    const std::string &token() const { return token_; }
    // Ends it with SIGTERM and waits for it.
    void stop();

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string token_;
};

// A connection to the router at socketPath, -1 when none could be made.
int connect_to(const std::string &socketPath);

// Sends OPEN_PORT, or TRACE asking for format, and reads the whole answer:
// true when the router answered with status 0.
bool open_port(int fd);
bool read_trace(int fd, wire::TraceFormat format = wire::TraceFormat::TEXT);

// The middle of the values (the mean of the two middle ones for an even
// count), 0 for none.
double median(std::vector<double> v);

}  // namespace bench
