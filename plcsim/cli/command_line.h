// plcsim's command line: the words after the program's name read, checked
// against the table of commands and handed to the command they name.
#pragma once

#include <span>
#include <string>

namespace plcsim::cli {

// Runs what the words ask for (a command, its help, the usage, the
// version) and returns the program's exit status: USAGE_ERROR, having said
// why in one line, when the words make no sense.
int run_command_line(std::span<const std::string> args);

}  // namespace plcsim::cli
