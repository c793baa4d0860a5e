#include "plcsim/cli/help_text.h"

#include <algorithm>
#include <cstdio>

#include "plcsim/cli/command_table.h"
#include "plcsim/cli/suggestions.h"
#include "plcsim/cli/usage_error.h"

namespace plcsim::cli {

const char *const SOCKET_OPTION_HELP =
    "Every command takes --socket PATH; the default is KIV_ROUTER_SOCKET, else\n"
    "$XDG_RUNTIME_DIR/kivrouter/router.sock, else /tmp/kivrouter-UID/router.sock.\n";

std::string help_text(const Command &command) {
    const CommandHelp &help = command.help;
    std::string text = "plcsim " + std::string(command.name) + ": " + help.summary + "\n\n";
    text += "usage: plcsim " + help.synopsis + "\n\n";
    if (!help.operands.empty()) {
        text += help.operands + "\n";
    }
    // Help itself reaches no router.
    if (command.name != "help") {
        text += SOCKET_OPTION_HELP;
        text += "\n";
    }
    const bool several = help.examples.find('\n') + 1 < help.examples.size();
    text += (several ? "examples:\n" : "example:\n") + help.examples;
    return text;
}

std::string usage() {
    std::string text;
    for (const Command &c : commands()) {
        text += (text.empty() ? "usage: plcsim " : "       plcsim ") + c.help.synopsis + "\n";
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
        text += "  " + std::string(c.name) + std::string(width + 2 - c.name.size(), ' ') +
                c.help.summary + "\n";
    }
    text += "\n";
    text += SOCKET_OPTION_HELP;
    text +=
        "plcsim help COMMAND (or plcsim COMMAND --help) says what a command does, its\n"
        "operands and options, with an example.\n";
    return text;
}

int print_help(const std::string *name) {
    if (name == nullptr) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    const Command *command = command_named(*name);
    if (command == nullptr) {
        return usage_error(unknown_command(*name));
    }
    std::fputs(help_text(*command).c_str(), stdout);
    return 0;
}

}  // namespace plcsim::cli
