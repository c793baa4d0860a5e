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

}  // namespace plcsim
