// The plcsim commands a scenario's step may give, that change the PLC:
// set, force, unforce, fail and delay, with their operands checked by the
// same rules as on the command line, and what each key a step types sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plcsim::scenario {

// Why the words (the command's name, then its operands) make no change the
// PLC takes, or nothing when they do. Names and values are checked against
// the symbols later (they depend on the table the scenario runs on).
std::optional<std::string> check_plc_command(const std::vector<std::string> &words);

// The bytes a terminal sends for a key: Enter, Tab, Esc, Space, Backspace,
// Up, Down, Left, Right, Ctrl+A to Ctrl+Z, or one printable character as
// itself; nullopt for a name it does not know.
std::optional<std::string> key_bytes(std::string_view name);

}  // namespace plcsim::scenario
