#include "plcsim/core/trace_hub.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "plcsim/core/trace_format.h"
#include "wire/frame.h"

namespace plcsim {

namespace {

void append_line(std::vector<std::uint8_t> &out, const std::string &line) {
    const std::size_t start = wire::begin_frame(out, wire::Kind::TRACE_LINE, 0);
    out.insert(out.end(), line.begin(), line.end());
    wire::finish_frame(out, start);
}

bool fits(const std::vector<std::uint8_t> &out, std::size_t lineBytes) {
    return out.size() + wire::HEADER_SIZE + lineBytes <= TRACE_BUFFER_LIMIT;
}

// More than most lines take: a reader with less room than this left loses
// the line before it is even made, so a reader that has stopped costs the
// router next to nothing.
constexpr std::size_t LINE_ROOM = 1024;

}  // namespace

void TraceHub::gone(ClientId client) {
    pids_.erase(client);
    readers_.erase(client);
}

bool TraceHub::append(std::vector<std::uint8_t> &out, Reader &reader, const std::string &line) {
    // What was lost is told before the next line that gets through.
    const std::string lost =
        reader.lost == 0 ? std::string{} : format_lost(reader.lost, reader.format);
    const std::size_t need = line.size() + (lost.empty() ? 0 : wire::HEADER_SIZE + lost.size());
    if (!fits(out, need)) {
        return false;
    }
    if (!lost.empty()) {
        append_line(out, lost);
        reader.lost = 0;
    }
    append_line(out, line);
    return true;
}

void TraceHub::publish(const TraceEvent &event) {
    const auto pid = pids_.find(event.client);
    const std::int64_t pidOf = pid == pids_.end() ? 0 : pid->second;
    std::array<std::optional<std::string>, 2> lines;  // made once per format, when wanted
    for (auto &[client, reader] : readers_) {
        std::vector<std::uint8_t> *out = outputOf_(client);
        if (out == nullptr) {
            continue;
        }
        if (!fits(*out, LINE_ROOM)) {
            ++reader.lost;
            continue;
        }
        auto &line = lines[static_cast<std::size_t>(reader.format)];
        if (!line) {
            line = format_trace(event, pidOf, reader.format);
        }
        if (!append(*out, reader, *line)) {
            ++reader.lost;
        }
    }
}

bool TraceHub::wants_event() {
    return std::any_of(readers_.begin(), readers_.end(), [this](const auto &entry) {
        const std::vector<std::uint8_t> *out = outputOf_(entry.first);
        return out != nullptr && fits(*out, LINE_ROOM);
    });
}

void TraceHub::missed() {
    for (auto &[client, reader] : readers_) {
        ++reader.lost;
    }
}

void TraceHub::drained(ClientId client) {
    const auto it = readers_.find(client);
    if (it == readers_.end() || it->second.lost == 0) {
        return;
    }
    std::vector<std::uint8_t> *out = outputOf_(client);
    const std::string lost = format_lost(it->second.lost, it->second.format);
    if (out != nullptr && fits(*out, lost.size())) {
        append_line(*out, lost);
        it->second.lost = 0;
    }
}

}  // namespace plcsim
