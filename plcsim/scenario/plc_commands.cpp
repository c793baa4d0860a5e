#include "plcsim/scenario/plc_commands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>

#include "plcsim/client/fault_orders.h"
#include "wire/frame.h"

namespace plcsim::scenario {

namespace {

struct Rule {
    std::string_view name;
    std::size_t minOperands;
    std::size_t maxOperands;
};

// As the command line's table has them.
constexpr std::array<Rule, 5> RULES{{
    {"set", 2, 2},
    {"force", 2, 2},
    {"unforce", 1, 1},
    {"fail", 2, 3},
    {"delay", 2, 3},
}};

std::string commands_known() {
    std::string names;
    for (const Rule &r : RULES) {
        names += (names.empty() ? "" : ", ") + std::string(r.name);
    }
    return names;
}

std::optional<std::string_view> operand(const std::vector<std::string> &words, std::size_t n) {
    return n < words.size() ? std::optional<std::string_view>(words[n]) : std::nullopt;
}

}  // namespace

std::optional<std::string> check_plc_command(const std::vector<std::string> &words) {
    if (words.empty()) {
        return "a step needs something to do";
    }
    const auto *rule =
        std::find_if(RULES.begin(), RULES.end(), [&](const Rule &r) { return r.name == words[0]; });
    if (rule == RULES.end()) {
        return words[0] +
               " is no step: a step is key, stop router, start router, stall router, or " +
               "a command that changes the PLC (" + commands_known() + ")";
    }
    const std::size_t operands = words.size() - 1;
    if (operands < rule->minOperands || operands > rule->maxOperands) {
        const std::string wanted =
            rule->minOperands == rule->maxOperands
                ? std::to_string(rule->minOperands)
                : std::to_string(rule->minOperands) + " or " + std::to_string(rule->maxOperands);
        return words[0] + " takes " + wanted + (rule->maxOperands == 1 ? " operand" : " operands") +
               ", not " + std::to_string(operands);
    }
    if (words[1].size() > wire::MAX_DATA &&
        (words[0] == "set" || words[0] == "force" || words[0] == "unforce")) {
        return "name too long: " + std::to_string(words[1].size()) + " bytes, at most " +
               std::to_string(wire::MAX_DATA);
    }
    if (words[0] == "fail" || words[0] == "delay") {
        std::optional<std::uint32_t> group;
        std::string why;
        if (words[0] == "fail") {
            const auto order = parse_failure(words[1], words[2], operand(words, 3));
            order ? void(group = order->group) : void(why = order.error());
        } else {
            const auto order = parse_delay(words[1], words[2], operand(words, 3));
            order ? void(group = order->group) : void(why = order.error());
        }
        if (!group) {
            return why;
        }
        return unanswered_group(*group);
    }
    return std::nullopt;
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
    if (name.size() == 6 && name.starts_with("Ctrl+")) {
        const auto letter = static_cast<unsigned char>(std::toupper(name[5]));
        if (letter >= 'A' && letter <= 'Z') {
            return std::string(1, static_cast<char>(letter - 'A' + 1));
        }
    }
    if (name.size() == 1 && std::isgraph(static_cast<unsigned char>(name[0])) != 0) {
        return std::string(name);
    }
    return std::nullopt;
}

}  // namespace plcsim::scenario
