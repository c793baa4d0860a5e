/*
 * Checks the words of a scenario's step and turns key names into the bytes a terminal sends. The
 * two functions keep no state, and their optional results read in opposite ways:
 * check_step_command returns the reason for a refusal, so nullopt means the step is accepted,
 * while key_bytes returns the bytes, so nullopt means the name is unknown.
 */
#include "plcsim/scenario/plc_commands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>

namespace plcsim::scenario {

namespace {

// The commands that change the PLC, which a step may give; the others ask
// or watch (get, status, trace) or serve.
constexpr std::array<std::string_view, 8> CHANGES{"set",   "force", "unforce", "fail",
                                                  "delay", "cut",   "drop",    "garble"};

std::string changes_known() {
    std::string names;
    for (const std::string_view name : CHANGES) {
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    return names;
}

}  // namespace

std::optional<std::string> check_step_command(const std::vector<std::string> &words,
                                              CommandCheck check) {
    if (words.empty()) {
        return "a step needs something to do";
    }
    // The key and router steps that the message lists are refused here too, so a caller has to
    // deal with them before it asks.
    if (std::find(CHANGES.begin(), CHANGES.end(), words[0]) == CHANGES.end()) {
        return words[0] + " is no step: a step is key, stop router, start router, stall router, " +
               "or a command that changes the PLC (" + changes_known() + ")";
    }
    // With no check given, only the command's name has been tested, not its arguments.
    if (check == nullptr) {
        return std::nullopt;
    }
    return check(words);
}

std::optional<std::string> key_bytes(std::string_view name) {
    struct Named {
        std::string_view name;
        std::string_view bytes;
    };
    // Enter as a terminal sends it: a carriage return, which the line
    // discipline may turn into a newline for a program reading lines.
    static constexpr std::array<Named, 9> KEYS{{{"Enter", "\r"},
                                                {"Tab", "\t"},
                                                {"Esc", "\x1b"},
                                                {"Space", " "},
                                                {"Backspace", "\x7f"},
                                                {"Up", "\x1b[A"},
                                                {"Down", "\x1b[B"},
                                                {"Right", "\x1b[C"},
                                                {"Left", "\x1b[D"}}};
    for (const Named &k : KEYS) {
        if (k.name == name) {
            return std::string(k.bytes);
        }
    }
    // Six characters are "Ctrl+" and one letter of either case. The codes count from A as 1, so
    // Ctrl+C gives 'C' - 'A' + 1 = 3 and Ctrl+Z gives 26.
    if (name.size() == 6 && name.starts_with("Ctrl+")) {
        const auto letter = static_cast<unsigned char>(std::toupper(name[5]));
        if (letter >= 'A' && letter <= 'Z') {
            return std::string(1, static_cast<char>(letter - 'A' + 1));
        }
    }
    // isgraph leaves out the space, which must therefore be given by its name, Space.
    if (name.size() == 1 && std::isgraph(static_cast<unsigned char>(name[0])) != 0) {
        return std::string(name);
    }
    return std::nullopt;
}

}  // namespace plcsim::scenario
