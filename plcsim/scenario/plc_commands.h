// The plcsim commands a scenario's step may give, those that change the
// PLC (set, force, unforce, fail and delay), their operands checked by the
// command line's own rows; and what each key a step types sends.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plcsim::scenario {

// The check of a whole plcsim command's words, its name first, by the
// command line's own table (plcsim/cli hands it over): why they make no
// sense, or nothing when they do.
using CommandCheck = std::optional<std::string> (*)(std::span<const std::string> words);

// Why the words (a command's name, then its operands) make no change a
// step may make: a command that changes nothing in the PLC, or operands
// the command line would refuse. Names and values are checked against the
// symbols later (they depend on the table the scenario runs on).
std::optional<std::string> check_step_command(const std::vector<std::string> &words,
                                              CommandCheck check);

// The bytes a terminal sends for a key: Enter, Tab, Esc, Space, Backspace,
// Up, Down, Left, Right, Ctrl+A to Ctrl+Z, or one printable character as
// itself; nullopt for a name it does not know.
std::optional<std::string> key_bytes(std::string_view name);

}  // namespace plcsim::scenario
