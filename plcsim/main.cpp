// plcsim: the simulated router of the local node with its PLC runtime at
// port 801, and the commands that steer it while it runs.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "plcsim/client/fault_orders.h"
#include "plcsim/client/number_text.h"
#include "plcsim/command_help.h"
#include "plcsim/commands/commands.h"
#include "plcsim/commands/workbench_commands.h"
#include "plcsim/iec/symbol_sources.h"
#include "plcsim/nearest_word.h"
#include "plcsim/plc/plc_runtime.h"
#include "plcsim/plc/symbol_table.h"
#include "plcsim/plc/text.h"
#include "plcsim/scenario/scenario_run.h"
#include "plcsim/serve/serve.h"
#include "plcsim/web/listen_address.h"
#include "plcsim/web/workbench_server.h"
#include "wire/frame.h"
#include "wire/socket_path.h"

namespace {

constexpr int USAGE_ERROR = 2;

// A usage mistake: what is wrong in one line, and where to look.
int usage_error(const std::string &what) {
    std::fprintf(stderr, "plcsim: %s (see plcsim --help)\n", plcsim::text::visible(what).c_str());
    return USAGE_ERROR;
}

// The longest cycle, delay and watch interval: a day.
constexpr std::uint32_t MAX_CYCLE_MS = plcsim::MAX_DELAY_MS;
using plcsim::MAX_DELAY_MS;

int bad_number(const std::string &what, const std::string &text) {
    return usage_error(text + " is not a valid " + what);
}

// An option of the command line: its name, whether a value follows it,
// and whether it may be given more than once, each value kept.
struct Option {
    std::string_view name;
    bool takesValue = false;
    bool repeats = false;
};

constexpr std::array<Option, 11> OPTIONS{{{"--socket", true},
                                          {"--cycle-ms", true},
                                          {"--symbols", true, true},
                                          {"--verbose", false},
                                          {"--interval-ms", true},
                                          {"--json", false},
                                          {"--listen", true},
                                          {"--retain", true},
                                          {"--retain-reset", false},
                                          {"--junit", true},
                                          {"--seed", true}}};

// Each value of an option that repeats, in the order given.
using RepeatedValues = std::map<std::string, std::vector<std::string>, std::less<>>;

// What the command line gave a command.
struct Invocation {
    std::vector<std::string> operands;
    std::map<std::string, std::string, std::less<>> options;  // by name: its value, or ""
    RepeatedValues repeated;
    std::string socketPath;
    std::vector<std::string> command;  // run's command under test, the words after --

