// A handle as the library's requests write it and their answers carry it:
// in the byte order of the machine that router and clients share, as a
// PLC's memory would hand it over.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "wire/frame.h"

namespace plcsim {

inline void append_handle(wire::Writer &w, std::uint32_t handle) {
    std::uint8_t bytes[sizeof handle];
    std::memcpy(bytes, &handle, sizeof handle);
    w.bytes(bytes);
}

// bytes holds at least the handle's four.
inline std::uint32_t handle_in(std::span<const std::uint8_t> bytes) {
    std::uint32_t handle = 0;
    std::memcpy(&handle, bytes.data(), sizeof handle);
    return handle;
}

}  // namespace plcsim
