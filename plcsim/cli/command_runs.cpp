#include "plcsim/cli/command_runs.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "plcsim/cli/command_words.h"
#include "plcsim/cli/help_text.h"
#include "plcsim/client/fault_orders.h"
#include "plcsim/client/number_text.h"
#include "plcsim/commands/commands.h"
#include "plcsim/commands/router_commands.h"
#include "plcsim/iec/symbol_sources.h"
#include "plcsim/plc/symbol_table.h"
#include "plcsim/record/record_command.h"
#include "plcsim/scenario/scenario_run.h"
#include "plcsim/serve/serve.h"
#include "plcsim/web/listen_address.h"
#include "plcsim/web/web_server.h"
#include "wire/frame.h"

namespace plcsim::cli {

namespace {

// The longest cycle, delay and watch interval: a day.
constexpr std::uint32_t MAX_CYCLE_MS = MAX_DELAY_MS;

// Each check and its run read an option or an operand through the same
// function, so that what a check lets through is what the run reads.

Parsed<std::chrono::milliseconds> cycle_of(const Invocation &call) {
    const std::string text = call.value_of("--cycle-ms", "0");
    const auto cycle = number_text<std::uint32_t>(text);
    if (!cycle || *cycle > MAX_CYCLE_MS) {
        return Parsed<std::chrono::milliseconds>::failure("--cycle-ms " + text +
                                                          " is not a whole number from 0 to " +
                                                          std::to_string(MAX_CYCLE_MS));
    }
    return std::chrono::milliseconds(*cycle);
}

// --seed N, for serve and run alike: the seed every random draw of the
// router starts from, none when it is not given.
Parsed<std::optional<std::uint64_t>> seed_of(const Invocation &call) {
    if (!call.has("--seed")) {
        return std::optional<std::uint64_t>();
    }
    const std::string text = call.value_of("--seed", "");
    const auto seed = number_text<std::uint64_t>(text);
    if (!seed) {
        return Parsed<std::optional<std::uint64_t>>::failure(
            "--seed " + text + " is not a whole number from 0 to " + std::to_string(UINT64_MAX));
    }
    return std::optional<std::uint64_t>(*seed);
}

RetainOptions retain_of(const Invocation &call) {
    return {call.value_of("--retain", ""), call.has("--retain-reset")};
}

Parsed<std::chrono::milliseconds> interval_of(const Invocation &call) {
    const std::string text = call.value_of("--interval-ms", "100");
    const auto interval = number_text<std::uint32_t>(text);
    if (!interval || *interval == 0 || *interval > MAX_DELAY_MS) {
        return Parsed<std::chrono::milliseconds>::failure(text + " is not a valid interval (1 to " +
                                                          std::to_string(MAX_DELAY_MS) + " ms)");
    }
    return std::chrono::milliseconds(*interval);
}

Parsed<ListenAddress> address_of(const Invocation &call) {
    return parse_listen_address(call.value_of("--listen", "127.0.0.1:0"));
}

Parsed<wire::Failure> failure_of(const Invocation &call) {
    return parse_failure(call.operands[0], call.operands[1], call.operand(2));
}

Parsed<wire::Delay> delay_of(const Invocation &call) {
    return parse_delay(call.operands[0], call.operands[1], call.operand(2));
}

// A name the router could not be sent whole is refused before it is sent.
std::optional<std::string> name_too_long(const std::string &name) {
    if (name.size() <= wire::MAX_DATA) {
        return std::nullopt;
    }
    return "name too long: " + std::to_string(name.size()) + " bytes, at most " +
           std::to_string(wire::MAX_DATA);
}

// A fault order read, and refused when its group is one the PLC answers
// no request of, so that it would never come due.
template <typename Order>
std::optional<std::string> order_check(const Parsed<Order> &order) {
    if (!order) {
        return order.error();
    }
    return unanswered_group(order->group);
}

// Each line of the text on standard error, as plcsim's own.
void print_lines(const std::string &text) {
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        std::fprintf(stderr, "plcsim: %s\n", text.substr(start, end - start).c_str());
    }
    std::fprintf(stderr, "plcsim: %s\n", text.substr(start).c_str());
}

}  // namespace

std::optional<std::string> check_serve(const Invocation &call) {
    if (const auto cycle = cycle_of(call); !cycle) {
        return cycle.error();
    }
    if (const auto seed = seed_of(call); !seed) {
        return seed.error();
    }
    const RetainOptions retain = retain_of(call);
    if (call.has("--retain") && retain.path.empty()) {
        return "--retain needs a path, not an empty word";
    }
    if (retain.reset && retain.path.empty()) {
        return "--retain-reset goes with --retain FILE";
    }
    return std::nullopt;
}