    bool has(std::string_view option) const { return options.contains(option); }
    std::string value_of(std::string_view option, const std::string &fallback) const {
        const auto it = options.find(option);
        return it == options.end() ? fallback : it->second;
    }
    std::vector<std::string> values_of(std::string_view option) const {
        const auto it = repeated.find(option);
        return it == repeated.end() ? std::vector<std::string>{} : it->second;
    }
};

using Handler = int (*)(const Invocation &);

// A command: its name, how many operands it takes, the options it takes
// beside --socket (which every one takes), and what runs it.
struct Command {
    std::string_view name;
    std::size_t minOperands = 0;
    std::size_t maxOperands = 0;
    std::vector<std::string_view> options;
    Handler run = nullptr;
};

constexpr std::size_t ANY_NUMBER = SIZE_MAX;

// A name the router could not be sent whole is refused before it is sent.
bool name_fits(const std::string &name) {
    if (name.size() <= wire::MAX_DATA) {
        return true;
    }
    usage_error("name too long: " + std::to_string(name.size()) + " bytes, at most " +
                std::to_string(wire::MAX_DATA));
    return false;
}

// The command's operand, or nothing when it was left out.
std::optional<std::string_view> operand(const Invocation &call, std::size_t n) {
    return n < call.operands.size() ? std::optional<std::string_view>(call.operands[n])
                                    : std::nullopt;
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

int run_serve(const Invocation &call) {
    const std::string cycleText = call.value_of("--cycle-ms", "0");
    const auto cycle = plcsim::number_text<std::uint32_t>(cycleText);
    if (!cycle || *cycle > MAX_CYCLE_MS) {
        return usage_error("--cycle-ms " + cycleText + " is not a whole number from 0 to " +
                           std::to_string(MAX_CYCLE_MS));
    }
    const plcsim::RetainOptions retain{call.value_of("--retain", ""), call.has("--retain-reset")};
    if (call.has("--retain") && retain.path.empty()) {
        return usage_error("--retain needs a path, not an empty word");
    }
    if (retain.reset && retain.path.empty()) {
        return usage_error("--retain-reset goes with --retain FILE");
    }
    plcsim::SymbolTable symbols = plcsim::SymbolTable::builtin();
    if (call.has("--symbols")) {
        auto loaded = plcsim::load_symbol_files(call.values_of("--symbols"));
        if (!loaded) {
            print_lines(loaded.error());
            return 1;
        }
        for (const std::string &note : loaded->notes) {
            std::fprintf(stderr, "plcsim: %s\n", note.c_str());
        }
        symbols = std::move(loaded->table);
    }
    return plcsim::serve(call.socketPath, std::chrono::milliseconds(*cycle), std::move(symbols),
                         call.has("--verbose") ? plcsim::ClientLog::EVERY_CLIENT
                                               : plcsim::ClientLog::LIBRARY_CLIENTS,
                         retain);
}

int run_get(const Invocation &call) {
    const std::string &name = call.operands[0];
    return name_fits(name) ? plcsim::get_value(call.socketPath, name) : USAGE_ERROR;
}

int run_set(const Invocation &call) {
    // The text is read by the symbol's type, which the router knows.
    const std::string &name = call.operands[0];
    return name_fits(name) ? plcsim::set_value(call.socketPath, name, call.operands[1])
                           : USAGE_ERROR;
}

int run_force(const Invocation &call) {
    const std::string &name = call.operands[0];
    return name_fits(name) ? plcsim::force_value(call.socketPath, name, call.operands[1])
                           : USAGE_ERROR;
}

int run_unforce(const Invocation &call) {
    // all: every forced symbol, which the router is asked for by no name.
    const std::string &name = call.operands[0];
    return name_fits(name) ? plcsim::unforce_value(call.socketPath, name == "all" ? "" : name)
                           : USAGE_ERROR;
}

int run_symbols(const Invocation &call) { return plcsim::list_symbols(call.socketPath); }

int run_status(const Invocation &call) { return plcsim::print_status(call.socketPath); }

int run_fail(const Invocation &call) {
    const auto order = plcsim::parse_failure(call.operands[0], call.operands[1], operand(call, 2));
    if (!order) {
        return usage_error(order.error());
    }
    if (const auto why = plcsim::unanswered_group(order->group)) {
        return usage_error(*why);
    }
    return plcsim::inject_failure(call.socketPath, order->group, order->status, order->count);
}

int run_delay(const Invocation &call) {
    const auto order = plcsim::parse_delay(call.operands[0], call.operands[1], operand(call, 2));
    if (!order) {
        return usage_error(order.error());
    }
    if (const auto why = plcsim::unanswered_group(order->group)) {
        return usage_error(*why);
    }
    return plcsim::inject_delay(call.socketPath, order->group, order->ms, order->count);
}

int run_watch(const Invocation &call) {
    const std::string intervalText = call.value_of("--interval-ms", "100");
    const auto interval = plcsim::number_text<std::uint32_t>(intervalText);
    if (!interval || *interval == 0 || *interval > MAX_DELAY_MS) {
        return bad_number("interval (1 to " + std::to_string(MAX_DELAY_MS) + " ms)", intervalText);
    }
    for (const std::string &name : call.operands) {
        if (!name_fits(name)) {
            return USAGE_ERROR;
        }
    }
    return plcsim::watch_values(call.socketPath, call.operands,
                                std::chrono::milliseconds(*interval));
}

int run_trace(const Invocation &call) {
    return plcsim::print_trace(
        call.socketPath, call.has("--json") ? wire::TraceFormat::JSON : wire::TraceFormat::TEXT);
}

int run_web(const Invocation &call) {
    const auto address = plcsim::parse_listen_address(call.value_of("--listen", "127.0.0.1:0"));
    if (!address) {
        return usage_error(address.error());
    }
    return plcsim::serve_workbench(call.socketPath, *address);
}

int run_run(const Invocation &call) {
    plcsim::scenario::RunOptions options;
    options.scenario = call.operands[0];
    options.symbolFiles = call.values_of("--symbols");
    options.junit = call.value_of("--junit", "");
    if (call.has("--junit") && options.junit.empty()) {
        return usage_error("--junit needs a path, not an empty word");
    }
    if (call.has("--seed")) {
        const std::string seedText = call.value_of("--seed", "");
        options.seed = plcsim::number_text<std::uint64_t>(seedText);
        if (!options.seed) {
            return bad_number("seed (a whole number)", seedText);
        }
    }
    if (call.has("--socket")) {
        return usage_error("run serves at a private socket of its own, not at --socket");
    }
    options.command = call.command;
    return plcsim::scenario::run_scenario(options);
}

int run_help(const Invocation &call);

const std::vector<Command> &commands() {
    static const std::vector<Command> all{
        {"serve",
         0,
         0,
         {"--cycle-ms", "--symbols", "--verbose", "--retain", "--retain-reset"},
         run_serve},
        {"get", 1, 1, {}, run_get},
        {"set", 2, 2, {}, run_set},
        {"force", 2, 2, {}, run_force},
        {"unforce", 1, 1, {}, run_unforce},
        {"symbols", 0, 0, {}, run_symbols},
        {"status", 0, 0, {}, run_status},
        {"fail", 2, 3, {}, run_fail},
        {"delay", 2, 3, {}, run_delay},
        {"watch", 1, ANY_NUMBER, {"--interval-ms"}, run_watch},
        {"trace", 0, 0, {"--json"}, run_trace},
        {"web", 0, 0, {"--listen"}, run_web},
        {"run", 1, 1, {"--symbols", "--junit", "--seed"}, run_run},
        {"help", 0, 1, {}, run_help},
    };
    return all;
}

const Command *command_named(std::string_view name) {
    const auto &all = commands();
    const auto it =
        std::find_if(all.begin(), all.end(), [name](const Command &c) { return c.name == name; });
    return it == all.end() ? nullptr : &*it;
}

// What plcsim --help prints: each command's synopsis, and where to read on.
std::string usage() {
    std::string text;
    for (const Command &c : commands()) {
        const plcsim::CommandHelp *help = plcsim::help_of(c.name);
        text += (text.empty() ? "usage: plcsim " : "       plcsim ") +
                (help != nullptr ? help->synopsis : std::string(c.name)) + "\n";
    }
    text +=
        "       plcsim --help\n"
        "       plcsim --version\n"
        "\n";
    // What each does, in the words its own help begins with.
    std::size_t width = 0;
    for (const Command &c : commands()) {
        width = std::max(width, c.name.size());
    }
    for (const Command &c : commands()) {
        const plcsim::CommandHelp *help = plcsim::help_of(c.name);
        text += "  " + std::string(c.name) + std::string(width + 2 - c.name.size(), ' ') +
                (help != nullptr ? help->summary : std::string()) + "\n";
    }
    text += "\n";
    text += plcsim::SOCKET_OPTION_HELP;
    text +=
        "plcsim help COMMAND (or plcsim COMMAND --help) says what a command does, its\n"
        "operands and options, with an example.\n";
    return text;
}

// The commands, as a usage line lists them, and the one nearest to a
// mistyped name when there is one near enough.
std::string commands_beside(std::string_view mistyped) {
    std::vector<std::string_view> names;
    for (const Command &c : commands()) {
        names.push_back(c.name);
    }
    std::string text;
    if (const auto nearest = plcsim::nearest_word(mistyped, names)) {
        text = " (did you mean " + std::string(*nearest) + "?)";
    }
    text += "; the commands are";
    for (const std::string_view name : names) {
        text += (name == names.front() ? " " : ", ") + std::string(name);
    }
    return text;
}

int unknown_command(const std::string &name) {
    return usage_error("unknown command " + name + commands_beside(name));
}

// The help of one command; the usage of them all without one.
int print_help(const std::string *name) {
    if (name == nullptr) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (command_named(*name) == nullptr) {
        return unknown_command(*name);
    }
    const plcsim::CommandHelp *help = plcsim::help_of(*name);
    if (help == nullptr) {
        std::fprintf(stderr, "plcsim: no help is written for %s\n", name->c_str());
        return 1;
    }
    std::fputs(plcsim::help_text(*name, *help).c_str(), stdout);
    return 0;
}

int run_help(const Invocation &call) {
    return print_help(call.operands.empty() ? nullptr : call.operands.data());
}

const Option *option_named(std::string_view name) {
    const auto *const it = std::find_if(OPTIONS.begin(), OPTIONS.end(),
                                        [name](const Option &o) { return o.name == name; });
    return it == OPTIONS.end() ? nullptr : &*it;
}

// The commands that take the option, as a usage line names them.
std::string owners_of(std::string_view option) {
    std::string owners;
    for (const Command &c : commands()) {
        if (std::find(c.options.begin(), c.options.end(), option) != c.options.end()) {
            owners += (owners.empty() ? "" : " and ") + std::string(c.name);
        }
    }
    return owners;
}

// " (did you mean --json?)" for a mistyped option near enough to one.
std::string nearest_option(std::string_view mistyped) {
    std::vector<std::string_view> names{"--help", "--version"};
    for (const Option &o : OPTIONS) {
        names.push_back(o.name);
    }
    const auto nearest = plcsim::nearest_word(mistyped, names);
    return nearest ? " (did you mean " + std::string(*nearest) + "?)" : "";
}

struct Arguments {
    std::vector<std::string> words;  // the command and its operands
    std::map<std::string, std::string, std::less<>> options;
    RepeatedValues repeated;
    // Where -- stood among the words: run's command under test follows it.
    std::optional<std::size_t> commandAt;
    bool help = false;
    bool version = false;
};

// Whether the word at this place is the VALUE of set or force, which is
// taken as it is even when it looks like an option: set NAME -h sets "-h".
bool is_set_value(const Arguments &args) {
    return args.words.size() == 2 && (args.words[0] == "set" || args.words[0] == "force");
}

// The options and the words between them; a usage error's exit status
// when they make no sense. After --, every word is a word.
std::optional<int> parse(int argc, char **argv, Arguments &args) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
            args.commandAt = args.words.size();
            continue;
        }
        if (!options || is_set_value(args)) {
            args.words.emplace_back(arg);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            args.help = true;
        } else if (arg == "--version") {
            args.version = true;
        } else if (const Option *option = option_named(arg)) {
            if (option->takesValue && i + 1 >= argc) {
                return usage_error(arg + " needs a value");
            }
            args.options[arg] = option->takesValue ? argv[++i] : "";
            if (option->repeats) {
                args.repeated[arg].push_back(args.options[arg]);
            }
        } else if (arg.starts_with("--")) {
            return usage_error("unknown option " + arg + nearest_option(arg));
        } else {
            args.words.emplace_back(arg);
        }
    }
    if (const auto socket = args.options.find("--socket");
        socket != args.options.end() && socket->second.empty()) {
        return usage_error("--socket needs a path, not an empty word");
    }
    return std::nullopt;
}

