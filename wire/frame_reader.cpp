#include "wire/frame_reader.h"

#include <algorithm>
#include <cstring>

namespace wire {

FrameReader::FrameReader() : owned_(MAX_FRAME + READ_SIZE), buffer_(owned_) {}

std::span<std::uint8_t> FrameReader::room() {
    if (broken_) {
        return {};
    }
    // What is left is less than a frame once next() has yielded nothing,
    // so it is moved once a read, never once a frame: a trace reader is
    // sent hundreds of frames in one read.
    if (taken_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + taken_, have_ - taken_);
        have_ -= taken_;
        taken_ = 0;
    }
    return buffer_.subspan(have_);
}

void FrameReader::commit(std::size_t n) { have_ = std::min(have_ + n, buffer_.size()); }

std::size_t FrameReader::feed(std::span<const std::uint8_t> bytes) {
    const std::span<std::uint8_t> into = room();
    const std::size_t n = std::min(into.size(), bytes.size());
    std::copy_n(bytes.begin(), n, into.begin());
    commit(n);
    return n;
}

std::optional<Frame> FrameReader::next() {
    if (broken_) {
        return std::nullopt;
    }
    const SplitFrame frame = split_frame(buffer_.subspan(taken_, have_ - taken_));
    if (frame.state == FrameState::BAD) {
        broken_ = true;
        return std::nullopt;
    }
    if (frame.state == FrameState::INCOMPLETE) {
        return std::nullopt;
    }
    taken_ += frame.size;
    return Frame{frame.header, frame.payload};
}

bool FrameReader::frame_waiting() const {
    return !broken_ &&
           split_frame(buffer_.subspan(taken_, have_ - taken_)).state == FrameState::WHOLE;
}

void FrameReader::reset() {
    have_ = 0;
    taken_ = 0;
    broken_ = false;
}

}  // namespace wire
