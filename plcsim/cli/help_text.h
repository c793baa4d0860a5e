// What `plcsim help COMMAND` (and `plcsim COMMAND --help`) prints, laid
// out from the command's row, and the usage of them all that
// `plcsim --help` prints.
#pragma once

#include <string>

#include "plcsim/cli/command.h"

namespace plcsim::cli {

// The whole help of one command, as printed.
std::string help_text(const Command &command);

// Each command's synopsis, what each does, and where to read on.
std::string usage();

// The help of the command of that name on standard output; the usage of
// them all without one. A usage error for a name no command has.
int print_help(const std::string *name);

// The line of the usage that names every command takes --socket, and where
// the socket is found without it.
extern const char *const SOCKET_OPTION_HELP;

}  // namespace plcsim::cli
