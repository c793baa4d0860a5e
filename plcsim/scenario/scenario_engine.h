// A scenario run against a router in the same process, on the router's
// clock: the caller asks when the next step falls due and runs what is due
// by a time it chooses, so that an event loop sleeps until then and a test
// steps through a scenario without waiting. It listens to the router's
// events (hand it to Router::trace_to, alone or beside other listeners) and
// keeps the record of what the clients did, which the expectations are
// checked against (expectations.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plcsim/core/router.h"
#include "plcsim/scenario/client_record.h"
#include "plcsim/scenario/scenario_file.h"
#include "plcsim/trace/trace_event.h"

namespace plcsim::scenario {

using Clock = std::chrono::steady_clock;

// What the steps ask of the world beside the router: the command's
// terminal, and the router's socket.
class Outside {
public:
    Outside() = default;
    virtual ~Outside() = default;
    Outside(const Outside &) = delete;
    Outside &operator=(const Outside &) = delete;

    virtual void type_key(const std::string &bytes) = 0;
    virtual void change_router(const RouterStep &step) = 0;
};

// A step as it ran: when, and what came of it.
struct StepRun {
    std::size_t step = 0;  // in Scenario::steps
    Duration at{0};
    std::string outcome;  // empty when it went as written; else why not
};

class Engine : public TraceListener {
public:
    // clock: the time a client's event is recorded at (the event loop's
    // steady clock, or a test's own).
    Engine(const Scenario &scenario, Outside &outside, std::function<Clock::time_point()> clock);

    // The start of the scenario's time, with the PLC's random behaviours
    // seeded and the conditions' first state taken from the table.
    void start(Clock::time_point at, Router &router, std::uint64_t seed);
    // The time the next step falls due; nullopt when none will on the
    // clock alone (a when-step waits for a change).
    std::optional<Clock::time_point> next_due() const;
    // Every step due by now, in the order due, and the when-steps that
    // the values' changes since the last call set off. Cheap when nothing
    // is due: a comparison of the count of writes.
    void run_due(Clock::time_point now, Router &router);
    // The end after's time has come.
    bool over(Clock::time_point now) const;
    std::optional<Clock::time_point> end_time() const;

    // Told of each step as it runs: the line plcsim run prints.
    void on_step(std::function<void(const StepRun &, const Step &)> tell) {
        tell_ = std::move(tell);
    }

    const Scenario &scenario() const { return scenario_; }
    const std::vector<Record> &record() const { return record_; }
    const std::vector<StepRun> &steps_run() const { return runs_; }
    Duration since_start(Clock::time_point t) const;

    bool wants_event() override { return true; }
    void event(TraceEvent &&event) override;
    void missed() override {}

private:
    struct Due {
        Clock::time_point at;
        std::size_t step;
    };
    void run(std::size_t index, Clock::time_point now, Router &router);
    std::string apply(const PlcCommand &command, Router &router);
    void check_conditions(Clock::time_point now, Router &router, bool always = false);
    void schedule(std::size_t step, Clock::time_point at);

    const Scenario &scenario_;
    Outside &outside_;
    std::function<Clock::time_point()> clock_;
    std::function<void(const StepRun &, const Step &)> tell_;
    Clock::time_point start_{};
    SymbolTable *symbols_ = nullptr;
    std::vector<Due> due_;                   // the steps' next times, earliest first
    std::vector<std::optional<bool>> held_;  // each when-step's condition as last seen
    std::uint64_t writesSeen_ = 0;
    bool started_ = false;
    ClientId own_ = 0;  // the scenario's own client of the router, once it has changed anything
    std::uint32_t sequence_ = 0;
    std::vector<Record> record_;
    std::vector<StepRun> runs_;
};

}  // namespace plcsim::scenario
