// A WSTRING's text: its UTF-16 code units as a literal in double quotes,
// as IEC 61131-3 writes one ("Grüße" as "Gr$00FC$00DFe", a quote as $",
// a dollar sign as $$), and the code units of a text typed or declared,
// in double quotes or bare UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plcsim {

// The literal of the code units before the first zero among length.
std::string wide_string_literal(std::span<const std::uint8_t> bytes, std::uint32_t length);

// The code units text gives; nullopt, and why, when it is no literal or
// bare text of valid UTF-8.
std::optional<std::u16string> read_wide_string(std::string_view text, std::string &why);

}  // namespace plcsim
