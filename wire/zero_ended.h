// Texts as the payloads carry them: their bytes and a zero byte after.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "wire/frame.h"

namespace wire {

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

inline std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

inline constexpr std::uint8_t ZERO = 0;

// A text and its zero byte.
inline void zero_ended(Writer &w, std::string_view text) {
    w.bytes(bytes_of(text));
    w.bytes(std::span<const std::uint8_t>(&ZERO, 1));
}

// The text up to the next zero byte, which is taken too; nullopt, the
// reader failed, when there is none.
inline std::optional<std::string_view> zero_ended(Reader &r) {
    const auto rest = r.remaining();
    const auto zero = std::find(rest.begin(), rest.end(), ZERO);
    const auto text = r.bytes(static_cast<std::size_t>(zero - rest.begin()) + 1);
    if (r.failed()) {
        return std::nullopt;
    }
    return text_of(text.first(text.size() - 1));
}

}  // namespace wire
