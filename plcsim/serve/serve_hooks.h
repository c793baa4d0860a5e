// A driver of the router in serve's own process, on serve's one thread:
// plcsim run's scenario. serve's event loop tells it of every round, wakes
// for its times and its descriptors, hands it every event of the clients'
// traffic, and lets it stop, start and stall the router as a test of a
// client needs, the PLC's table kept across all of it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "plcsim/core/router.h"
#include "plcsim/plc/symbol_table.h"

namespace plcsim {

// What the driver may do to the router it drives.
class ServeControl {
public:
    ServeControl() = default;
    virtual ~ServeControl() = default;
    ServeControl(const ServeControl &) = delete;
    ServeControl &operator=(const ServeControl &) = delete;

    virtual Router &router() = 0;
    // As a router that has gone: the listener closed (a client's connect
    // is refused), every client's connection closed, the table kept.
    virtual void stop_listening() = 0;
    // Listening again at the same path; false, having said why, when it
    // cannot.
    virtual bool listen_again() = 0;
    // As a stopped process: for this long nothing is read, answered or
    // accepted; then all of it goes on where it was.
    virtual void stall_for(std::chrono::milliseconds how_long) = 0;
    // The descriptor's readability (or its end) is told to readable().
    virtual bool watch_fd(int fd) = 0;
    virtual void forget_fd(int fd) = 0;
    // The loop ends after this round.
    virtual void end() = 0;
};

class ServeHooks {
public:
    using Clock = std::chrono::steady_clock;

    ServeHooks() = default;
    virtual ~ServeHooks() = default;
    ServeHooks(const ServeHooks &) = delete;
    ServeHooks &operator=(const ServeHooks &) = delete;

    // Once, when the router listens and its clock has started.
    virtual void started(ServeControl &control) = 0;
    // When the loop is to wake next for the driver; nullopt: not on time.
    virtual std::optional<Clock::time_point> next_due() = 0;
    // After every round of the loop, whatever woke it.
    virtual void round(ServeControl &control) = 0;
    virtual void readable(int fd, ServeControl &control) = 0;
    // SIGTERM, SIGINT or SIGHUP: the driver ends what it started and then
    // the loop; a second signal ends the loop at once.
    virtual void interrupted(ServeControl &control) = 0;
    // Told of every event of the clients' traffic, beside the trace's
    // readers; never null.
    virtual TraceListener &listener() = 0;
};

// Serves the symbols at socketPath, in a folder the caller made its own,
// with the driver beside the router, until the driver ends it or a second
// stop signal comes; no log of clients. 0 when it served, 1 when it could
// not start, having said why.
int serve_driven(const std::string &socketPath, std::chrono::milliseconds cycle,
                 SymbolTable symbols, ServeHooks &hooks);

}  // namespace plcsim
