/*
 * Turns the program's arguments into an exit status. Help is settled first, then the version, and
 * only then is the first word looked up as a command. Its handler runs only once invocation_of has
 * accepted the rest.
 */
#include "plcsim/cli/command_line.h"

#include <cstdio>
#include <utility>

#include "plcsim/cli/command_table.h"
#include "plcsim/cli/command_words.h"
#include "plcsim/cli/help_text.h"
#include "plcsim/cli/suggestions.h"
#include "plcsim/cli/usage_error.h"

namespace plcsim::cli {

int run_command_line(std::span<const std::string> args) {
    auto read = read_arguments(args);
    if (!read) {
        return usage_error(read.error());
    }
    if (read->help) {
        // plcsim get --help, and plcsim help get --help too: that command's.
        const auto &words = read->words;
        const bool ofHelp = !words.empty() && words[0] == "help";
        // "get --help" picks word 0 and "help get --help" word 1. "help --help" stays at 0, and
        // with no words print_help gets null.
        const std::size_t named = ofHelp && words.size() > 1 ? 1 : 0;
        return print_help(words.size() > named ? &words[named] : nullptr);
    }
    if (read->version) {
        std::puts("plcsim " PROJECT_VERSION);
        return 0;
    }
    if (read->words.empty()) {
        return usage_error("no command given");
    }
    const Command *command = command_named(read->words[0]);
    if (command == nullptr) {
        return usage_error(unknown_command(read->words[0]));
    }
    const auto call = invocation_of(*command, std::move(*read));
    if (!call) {
        return usage_error(call.error());
    }
    return command->run(*call);
}

}  // namespace plcsim::cli
