/*
 * Runs a scenario's steps from a queue sorted by due time. start queues the timed steps and notes
 * how each comparison stands; run_due then takes off what is due, sends PLC commands through the
 * engine's own router client and looks at the conditions again after each step, so one step can
 * set off another in the same call. Meanwhile event turns the router's trace into records and
 * queues the steps that wait for a client's write. start must come before run_due, as it sets the
 * time steps are measured from and sizes held_.
 */
#include "plcsim/scenario/scenario_engine.h"

#include <algorithm>

#include "plcsim/scenario/step_frames.h"
#include "plcsim/scenario/value_order.h"
#include "wire/frame.h"
#include "wire/groups.h"

namespace plcsim::scenario {

namespace {

// The steps one call of run_due runs at most: when-steps that set each
// other off at once would otherwise never give the clients their turn.
constexpr std::size_t MOST_RUNS_AT_ONCE = 1000;

}  // namespace

// Scenario and outside are kept by reference, so both must outlive the engine.
Engine::Engine(const Scenario &scenario, Outside &outside, std::function<Clock::time_point()> clock)
    : scenario_(scenario), outside_(outside), clock_(std::move(clock)) {}

Duration Engine::since_start(Clock::time_point t) const {
    return std::chrono::duration_cast<Duration>(t - start_);
}

void Engine::start(Clock::time_point at, Router &router, std::uint64_t seed) {
    start_ = at;
    started_ = true;
    symbols_ = &router.plc().symbols();
    router.seed(seed);
    held_.assign(scenario_.steps.size(), std::nullopt);
    for (std::size_t i = 0; i < scenario_.steps.size(); ++i) {
        const Step &step = scenario_.steps[i];
        // A repeating step is queued once, for its first time; run_due queues each later one.
        if (step.kind != StepKind::WHEN) {
            schedule(i, start_ + step.at);
        }
    }
    // A change is a change from what the table holds now; a comparison
    // that holds already comes true at the start.
    for (std::size_t i = 0; i < scenario_.steps.size(); ++i) {
        const Step &step = scenario_.steps[i];
        // False instead of unknown makes a comparison that already holds look like a rise. With x
        // at 5, "when x > 3" is queued at once, while "when x becomes 5" stays unknown until the
        // first check and then waits for x to leave 5 and return.
        if (step.kind == StepKind::WHEN && step.when.trigger == Trigger::COMPARES) {
            held_[i] = false;
        }
    }
    writesSeen_ = router.writes();
    // Forced, because the count of writes was noted just above and the check would otherwise
    // return at once.
    check_conditions(at, router, true);
}

std::optional<Clock::time_point> Engine::next_due() const {
    if (due_.empty()) {
        return std::nullopt;
    }
    return due_.front().at;
}

std::optional<Clock::time_point> Engine::end_time() const {
    if (!scenario_.endAfter) {
        return std::nullopt;
    }
    return start_ + *scenario_.endAfter;
}

bool Engine::over(Clock::time_point now) const {
    const auto end = end_time();
    return end && now >= *end;
}

void Engine::schedule(std::size_t step, Clock::time_point at) {
    const Due due{at, step};
    // Steps due at the same time run in the order of the file, whichever was queued first.
    const auto place =
        std::upper_bound(due_.begin(), due_.end(), due, [](const Due &a, const Due &b) {
            return a.at < b.at || (a.at == b.at && a.step < b.step);
        });
    due_.insert(place, due);
}

void Engine::run_due(Clock::time_point now, Router &router) {
    check_conditions(now, router);
    for (std::size_t runs = 0; runs < MOST_RUNS_AT_ONCE && !due_.empty() && due_.front().at <= now;
         ++runs) {
        // Copied, since the erase and any later schedule would invalidate a reference into due_.
        const Due due = due_.front();
        due_.erase(due_.begin());
        const Step &step = scenario_.steps[due.step];
        if (step.kind == StepKind::EVERY) {
            // Counted from the due time, not from now, so lateness does not add up. With a period
            // of 100 ms, first due at 100 ms, a call at 350 ms runs the step for 100, 200 and 300
            // and leaves 400 queued.
            const auto next = due.at + step.period;
            if (!step.until || next <= start_ + *step.until) {
                schedule(due.step, next);
            }
        }
        run(due.step, now, router);
        check_conditions(now, router);
    }
}

void Engine::run(std::size_t index, Clock::time_point now, Router &router) {
    const Step &step = scenario_.steps[index];
    StepRun ran{index, since_start(now), ""};
    if (const auto *command = std::get_if<PlcCommand>(&step.action)) {
        ran.outcome = apply(*command, router);
    } else if (const auto *key = std::get_if<KeyPress>(&step.action)) {
        // Traced before it is done, so the trace shows the step ahead of what it brings about.
        router.trace_step("key " + key->name, true);
        outside_.type_key(key->bytes);
    } else {
        const RouterStep &change = std::get<RouterStep>(step.action);
        router.trace_step(change.change == RouterChange::STOP ? "stop router"
                          : change.change == RouterChange::START
                              ? "start router"
                              : "stall router " + duration_text(change.stall),
                          true);
        outside_.change_router(change);
    }
    runs_.push_back(ran);
    if (tell_) {
        // The reference points into runs_, which may move when it grows: a listener that keeps the
        // run must copy it.
        tell_(runs_.back(), step);
    }
}

std::string Engine::apply(const PlcCommand &command, Router &router) {
    std::string why;
    const auto frame = step_frame(command, router.plc().symbols(), ++sequence_, why);
    if (!frame) {
        return why;
    }
    // The scenario's own client of the router, with no socket: its changes
    // are traced as the scenario's.
    if (own_ == 0) {
        own_ = router.connect();
        router.mark_scenario(own_);
    }
    std::vector<std::uint8_t> answer;
    // The frame goes straight into the router and the answer is read on return, so the outcome is
    // known before the next step runs.
    if (!router.receive(own_, *frame, answer)) {
        return "refused by the router as malformed";
    }
    const auto split = wire::split_frame(answer);
    if (split.state != wire::FrameState::WHOLE) {
        return "";  // an answer held back: the change is made
    }
    const std::int32_t status = wire::Reader(split.payload).i32();
    return status == 0 ? "" : "refused with status " + std::to_string(status);
}

void Engine::check_conditions(Clock::time_point now, Router &router, bool always) {
    // Conditions are looked at only when something was written, and only as the values stand now:
    // a change made and undone between two checks goes unseen.
    if (!always && router.writes() == writesSeen_) {
        return;
    }
    writesSeen_ = router.writes();
    SymbolTable &symbols = router.plc().symbols();
    for (std::size_t i = 0; i < scenario_.steps.size(); ++i) {
        const Step &step = scenario_.steps[i];
        if (step.kind != StepKind::WHEN || step.when.trigger == Trigger::WRITTEN) {
            continue;
        }
        const auto part = symbols.resolve(step.when.symbol);
        if (!part) {
            continue;
        }
        const auto wanted = parse_value(part->type, step.when.value, part->value());
        if (!wanted) {
            continue;
        }
        const bool now_holds =
            holds(part->type, part->value(),
                  step.when.trigger == Trigger::BECOMES ? "=" : step.when.op, *wanted);
        // Only a rise from false to true queues the step. For "x > 3" the values 2, 4, 5, 1, 6
        // seen in turn queue it at 4 and at 6.
        if (held_[i] && !*held_[i] && now_holds) {
            schedule(i, now + step.after);
        }
        held_[i] = now_holds;
    }
}

void Engine::event(TraceEvent &&event) {
    Record r;
    r.at = since_start(clock_());
    r.client = event.client;
    r.kind = event.kind;
    r.group = event.group;
    r.symbol = event.symbol;
    r.status = event.status;
    r.freed = std::move(event.freed);
    r.freedUnnamed = event.freedUnnamed;
    r.change = std::move(event.change);
    r.byScenario = event.byScenario;
    const bool byHandle =
        event.kind == TraceKind::REQUEST && event.group == KIV_GROUP_VALUE_BY_HANDLE;
    // A request that carries bytes to write counts as a write even if it reads too, so a record is
    // never both.
    r.writes = byHandle && event.writeLength > 0;
    r.reads = byHandle && !r.writes && event.readLength > 0;
    const auto written = event.written.view();
    r.written.assign(written.begin(), written.end());
    if (symbols_ != nullptr && (r.reads || r.writes) && !r.symbol.empty()) {
        const auto part = symbols_->resolve(r.symbol);
        const auto shown = r.writes ? written : event.answered.view();
        // Bytes are shown as a value only when they fill the type exactly. A read must also have
        // succeeded, while a refused write still shows what the client tried to write.
        if (part && shown.size() == part->type.size() && (r.writes || r.status == 0)) {
            r.value = format_value(part->type, shown);
        }
    }
    // A write is a KivDll client's by handle, or a set by another of
    // plcsim's clients (the page, plcsim set); the scenario's own sets
    // answer writes and set off none.
    const bool setByClient = r.kind == TraceKind::CHANGE && !r.byScenario && r.status == 0 &&
                             r.change.starts_with("set ");
    if (r.writes || setByClient) {
        const auto now = clock_();
        for (std::size_t i = 0; i < scenario_.steps.size(); ++i) {
            const Step &step = scenario_.steps[i];
            if (step.kind == StepKind::WHEN && step.when.trigger == Trigger::WRITTEN &&
                step.when.symbol == r.symbol) {
                // Queued even with no delay: the step waits for run_due, so the router is not
                // entered again from within its own event.
                schedule(i, now + step.after);
            }
        }
    }
    record_.push_back(std::move(r));
}

}  // namespace plcsim::scenario
