#include "plcsim/core/trace_hub.h"

#include <array>
#include <optional>
#include <string>

#include "plcsim/trace/trace_format.h"
#include "plcsim/trace/trace_record.h"
#include "wire/frame.h"

namespace plcsim {

namespace {

// As bytes, so the copy is one memmove rather than a conversion a byte.
void append_bytes(std::vector<std::uint8_t> &out, const std::string &text) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    out.insert(out.end(), bytes, bytes + text.size());
}

// A TRACE_LINE frame whose payload write appends.
template <typename Write>
void append_frame(std::vector<std::uint8_t> &out, Write write) {
    const std::size_t start = wire::begin_frame(out, wire::Kind::TRACE_LINE, 0);
    write(out);
    wire::finish_frame(out, start);
}

void append_line(std::vector<std::uint8_t> &out, const std::string &line) {
    append_frame(out, [&](std::vector<std::uint8_t> &o) { append_bytes(o, line); });
}

bool fits(const std::vector<std::uint8_t> &out, std::size_t lineBytes) {
    return out.size() + wire::HEADER_SIZE + lineBytes <= TRACE_BUFFER_LIMIT;
}

// More than most lines take: a reader with less room than this left loses
// the line before it is even made, and is set aside.
constexpr std::size_t LINE_ROOM = 1024;

}  // namespace

void TraceHub::gone(ClientId client) {
    pids_.erase(client);
    readers_.erase(client);
    withRoom_.erase(client);
}

void TraceHub::subscribe(ClientId client, TraceFormat format) {
    Reader reader;
    reader.format = format;
    readers_[client] = reader;
    withRoom_.insert(client);
}

// Until its output is sent, the reader loses every event, counted in one
// subtraction when it comes back.
void TraceHub::set_aside(ClientId client, Reader &reader) {
    reader.setAside = true;
    reader.lostFrom = events_;
    withRoom_.erase(client);
}

// A line of size bytes, written into the frame by write.
template <typename Write>
bool TraceHub::append(ClientId client, std::vector<std::uint8_t> &out, Reader &reader,
                      std::size_t size, Write write) {
    // What was lost is told before the next line that gets through.
    const std::string lost =
        reader.lost == 0 ? std::string{} : format_lost(reader.lost, reader.format);
    const std::size_t need = size + (lost.empty() ? 0 : wire::HEADER_SIZE + lost.size());
    if (!fits(out, need)) {
        return false;
    }
    if (!lost.empty()) {
        append_line(out, lost);
        reader.lost = 0;
    }
    append_frame(out, write);
    added_(client, out.size());
    return true;
}

void TraceHub::publish(const TraceEvent &event) {
    const auto pid = pids_.find(event.client);
    const std::int64_t pidOf = pid == pids_.end() ? 0 : pid->second;
    std::array<std::optional<std::string>, 2> lines;  // made once per format, when wanted
    std::optional<std::size_t> recordSize;
    for (auto it = withRoom_.begin(); it != withRoom_.end();) {
        const ClientId client = *it++;  // set_aside() may take it out
        Reader &reader = readers_.at(client);
        std::vector<std::uint8_t> *out = outputOf_(client);
        if (out == nullptr) {
            continue;
        }
        if (!fits(*out, LINE_ROOM)) {
            set_aside(client, reader);
            continue;
        }
        bool appended = false;
        if (reader.format == TraceFormat::RECORDS) {
            // Written straight into the output: a record is made for every
            // request while plcsim web's page is open.
            if (!recordSize) {
                recordSize = trace_record_size(event);
            }
            appended = append(client, *out, reader, *recordSize, [&](std::vector<std::uint8_t> &o) {
                append_trace_record(o, event, pidOf);
            });
        } else {
            auto &line = lines.at(static_cast<std::size_t>(reader.format));
            if (!line) {
                line = format_trace(event, pidOf, reader.format);
            }
            appended = append(client, *out, reader, line->size(),
                              [&](std::vector<std::uint8_t> &o) { append_bytes(o, *line); });
        }
        if (!appended) {
            ++reader.lost;
        }
    }
    ++events_;
}

// Each reader found without room is set aside once, so the test costs one
// look per event however many readers have stopped.
bool TraceHub::wants_event() {
    while (!withRoom_.empty()) {
        const ClientId client = *withRoom_.begin();
        const std::vector<std::uint8_t> *out = outputOf_(client);
        if (out != nullptr && fits(*out, LINE_ROOM)) {
            return true;
        }
        set_aside(client, readers_.at(client));
    }
    return false;
}

void TraceHub::drained(ClientId client) {
    const auto it = readers_.find(client);
    if (it == readers_.end()) {
        return;
    }
    Reader &reader = it->second;
    std::vector<std::uint8_t> *out = outputOf_(client);
    if (out == nullptr) {
        return;
    }
    if (reader.setAside) {
        if (!fits(*out, LINE_ROOM)) {
            return;
        }
        reader.lost += events_ - reader.lostFrom;
        reader.setAside = false;
        withRoom_.insert(client);
    }
    if (reader.lost == 0) {
        return;
    }
    const std::string lost = format_lost(reader.lost, reader.format);
    if (fits(*out, lost.size())) {
        append_line(*out, lost);
        reader.lost = 0;
        added_(client, out->size());
    }
}

}  // namespace plcsim