int run_serve(const Invocation &call) {
    SymbolTable symbols = SymbolTable::builtin();
    if (call.has("--symbols")) {
        auto loaded = load_symbol_files(call.values_of("--symbols"));
        if (!loaded) {
            print_lines(loaded.error());
            return 1;
        }
        for (const std::string &note : loaded->notes) {
            std::fprintf(stderr, "plcsim: %s\n", note.c_str());
        }
        symbols = std::move(loaded->table);
    }
    return serve(call.socketPath, *cycle_of(call), std::move(symbols),
                 call.has("--verbose") ? ClientLog::EVERY_CLIENT : ClientLog::LIBRARY_CLIENTS,
                 retain_of(call), *seed_of(call));
}

std::optional<std::string> check_name(const Invocation &call) {
    return name_too_long(call.operands[0]);
}

std::optional<std::string> check_names(const Invocation &call) {
    for (const std::string &name : call.operands) {
        if (auto why = name_too_long(name)) {
            return why;
        }
    }
    return std::nullopt;
}

int run_get(const Invocation &call) { return get_value(call.socketPath, call.operands[0]); }

int run_set(const Invocation &call) {
    // The text is read by the symbol's type, which the router knows.
    return set_value(call.socketPath, call.operands[0], call.operands[1]);
}

int run_force(const Invocation &call) {
    return force_value(call.socketPath, call.operands[0], call.operands[1]);
}

int run_unforce(const Invocation &call) {
    // all: every forced symbol, which the router is asked for by no name.
    const std::string &name = call.operands[0];
    return unforce_value(call.socketPath, name == "all" ? "" : name);
}

int run_symbols(const Invocation &call) { return list_symbols(call.socketPath); }

int run_status(const Invocation &call) { return print_status(call.socketPath); }

std::optional<std::string> check_fail(const Invocation &call) {
    return order_check(failure_of(call));
}

int run_fail(const Invocation &call) {
    const auto order = failure_of(call);
    return inject_failure(call.socketPath, order->group, order->status, order->count);
}

std::optional<std::string> check_delay(const Invocation &call) {
    return order_check(delay_of(call));
}

int run_delay(const Invocation &call) {
    const auto order = delay_of(call);
    return inject_delay(call.socketPath, order->group, order->ms, order->count);
}

std::optional<std::string> check_fault(wire::FaultKind kind, const Invocation &call) {
    return order_check(parse_fault(kind, std::span<const std::string>(call.operands)));
}

int run_fault(wire::FaultKind kind, const Invocation &call) {
    return inject_fault(call.socketPath,
                        *parse_fault(kind, std::span<const std::string>(call.operands)));
}

namespace {

// --expect PID|PORT: the client whose doings a recording writes as expect
// lines, by the process id or the port number its events carry.
Parsed<std::optional<std::int64_t>> expected_of(const Invocation &call) {
    if (!call.has("--expect")) {
        return std::optional<std::int64_t>();
    }
    const std::string text = call.value_of("--expect", "");
    const auto number = number_text<std::uint32_t>(text);
    if (!number || *number == 0) {
        return Parsed<std::optional<std::int64_t>>::failure(
            "--expect " + text + " is not a process id nor a port number");
    }
    return std::optional<std::int64_t>(*number);
}

}  // namespace

std::optional<std::string> check_record(const Invocation &call) {
    if (call.operands[0].empty()) {
        return "record needs a file to write, not an empty word";
    }
    if (const auto expected = expected_of(call); !expected) {
        return expected.error();
    }
    return std::nullopt;
}

int run_record(const Invocation &call) {
    return record_session(call.socketPath, call.operands[0], *expected_of(call));
}

std::optional<std::string> check_watch(const Invocation &call) {
    if (const auto interval = interval_of(call); !interval) {
        return interval.error();
    }
    return check_names(call);
}

int run_watch(const Invocation &call) {
    return watch_values(call.socketPath, call.operands, *interval_of(call));
}

int run_trace(const Invocation &call) {
    return print_trace(call.socketPath,
                       call.has("--json") ? wire::TraceFormat::JSON : wire::TraceFormat::TEXT);
}

std::optional<std::string> check_web(const Invocation &call) {
    if (const auto address = address_of(call); !address) {
        return address.error();
    }
    return std::nullopt;
}

int run_web(const Invocation &call) { return serve_web(call.socketPath, *address_of(call)); }

int run_help(const Invocation &call) {
    return print_help(call.operands.empty() ? nullptr : call.operands.data());
}

std::optional<std::string> check_run(const Invocation &call) {
    if (call.has("--junit") && call.value_of("--junit", "").empty()) {
        return "--junit needs a path, not an empty word";
    }
    if (call.has(SOCKET_OPTION.name)) {
        return "run serves at a private socket of its own, not at --socket";
    }
    if (const auto seed = seed_of(call); !seed) {
        return seed.error();
    }
    return std::nullopt;
}

int run_run(const Invocation &call) {
    scenario::RunOptions options;
    options.scenario = call.operands[0];
    options.symbolFiles = call.values_of("--symbols");
    options.junit = call.value_of("--junit", "");
    options.seed = *seed_of(call);
    options.command = call.command;
    // A step's command is read by this table's rows, as the command line's is.
    options.check = check_command_words;
    return scenario::run_scenario(options);
}

}  // namespace plcsim::cli
