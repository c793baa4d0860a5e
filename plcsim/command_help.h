// What `plcsim help COMMAND` (and `plcsim COMMAND --help`) prints: each
// command's synopsis, what it does in one line, its operands and options,
// and an example; and the usage of them all that `plcsim --help` prints.
#pragma once

#include <string>
#include <string_view>

namespace plcsim {

struct CommandHelp {
    std::string synopsis;  // after "plcsim ": its operands and options
    std::string summary;   // what it does, in one line
    std::string operands;  // the operands and options, a line or more each
    std::string examples;  // a command line or more, each with what it does
};

// The help of the command of that name; nullptr for a name that has none.
const CommandHelp *help_of(std::string_view command);

// The whole help of one command, as printed.
std::string help_text(std::string_view command, const CommandHelp &help);

// The line of the usage that names every command takes --socket, and where
// the socket is found without it.
extern const char *const SOCKET_OPTION_HELP;

}  // namespace plcsim
