// What plcsim says of a word it does not know: the command or option it
// was most likely meant to be, and for a command, the ones there are.
#pragma once

#include <string>
#include <string_view>

namespace plcsim::cli {

// "unknown command stauts (did you mean status?); the commands are serve,
// get, ...".
std::string unknown_command(std::string_view name);

// "unknown option --jsno (did you mean --json?)".
std::string unknown_option(std::string_view name);

}  // namespace plcsim::cli
