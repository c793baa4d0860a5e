// Frames built by hand, right or wrong in one chosen way, for tests that
// send the router what no library would: through a socket or straight
// into the router's core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wire/frame.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

inline constexpr wire::NetId NODE{127, 0, 0, 1, 1, 1};

Bytes frame(wire::Kind kind, std::uint32_t sequence, const Bytes &body = {});
// A REQUEST frame to port 801 of the node.
Bytes request(std::uint32_t group, std::uint32_t offset, std::uint32_t readLength,
              const Bytes &written);
Bytes u32_bytes(std::uint32_t v);
// The body of a SET_VALUE frame: the symbol's name and its new bytes.
Bytes set_value_body(const std::string &name, const Bytes &value);

// A frame with its header's payload length, or its magic's two bytes,
// replaced; the first n bytes of a frame.
Bytes with_length(Bytes f, std::uint32_t length);
Bytes with_magic(Bytes f, std::uint8_t low, std::uint8_t high);
Bytes prefix(const Bytes &whole, std::size_t n);

// The whole frames at the start of bytes, split as the router splits
// them; their payloads view bytes. A part of a frame after them is left.
std::vector<wire::SplitFrame> whole_frames(std::span<const std::uint8_t> bytes);
// The bytes of those frames, headers and all.
std::size_t size_of(const std::vector<wire::SplitFrame> &frames);

}  // namespace testing_support
