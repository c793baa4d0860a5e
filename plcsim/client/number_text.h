// The whole numbers plcsim's commands take for groups, statuses, counts
// and milliseconds, from a command line or a request alike.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace plcsim {

// The longest delay or watch interval a command asks for: a day. Longer
// ones are surely a mistake, and every one stays far within what a poll()
// time-out can hold.
inline constexpr std::uint32_t MAX_DELAY_MS = 24U * 3600U * 1000U;

// A whole number in decimal, or in hex digits after 0x (no sign there);
// nothing else may follow. A signed one may have its sign, + or -.
template <typename T>
std::optional<T> number_text(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
        if (text.front() == '-') {
            return std::nullopt;
        }
    } else if (std::is_signed_v<T> && text.size() > 1 && text[0] == '+' && text[1] != '-') {
        text.remove_prefix(1);  // from_chars takes a minus sign only
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace plcsim