// The command the words name, checked against its own operands and
// options, and run.
int run(Arguments &args) {
    const std::string &name = args.words[0];
    const Command *command = command_named(name);
    if (command == nullptr) {
        return unknown_command(name);
    }
    for (const auto &[option, value] : args.options) {
        if (option != "--socket" && std::find(command->options.begin(), command->options.end(),
                                              option) == command->options.end()) {
            return usage_error(option + " is an option of " + owners_of(option) + " only");
        }
    }
    Invocation call;
    if (name == "run" && args.commandAt) {
        call.command.assign(args.words.begin() + static_cast<std::ptrdiff_t>(*args.commandAt),
                            args.words.end());
        args.words.resize(*args.commandAt);
        if (call.command.empty()) {
            return usage_error("-- is to be followed by the command under test");
        }
    }
    const std::size_t operands = args.words.size() - 1;
    if (operands < command->minOperands || operands > command->maxOperands) {
        return usage_error("wrong number of arguments for " + name);
    }
    call.operands.assign(args.words.begin() + 1, args.words.end());
    call.socketPath =
        args.options.contains("--socket") ? args.options["--socket"] : wire::router_socket_path();
    call.options = std::move(args.options);
    call.repeated = std::move(args.repeated);
    return command->run(call);
}

}  // namespace

int main(int argc, char **argv) {
    Arguments args;
    if (const auto error = parse(argc, argv, args)) {
        return *error;
    }
    if (args.help) {
        // plcsim get --help, and plcsim help get --help too: that command's.
        const bool ofHelp = !args.words.empty() && args.words[0] == "help";
        const std::size_t named = ofHelp && args.words.size() > 1 ? 1 : 0;
        return print_help(args.words.size() > named ? &args.words[named] : nullptr);
    }
    if (args.version) {
        std::puts("plcsim " PROJECT_VERSION);
        return 0;
    }
    if (args.words.empty()) {
        return usage_error("no command given");
    }
    return run(args);
}
