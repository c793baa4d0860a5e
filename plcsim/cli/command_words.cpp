#include "plcsim/cli/command_words.h"

#include <utility>

#include "plcsim/cli/command_table.h"
#include "plcsim/cli/suggestions.h"
#include "wire/socket_path.h"

namespace plcsim::cli {

namespace {

// Whether the word at this place is an operand taken as written even when
// it looks like an option (the VALUE of set and force).
bool is_verbatim(const Arguments &args) {
    if (args.words.empty()) {
        return false;
    }
    const Command *command = command_named(args.words[0]);
    return command != nullptr && command->verbatimOperand &&
           args.words.size() == *command->verbatimOperand + 1;
}

}  // namespace

Parsed<Arguments> read_arguments(std::span<const std::string> args) {
    Arguments read;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (options && arg == "--") {
            options = false;
            read.commandAt = read.words.size();
            continue;
        }
        if (!options || is_verbatim(read)) {
            read.words.emplace_back(arg);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            read.help = true;
        } else if (arg == "--version") {
            read.version = true;
        } else if (const Option *option = option_named(arg)) {
            if (option->takesValue && i + 1 >= args.size()) {
                return Parsed<Arguments>::failure(arg + " needs a value");
            }
            std::string &value = read.options[arg];
            value = option->takesValue ? args[++i] : "";
            if (option->repeats) {
                read.repeated[arg].push_back(value);
            }
        } else if (arg.starts_with("--")) {
            return Parsed<Arguments>::failure(unknown_option(arg));
        } else {
            read.words.emplace_back(arg);
        }
    }
    if (const auto socket = read.options.find(SOCKET_OPTION.name);
        socket != read.options.end() && socket->second.empty()) {
        return Parsed<Arguments>::failure("--socket needs a path, not an empty word");
    }
    return read;
}

Parsed<Invocation> invocation_of(const Command &command, Arguments args) {
    for (const auto &[option, value] : args.options) {
        if (!takes_option(command, option)) {
            return Parsed<Invocation>::failure(option + " is an option of " + owners_of(option) +
                                               " only");
        }
    }
    Invocation call;
    if (command.takesCommand && args.commandAt) {
        const auto at = static_cast<std::ptrdiff_t>(*args.commandAt);
        call.command.assign(args.words.begin() + at, args.words.end());
        args.words.erase(args.words.begin() + at, args.words.end());
        if (call.command.empty()) {
            return Parsed<Invocation>::failure("-- is to be followed by the command to run");
        }
    }
    const std::size_t operands = args.words.size() - 1;
    if (operands < command.minOperands || operands > command.maxOperands) {
        return Parsed<Invocation>::failure("wrong number of arguments for " +
                                           std::string(command.name));
    }
    call.operands.assign(args.words.begin() + 1, args.words.end());
    const auto socket = args.options.find(SOCKET_OPTION.name);
    call.socketPath = socket != args.options.end() ? socket->second : wire::router_socket_path();
    call.options = std::move(args.options);
    call.repeated = std::move(args.repeated);
    if (command.check != nullptr) {
        if (const auto why = command.check(call)) {
            return Parsed<Invocation>::failure(*why);
        }
    }
    return call;
}

Parsed<Invocation> invocation_of(const Command &command, std::span<const std::string> words) {
    std::vector<std::string> line{std::string(command.name)};
    line.insert(line.end(), words.begin(), words.end());
    auto args = read_arguments(line);
    if (!args) {
        return Parsed<Invocation>::failure(args.error());
    }
    if (args->help || args->version) {
        return Parsed<Invocation>::failure(std::string(args->help ? "--help" : "--version") +
                                           " is an option of plcsim alone, not of " +
                                           std::string(command.name));
    }
    return invocation_of(command, std::move(*args));
}

std::optional<std::string> check_operands(const Command &command,
                                          std::span<const std::string> words) {
    const auto call = invocation_of(command, words);
    return call ? std::nullopt : std::optional<std::string>(call.error());
}

std::optional<std::string> check_command_words(std::span<const std::string> words) {
    if (words.empty()) {
        return "no command given";
    }
    const Command *command = command_named(words[0]);
    if (command == nullptr) {
        return unknown_command(words[0]);
    }
    return check_operands(*command, words.subspan(1));
}

}  // namespace plcsim::cli
