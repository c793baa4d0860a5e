#include "plcsim/cli/suggestions.h"

#include <algorithm>
#include <vector>

#include "plcsim/cli/command_table.h"
#include "plcsim/cli/nearest_word.h"

namespace plcsim::cli {

namespace {

std::string did_you_mean(std::string_view mistyped, const std::vector<std::string_view> &names) {
    const auto nearest = nearest_word(mistyped, names);
    return nearest ? " (did you mean " + std::string(*nearest) + "?)" : "";
}

}  // namespace

std::string unknown_command(std::string_view name) {
    std::vector<std::string_view> names;
    for (const Command &c : commands()) {
        names.push_back(c.name);
    }
    std::string text = "unknown command " + std::string(name) + did_you_mean(name, names);
    text += "; the commands are";
    for (const std::string_view command : names) {
        text += (command == names.front() ? " " : ", ") + std::string(command);
    }
    return text;
}

std::string unknown_option(std::string_view name) {
    // Each option once, in the order the table first names it.
    std::vector<std::string_view> names{"--help", "--version", SOCKET_OPTION.name};
    for (const Command &c : commands()) {
        for (const Option &o : c.options) {
            if (std::find(names.begin(), names.end(), o.name) == names.end()) {
                names.push_back(o.name);
            }
        }
    }
    return "unknown option " + std::string(name) + did_you_mean(name, names);
}

}  // namespace plcsim::cli
