#include "plcsim/client/fault_orders.h"

#include <array>
#include <cstdio>
#include <string>

#include "plcsim/client/number_text.h"
#include "wire/groups.h"

namespace plcsim {

namespace {

template <typename T>
Parsed<T> not_valid(std::string_view text, const std::string &what) {
    return Parsed<T>::failure(std::string(text) + " is not a valid " + what);
}

std::string hex_text(unsigned number) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%04X", number);
    return hex.data();
}

}  // namespace

std::optional<std::string> unanswered_group(std::uint32_t group) {
    if (*kiv_group_name(group) != '\0') {
        return std::nullopt;
    }
    std::string answered;
    for (const unsigned g :
         {KIV_GROUP_HANDLE_BY_NAME, KIV_GROUP_VALUE_BY_HANDLE, KIV_GROUP_RELEASE_HANDLE}) {
        answered += (answered.empty() ? "" : ", ") + hex_text(g) + " (" + kiv_group_name(g) + ")";
    }
    return "the PLC answers no request of group " + hex_text(group) + "; it answers " + answered;
}

Parsed<wire::Failure> parse_failure(std::string_view group, std::string_view status,
                                    std::optional<std::string_view> count) {
    const auto groupNumber = number_text<std::uint32_t>(group);
    const auto statusNumber = number_text<std::int32_t>(status);
    const auto countNumber = count ? number_text<std::uint32_t>(*count) : 1U;
    if (!groupNumber) {
        return not_valid<wire::Failure>(group, "group");
    }
    if (!statusNumber) {
        return not_valid<wire::Failure>(status, "status (decimal or 0x hex, 32-bit signed)");
    }
    if (!countNumber) {
        return not_valid<wire::Failure>(*count, "count");
    }
    return wire::Failure{*groupNumber, *statusNumber, *countNumber};
}

Parsed<wire::Delay> parse_delay(std::string_view group, std::string_view ms,
                                std::optional<std::string_view> count) {
    const auto groupNumber = number_text<std::uint32_t>(group);
    const auto msNumber = number_text<std::uint32_t>(ms);
    const bool every = count && *count == "all";
    const auto countNumber = !count  ? 1U
                             : every ? wire::EVERY_REQUEST
                                     : number_text<std::uint32_t>(*count);
    if (!groupNumber) {
        return not_valid<wire::Delay>(group, "group");
    }
    if (!msNumber || *msNumber > MAX_DELAY_MS) {
        return not_valid<wire::Delay>(ms, "delay (0 to " + std::to_string(MAX_DELAY_MS) + " ms)");
    }
    // The number that means all is only ever written as all.
    if (!countNumber || (!every && *countNumber == wire::EVERY_REQUEST)) {
        return not_valid<wire::Delay>(*count, "count (a number or all)");
    }
    return wire::Delay{*groupNumber, *msNumber, *countNumber};
}

Parsed<wire::Fault> parse_fault(wire::FaultKind kind, std::span<const std::string_view> operands) {
    const std::string name = wire::fault_word(kind);
    if (operands.size() != 2 && operands.size() != 5) {
        return Parsed<wire::Fault>::failure(name + " takes GROUP COUNT|all [N in M], not " +
                                            std::to_string(operands.size()) + " words");
    }
    wire::Fault fault;
    fault.kind = kind;
    const auto group = number_text<std::uint32_t>(operands[0]);
    if (!group) {
        return not_valid<wire::Fault>(operands[0], "group");
    }
    fault.group = *group;
    const bool every = operands[1] == "all";
    const auto count = every ? wire::EVERY_REQUEST : number_text<std::uint32_t>(operands[1]);
    // The number that means all is only ever written as all.
    if (!count || (!every && *count == wire::EVERY_REQUEST)) {
        return not_valid<wire::Fault>(operands[1], "count (a number or all)");
    }
    fault.count = *count;
    if (operands.size() == 5) {
        const auto chance = number_text<std::uint32_t>(operands[2]);
        const auto outOf = number_text<std::uint32_t>(operands[4]);
        if (operands[3] != "in" || !chance || !outOf || *chance == 0 || *chance > *outOf) {
            return Parsed<wire::Fault>::failure(
                std::string(operands[2]) + " " + std::string(operands[3]) + " " +
                std::string(operands[4]) + " is not a valid chance (N in M, 1 <= N <= M)");
        }
        fault.chance = *chance;
        fault.outOf = *outOf;
    }
    return fault;
}

Parsed<wire::Fault> parse_fault(wire::FaultKind kind, std::span<const std::string> operands) {
    const std::vector<std::string_view> views(operands.begin(), operands.end());
    return parse_fault(kind, std::span<const std::string_view>(views));
}

}  // namespace plcsim
