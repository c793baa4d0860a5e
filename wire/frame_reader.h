// The reading of frames off a stream, for every client of the router: the
// bytes as they come, split into frames, and the answer to a request
// found among the frames around it. A connection carries more than the
// answer awaited: the late answer to a request that timed out (another
// sequence), and news the router sends of its own accord (sequence 0:
// TRACE_LINE, WRITES_MOVED and their like), in any order around it.
//
// The reader does no reading of its own, so one reader serves a caller
// that blocks in recv(2) (the library), one that polls (plcsim's own
// connection) and one that awaits an asynchronous read (plcsim web): each
// reads into room(), says how much came with commit(), and takes frames
// with next() or answer_to() until they yield nothing. It throws nothing
// and allocates nothing after it is made, so the library's C functions
// may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire/frame.h"

namespace wire {

// A whole frame; its payload views the reader's bytes until the reader's
// next room(), feed() or reset().
struct Frame {
    Header header;
    std::span<const std::uint8_t> payload;
};

class FrameReader {
public:
    // The most one read adds to a reader with storage of its own; bigger
    // reads would only move more of what is left in front of a frame.
    static constexpr std::size_t READ_SIZE = 16 * 1024;

    // With storage of its own: MAX_FRAME and one read.
    FrameReader();
    // Over storage the caller owns and keeps (the library's static
    // buffer): a frame at its largest fits it whole.
    constexpr explicit FrameReader(std::span<std::uint8_t, MAX_FRAME> storage) : buffer_(storage) {}

    // Where the next read goes, with what frames have been taken moved
    // out of the way. Never empty once next() has yielded nothing, unless
    // the stream is broken (the reader then takes nothing more).
    std::span<std::uint8_t> room();
    // Of room(), the first n bytes were read into.
    void commit(std::size_t n);
    // Copies as many of bytes as there is room for, for a caller that read
    // them elsewhere; how many were taken (take frames and feed the rest).
    std::size_t feed(std::span<const std::uint8_t> bytes);

    // The next whole frame, or nothing yet: more bytes are needed, or the
    // stream is broken.
    std::optional<Frame> next();

    // The answer to the request of kind sent with sequence, once it is in.
    // Frames before it of other sequences are late answers of requests
    // given up on, and are dropped; frames of sequence 0 are the router's
    // news, handed to news(const Frame &) in their order (or dropped).
    // With sequence 0, the answer awaited is news of that kind itself.
    template <typename News>
    std::optional<Frame> answer_to(Kind kind, std::uint32_t sequence, News &&news);
    std::optional<Frame> answer_to(Kind kind, std::uint32_t sequence) {
        return answer_to(kind, sequence, [](const Frame &) {});
    }

    // The stream holds no frame of ours (wrong magic, or a length beyond
    // MAX_PAYLOAD): found once, it stays broken, since nothing after it
    // can be told apart from garbage.
    bool broken() const { return broken_; }
    // A whole frame is in that next() would yield at once.
    bool frame_waiting() const;
    // Bytes are in that no frame taken holds: a frame in part or whole.
    bool holds_bytes() const { return have_ > taken_; }
    // Bytes of a frame not yet whole are in: when the peer closes now, the
    // frame they start was cut short.
    bool cut_short() const { return holds_bytes() && !frame_waiting(); }

    // Forgets every byte and the breakage: a new connection starts.
    void reset();

private:
    std::vector<std::uint8_t> owned_;  // empty over a caller's storage
    std::span<std::uint8_t> buffer_;
    std::size_t have_ = 0;   // bytes of buffer_ read
    std::size_t taken_ = 0;  // of them, the frames next() gave
    bool broken_ = false;
};

template <typename News>
std::optional<Frame> FrameReader::answer_to(Kind kind, std::uint32_t sequence, News &&news) {
    while (const std::optional<Frame> frame = next()) {
        if (frame->header.sequence == sequence && frame->header.kind == kind) {
            return frame;
        }
        if (frame->header.sequence == 0) {
            news(*frame);
        }
    }
    return std::nullopt;
}

}  // namespace wire
