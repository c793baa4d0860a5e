// The shape of a row of plcsim's table of commands: what a command is
// called, the operands and options it takes, its help, the checks of what
// it was given and what runs it. The command line, the help and a scenario
// file's steps all read a command from its row, so that a new command is
// one row of the table (plcsim/cli/command_table.cpp) and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plcsim::cli {

// An option of the command line: its name, whether a value follows it,
// and whether it may be given more than once, each value kept.
struct Option {
    std::string_view name;
    bool takesValue = false;
    bool repeats = false;
};

// The option every command takes: the router's socket.
inline constexpr Option SOCKET_OPTION{"--socket", true};

// Each value of an option that repeats, in the order given.
using RepeatedValues = std::map<std::string, std::vector<std::string>, std::less<>>;

// What the command line gave a command.
struct Invocation {
    std::vector<std::string> operands;
    std::map<std::string, std::string, std::less<>> options;  // by name: its value, or ""
    RepeatedValues repeated;
    std::string socketPath;
    // The words after --, for a command that runs one (run's command under
    // test).
    std::vector<std::string> command;

    bool has(std::string_view option) const { return options.contains(option); }
    std::string value_of(std::string_view option, const std::string &fallback) const {
        const auto it = options.find(option);
        return it == options.end() ? fallback : it->second;
    }
    std::vector<std::string> values_of(std::string_view option) const {
        const auto it = repeated.find(option);
        return it == repeated.end() ? std::vector<std::string>{} : it->second;
    }
    // The operand at that place, or nothing when it was left out.
    std::optional<std::string_view> operand(std::size_t n) const {
        return n < operands.size() ? std::optional<std::string_view>(operands[n]) : std::nullopt;
    }
};

// What `plcsim help COMMAND` prints of a command, and its line in the
// usage of them all.
struct CommandHelp {
    std::string synopsis;  // after "plcsim ": its operands and options
    std::string summary;   // what it does, in one line
    std::string operands;  // the operands and options, a line or more each
    std::string examples;  // a command line or more, each with what it does
};

// Why what a command was given makes no sense for it, in the words of a
// usage error; nothing when it does. It looks at the words only: the
// router is not asked.
using Check = std::optional<std::string> (*)(const Invocation &);

// What runs a checked invocation: its exit status.
using Handler = int (*)(const Invocation &);

inline constexpr std::size_t ANY_NUMBER = SIZE_MAX;

// A command: its name, how many operands it takes, the options it takes
// beside --socket (which every one takes), its help, its check (none: any
// operands of the right number) and what runs it.
struct Command {
    std::string_view name;
    std::size_t minOperands = 0;
    std::size_t maxOperands = 0;
    std::vector<Option> options;
    CommandHelp help;
    Check check = nullptr;
    Handler run = nullptr;
    // The operand at this place is taken as written, even one that looks
    // like an option: set NAME -h sets "-h".
    std::optional<std::size_t> verbatimOperand;
    // The words after -- are a command it runs, not operands of its own.
    bool takesCommand = false;
};

}  // namespace plcsim::cli
