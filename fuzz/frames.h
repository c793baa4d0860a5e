// Well-formed frames a client of the router sends, for the fuzzer's own
// well-behaved client and for its seed corpus.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "wire/frame.h"

namespace fuzzframes {

using Bytes = std::vector<std::uint8_t>;

Bytes empty_frame(wire::Kind kind, std::uint32_t sequence);
Bytes request(std::uint32_t sequence, std::uint32_t group, std::uint32_t offset,
              std::uint32_t readLength, const Bytes &written);
Bytes handle_by_name(std::uint32_t sequence, std::string_view name);
Bytes get_value(std::uint32_t sequence, std::string_view name);
Bytes set_value(std::uint32_t sequence, std::string_view name, std::uint32_t value);
Bytes inject_failure(std::uint32_t sequence, std::uint32_t group, std::int32_t status,
                     std::uint32_t count);
Bytes inject_delay(std::uint32_t sequence, std::uint32_t group, std::uint32_t ms,
                   std::uint32_t count);
Bytes trace(std::uint32_t sequence, std::uint32_t format);
Bytes watch_values(std::uint32_t sequence, std::uint32_t first, std::uint32_t count);
Bytes u32_bytes(std::uint32_t value);

}  // namespace fuzzframes
