#include "plcsim/scenario/scenario_engine.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "plcsim/client/fault_orders.h"
#include "plcsim/scenario/value_order.h"
#include "wire/fault_limits.h"
#include "wire/frame.h"
#include "wire/groups.h"
#include "wire/messages.h"

namespace plcsim::scenario {

namespace {

// The steps one call of run_due runs at most: when-steps that set each
// other off at once would otherwise never give the clients their turn.
constexpr std::size_t MOST_RUNS_AT_ONCE = 1000;

std::string where(const Scenario &s, std::size_t line) {
    return s.file + ":" + std::to_string(line) + ": ";
}

// The value a step or an expectation names, for the part it is of; why
// it is none.
Parsed<std::vector<std::uint8_t>> value_for(const SymbolPart &part, const std::string &text) {
    auto bytes = parse_value(part.type, text, part.value());
    if (!bytes) {
        return Parsed<std::vector<std::uint8_t>>::failure(text + " is no value of " + part.name +
                                                          " (" + part.type.name() +
                                                          "): " + bytes.error());
    }
    return bytes;
}

// The value that set and force give the part: another symbol's, or the text's.
Parsed<std::vector<std::uint8_t>> new_value(SymbolTable &symbols, const SymbolPart &part,
                                            const std::string &text) {
    if (const auto source = symbols.resolve(text)) {
        if (source->type == part.type) {
            const auto bytes = source->value();
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        }
        // Between types, by the value's text: an INT's 5 sets a REAL to 5.
        return value_for(part, format_value(source->type, source->value()));
    }
    return value_for(part, text);
}

std::string symbol_fault(SymbolTable &symbols, const std::string &name,
                         std::optional<SymbolPart> &part) {
    part = symbols.resolve(name);
    return part ? "" : "no symbol is named " + name;
}

std::string command_fault(SymbolTable &symbols, const PlcCommand &command) {
    const std::vector<std::string> &w = command.words;
    if (w[0] == "unforce" && w[1] == "all") {
        return "";
    }
    if (w[0] != "set" && w[0] != "force" && w[0] != "unforce") {
        return "";  // the faults' operands were checked as the file was read
    }
    std::optional<SymbolPart> part;
    if (std::string why = symbol_fault(symbols, w[1], part); !why.empty()) {
        return why;
    }
    if (w[0] == "unforce") {
        return "";
    }
    if (part->constant()) {
        return part->name + " is a constant: nothing may change it";
    }
    const auto bytes = new_value(symbols, *part, w[2]);
    return bytes ? "" : bytes.error();
}

std::string condition_fault(SymbolTable &symbols, const Condition &c) {
    std::optional<SymbolPart> part;
    if (std::string why = symbol_fault(symbols, c.symbol, part); !why.empty()) {
        return why;
    }
    if (c.trigger == Trigger::WRITTEN) {
        return "";
    }
    if (!c.op.empty() && c.op != "=" && c.op != "<>" && !ordered(part->type)) {
        return c.symbol + " is a " + part->type.name() + ": " + c.op + " compares numbers only";
    }
    const auto bytes = value_for(*part, c.value);
    return bytes ? "" : bytes.error();
}

std::string expectation_fault(SymbolTable &symbols, const Expectation &e) {
    if (e.kind != ExpectKind::READ && e.kind != ExpectKind::WRITE &&
        e.kind != ExpectKind::NO_WRITE) {
        return "";
    }
    std::optional<SymbolPart> part;
    if (std::string why = symbol_fault(symbols, e.symbol, part); !why.empty()) {
        return why;
    }
    if (e.kind != ExpectKind::WRITE) {
        return "";
    }
    const auto bytes = value_for(*part, e.value);
    return bytes ? "" : bytes.error();
}

std::string hex_group(std::uint32_t group) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%04X", group);
    return hex.data();
}

}  // namespace

std::vector<std::string> check_against(const Scenario &scenario, SymbolTable &symbols) {
    std::vector<std::string> faults;
    for (const Step &step : scenario.steps) {
        std::string why;
        if (step.kind == StepKind::WHEN) {
            why = condition_fault(symbols, step.when);
        }
        if (const auto *command = std::get_if<PlcCommand>(&step.action); why.empty() && command) {
            why = command_fault(symbols, *command);
        }
        if (!why.empty()) {
            faults.push_back(where(scenario, step.line) + why);
        }
    }
    for (const Expectation &e : scenario.expectations) {
        if (std::string why = expectation_fault(symbols, e); !why.empty()) {
            faults.push_back(where(scenario, e.line) + why);
        }
    }
    return faults;
}

