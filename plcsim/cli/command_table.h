// plcsim's table of commands, in the order the usage lists them, and the
// look-ups of a command and an option by name that the command line and a
// scenario file's steps share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plcsim/cli/command.h"

namespace plcsim::cli {

const std::vector<Command> &commands();

// The command of that name; nullptr for a name no row has.
const Command *command_named(std::string_view name);

// The option of that name, --socket or one a command takes; nullptr for
// one no command takes.
const Option *option_named(std::string_view name);

// Whether the command takes the option (--socket: every one does).
bool takes_option(const Command &command, std::string_view option);

// The commands that take the option, as a usage line names them: "serve",
// "watch and trace".
std::string owners_of(std::string_view option);

}  // namespace plcsim::cli
