/*
 * Builds frames with the wire library's own writers, so that they start out well formed, and
 * spoils a copy in one chosen way: its length, its magic or its end. The last two functions go the
 * other way, splitting a run of bytes into frames and adding up the bytes they span.
 */
#include "tests/frames.h"

#include <cstring>

#include "wire/messages.h"

namespace testing_support {

Bytes frame(wire::Kind kind, std::uint32_t sequence, const Bytes &body) {
    Bytes out;
    const std::size_t start = wire::begin_frame(out, kind, sequence);
    out.insert(out.end(), body.begin(), body.end());
    wire::finish_frame(out, start);
    return out;
}

Bytes request(std::uint32_t group, std::uint32_t offset, std::uint32_t readLength,
              const Bytes &written) {
    Bytes body;
    wire::Writer w(body);
    wire::encode_request(w, {NODE, 801, group, offset, readLength, written});
    return frame(wire::Kind::REQUEST, 7, body);
}

Bytes u32_bytes(std::uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

Bytes set_value_body(const std::string &name, const Bytes &value) {
    Bytes body;
    wire::Writer w(body);
    wire::encode_new_value(w, {name, value});
    return body;
}

Bytes with_length(Bytes f, std::uint32_t length) {
    // The length lies in bytes 8 to 11, low byte first: 0x01020304 is stored as 04 03 02 01. f
    // must hold at least those twelve bytes; its payload stays as it was.
    for (unsigned i = 0; i < 4; ++i) {
        f[8 + i] = static_cast<std::uint8_t>(length >> (8U * i));
    }
    return f;
}

Bytes with_magic(Bytes f, std::uint8_t low, std::uint8_t high) {
    f[0] = low;
    f[1] = high;
    return f;
}

Bytes prefix(const Bytes &whole, std::size_t n) {
    return {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<wire::SplitFrame> whole_frames(std::span<const std::uint8_t> bytes) {
    std::vector<wire::SplitFrame> frames;
    // Ends at the first split that is not WHOLE, whatever else it is.
    for (wire::SplitFrame f = wire::split_frame(bytes); f.state == wire::FrameState::WHOLE;
         f = wire::split_frame(bytes)) {
        bytes = bytes.subspan(f.size);
        frames.push_back(f);
    }
    return frames;
}

std::size_t size_of(const std::vector<wire::SplitFrame> &frames) {
    std::size_t size = 0;
    for (const wire::SplitFrame &f : frames) {
        size += f.size;
    }
    return size;
}

}  // namespace testing_support