std::string Record::line() const {
    std::string text = duration_text(at) + " client " + std::to_string(client) + " ";
    const std::string failed = status != 0 ? " (status " + std::to_string(status) + ")" : "";
    switch (kind) {
    case TraceKind::OPEN_PORT:
        return text + "opened its port";
    case TraceKind::LOCAL_ADDRESS:
        return text + "asked for the local address";
    case TraceKind::DISCONNECT:
        if (freed.empty() && freedUnnamed == 0) {
            return text + "ended, every handle it took released";
        } else {
            std::string names;
            for (const std::string &name : freed) {
                names += (names.empty() ? "" : ", ") + name;
            }
            if (freedUnnamed > 0) {
                names += (names.empty() ? "" : " and ") + std::to_string(freedUnnamed) + " more";
            }
            return text + "ended holding the handles of " + names + ", left to the router";
        }
    case TraceKind::CHANGE:
        // What the scenario, or another of plcsim's clients, changed.
        return duration_text(at) + " " +
               (byScenario ? "scenario" : "client " + std::to_string(client)) + ": " + change +
               failed;
    case TraceKind::REQUEST:
        break;
    }
    switch (group) {
    case KIV_GROUP_HANDLE_BY_NAME:
        return text + "took a handle of " + symbol + failed;
    case KIV_GROUP_RELEASE_HANDLE:
        return text + "released the handle of " + symbol + failed;
    case KIV_GROUP_VALUE_BY_HANDLE:
        if (writes) {
            return text + "wrote " + symbol + " " + (value.empty() ? "(a part)" : value) + failed;
        }
        return text + "read " + symbol + (value.empty() ? "" : ": " + value) + failed;
    default:
        return text + "asked group " + hex_group(group) + failed;
    }
}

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
        if (step.kind != StepKind::WHEN) {
            schedule(i, start_ + step.at);
        }
    }
    // A change is a change from what the table holds now; a comparison
    // that holds already comes true at the start.
    for (std::size_t i = 0; i < scenario_.steps.size(); ++i) {
        const Step &step = scenario_.steps[i];
        if (step.kind == StepKind::WHEN && step.when.trigger == Trigger::COMPARES) {
            held_[i] = false;
        }
    }
    writesSeen_ = router.writes();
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
        const Due due = due_.front();
        due_.erase(due_.begin());
        const Step &step = scenario_.steps[due.step];
        if (step.kind == StepKind::EVERY) {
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
        tell_(runs_.back(), step);
    }
}

// The step's change as the frame plcsim's own command sends for it, so
// that the router makes it, answers it and traces it as it does any
// change; nullopt, with why, when the words name no change it can make.
std::optional<std::vector<std::uint8_t>> Engine::frame_of(const PlcCommand &command,
                                                          SymbolTable &symbols, std::string &why) {
    const std::vector<std::string> &w = command.words;
    std::vector<std::uint8_t> frame;
    const auto begin = [&](wire::Kind kind) { return wire::begin_frame(frame, kind, ++sequence_); };
    wire::Writer out(frame);
    const auto operand = [&](std::size_t n) {
        return n < w.size() ? std::optional<std::string_view>(w[n]) : std::nullopt;
    };
    if (w[0] == "set" || w[0] == "force") {
        const auto part = symbols.resolve(w[1]);
        if (!part) {
            why = "no symbol is named " + w[1];
            return std::nullopt;
        }
        const auto bytes = new_value(symbols, *part, w[2]);
        if (!bytes) {
            why = bytes.error();
            return std::nullopt;
        }
        const std::size_t start = begin(w[0] == "set" ? wire::Kind::SET_VALUE : wire::Kind::FORCE);
        wire::encode_new_value(out, {w[1], *bytes});
        wire::finish_frame(frame, start);
        return frame;
    }
    if (w[0] == "unforce") {
        const std::size_t start = begin(wire::Kind::UNFORCE);
        // No name: everything forced.
        wire::encode_value_name(out, w[1] == "all" ? std::string_view() : std::string_view(w[1]));
        wire::finish_frame(frame, start);
        return frame;
    }
    if (w[0] == "fail") {
        const auto order = parse_failure(w[1], w[2], operand(3));
        if (!order) {
            why = order.error();
            return std::nullopt;
        }
        const std::size_t start = begin(wire::Kind::INJECT_FAILURE);
        wire::encode_failure(out, *order);
        wire::finish_frame(frame, start);
        return frame;
    }
    if (w[0] == "delay") {
        const auto order = parse_delay(w[1], w[2], operand(3));
        if (!order) {
            why = order.error();
            return std::nullopt;
        }
        const std::size_t start = begin(wire::Kind::INJECT_DELAY);
        wire::encode_delay(out, *order);
        wire::finish_frame(frame, start);
        return frame;
    }
    const wire::FaultKind kind = w[0] == "cut"    ? wire::FaultKind::CUT
                                 : w[0] == "drop" ? wire::FaultKind::DROP
                                                  : wire::FaultKind::GARBLE;
    const auto order = parse_fault(kind, std::span<const std::string>(w).subspan(1));
    if (!order) {
        why = order.error();
        return std::nullopt;
    }
    const std::size_t start = begin(wire::Kind::INJECT_FAULT);
    wire::encode_fault(out, *order);
    wire::finish_frame(frame, start);
    return frame;
}

std::string Engine::apply(const PlcCommand &command, Router &router) {
    std::string why;
    const auto frame = frame_of(command, router.plc().symbols(), why);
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
    r.writes = byHandle && event.writeLength > 0;
    r.reads = byHandle && !r.writes && event.readLength > 0;
    const auto written = event.written.view();
    r.written.assign(written.begin(), written.end());
    if (symbols_ != nullptr && (r.reads || r.writes) && !r.symbol.empty()) {
        const auto part = symbols_->resolve(r.symbol);
        const auto shown = r.writes ? written : event.answered.view();
        if (part && shown.size() == part->type.size() && (r.writes || r.status == 0)) {
            r.value = format_value(part->type, shown);
        }
    }
    if (r.writes) {
        const auto now = clock_();
        for (std::size_t i = 0; i < scenario_.steps.size(); ++i) {
            const Step &step = scenario_.steps[i];
            if (step.kind == StepKind::WHEN && step.when.trigger == Trigger::WRITTEN &&
                step.when.symbol == r.symbol) {
                schedule(i, now + step.after);
            }
        }
    }
    record_.push_back(std::move(r));
}

}  // namespace plcsim::scenario
