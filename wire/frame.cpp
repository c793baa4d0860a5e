/*
 * Turns frames into bytes and back: the header, the little-endian fields of a payload, and the
 * body of a REQUEST. On the way out, begin_frame() appends a header whose length is zero, a Writer
 * appends the payload behind it, and finish_frame() measures what was appended and fills the
 * length in. On the way in, split_frame() judges the header and gives a view of the payload, which
 * a Reader takes field by field. A Reader's failure lasts, so decode_request() reads all its
 * fields first and tests failed() once.
 */
#include "wire/frame.h"

namespace wire {

namespace {

std::uint32_t load_u32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8U |
           static_cast<std::uint32_t>(p[2]) << 16U | static_cast<std::uint32_t>(p[3]) << 24U;
}

std::uint16_t load_u16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8U);
}

}  // namespace

SplitFrame split_frame(std::span<const std::uint8_t> bytes) {
    SplitFrame frame;
    if (bytes.size() < 2) {
        return frame;
    }
    if (load_u16(bytes.data()) != MAGIC) {
        frame.state = FrameState::BAD;
        return frame;
    }
    if (bytes.size() < HEADER_SIZE) {
        return frame;
    }
    frame.header.kind = static_cast<Kind>(load_u16(bytes.data() + 2));
    frame.header.sequence = load_u32(bytes.data() + 4);
    frame.header.length = load_u32(bytes.data() + 8);
    // Tested before size is worked out, so size is at most MAX_FRAME and a caller with a buffer
    // that large can wait for the frame to be whole.
    if (frame.header.length > MAX_PAYLOAD) {
        frame.state = FrameState::BAD;
        return frame;
    }
    frame.size = HEADER_SIZE + frame.header.length;
    if (bytes.size() >= frame.size) {
        frame.state = FrameState::WHOLE;
        frame.payload = bytes.subspan(HEADER_SIZE, frame.header.length);
    }
    return frame;
}

// One insert a field, not one a byte: the router writes a handful of
// fields per request and per trace line.
void Writer::u16(std::uint16_t v) {
    const std::array<std::uint8_t, 2> b{static_cast<std::uint8_t>(v),
                                        static_cast<std::uint8_t>(v >> 8U)};
    out_.insert(out_.end(), b.begin(), b.end());
}

void Writer::u32(std::uint32_t v) {
    const std::array<std::uint8_t, 4> b{
        static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8U),
        static_cast<std::uint8_t>(v >> 16U), static_cast<std::uint8_t>(v >> 24U)};
    out_.insert(out_.end(), b.begin(), b.end());
}

void Writer::u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32U));
}

// A read that does not fit takes nothing but marks the reader failed, and from then on even a
// shorter read that would fit gives an empty span: with 3 bytes left, u32() fails and a u16()
// after it yields 0.
std::span<const std::uint8_t> Reader::take(std::size_t n) {
    if (failed_ || in_.size() < n) {
        failed_ = true;
        return {};
    }
    auto taken = in_.first(n);
    in_ = in_.subspan(n);
    return taken;
}

std::uint16_t Reader::u16() {
    auto b = take(2);
    return b.empty() ? 0 : load_u16(b.data());
}

std::uint32_t Reader::u32() {
    auto b = take(4);
    return b.empty() ? 0 : load_u32(b.data());
}

std::uint64_t Reader::u64() {
    // The low half is read in a statement of its own, since the operands of | have no fixed order
    // and the halves could otherwise be swapped.
    const std::uint64_t low = u32();
    return low | static_cast<std::uint64_t>(u32()) << 32U;
}

NetId Reader::net_id() {
    NetId id{};
    auto b = take(id.size());
    if (!b.empty()) {
        std::copy(b.begin(), b.end(), id.begin());
    }
    return id;
}

std::span<const std::uint8_t> Reader::rest() { return take(in_.size()); }

std::size_t begin_frame(std::vector<std::uint8_t> &out, Kind kind, std::uint32_t sequence) {
    const std::size_t start = out.size();
    const auto k = static_cast<std::uint16_t>(kind);
    // In one insert: every answer and every trace line starts here.
    const std::array<std::uint8_t, HEADER_SIZE> header{static_cast<std::uint8_t>(MAGIC),
                                                       static_cast<std::uint8_t>(MAGIC >> 8U),
                                                       static_cast<std::uint8_t>(k),
                                                       static_cast<std::uint8_t>(k >> 8U),
                                                       static_cast<std::uint8_t>(sequence),
                                                       static_cast<std::uint8_t>(sequence >> 8U),
                                                       static_cast<std::uint8_t>(sequence >> 16U),
                                                       static_cast<std::uint8_t>(sequence >> 24U),
                                                       0,
                                                       0,
                                                       0,
                                                       0};
    out.insert(out.end(), header.begin(), header.end());
    return start;
}

void finish_frame(std::vector<std::uint8_t> &out, std::size_t start) {
    // start is an offset, which stays good when out grows and moves its storage. A frame begun at
    // 0 with out now 32 bytes long has a length of 32 - 0 - 12 = 20.
    const auto length = static_cast<std::uint32_t>(out.size() - start - HEADER_SIZE);
    for (unsigned i = 0; i < 4; ++i) {
        out[start + 8 + i] = static_cast<std::uint8_t>(length >> (8U * i));
    }
}

void encode_request(Writer &w, const Request &r) {
    w.bytes(r.netId);
    w.u16(r.port);
    w.u32(r.group);
    w.u32(r.offset);
    w.u32(r.readLength);
    w.bytes(r.written);
}

std::optional<Request> decode_request(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    Request req;
    req.netId = r.net_id();
    req.port = r.u16();
    req.group = r.u32();
    req.offset = r.u32();
    req.readLength = r.u32();
    req.written = r.rest();
    // A payload from split_frame() is at most MAX_PAYLOAD, so after the 20 fixed bytes written
    // holds at most MAX_DATA; readLength is only a number in the payload and needs a limit of its
    // own.
    if (r.failed() || req.readLength > MAX_DATA) {
        return std::nullopt;
    }
    return req;
}

}  // namespace wire
