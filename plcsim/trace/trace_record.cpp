#include "plcsim/trace/trace_record.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstring>

#include "plcsim/trace/trace_format.h"
#include "wire/frame.h"

namespace plcsim {

namespace {

constexpr std::uint32_t LOST = 0xFFFFFFFF;
// The fields of an event's record but its bytes and names, and the length
// before each of those.
constexpr std::size_t RECORD_FIXED_SIZE = 4 + 8 + 8 + 2 + 8 + 8 + 8 + 4 + 4 * 4 + 4 + 4 + 4 + 4;
constexpr std::size_t LENGTH_SIZE = 4;

// Stores little-endian fields into a record made to its full size first:
// one allocation a record and no test of room a field, as the router makes
// one for every request while the workbench is open.
class RecordCursor {
public:
    explicit RecordCursor(std::string &out) : at_(out.data()) {}
    template <std::unsigned_integral Unsigned>
    void put(Unsigned v) {
        std::array<char, sizeof v> b{};
        for (std::size_t i = 0; i < sizeof v; ++i) {
            b[i] = static_cast<char>(v >> (8U * i));
        }
        std::memcpy(at_, b.data(), b.size());
        at_ += b.size();
    }
    void bytes(std::span<const std::uint8_t> b) {
        put(static_cast<std::uint32_t>(b.size()));
        if (!b.empty()) {
            std::memcpy(at_, b.data(), b.size());
        }
        at_ += b.size();
    }
    void text(const std::string &t) {
        bytes({reinterpret_cast<const std::uint8_t *>(t.data()), t.size()});
    }

private:
    char *at_;
};

std::span<const std::uint8_t> get_bytes(wire::Reader &r) { return r.bytes(r.u32()); }

std::string get_text(wire::Reader &r) {
    const auto bytes = get_bytes(r);
    return {bytes.begin(), bytes.end()};
}

bool known_kind(std::uint32_t kind) {
    return kind <= static_cast<std::uint32_t>(TraceKind::DISCONNECT);
}

std::uint64_t unsigned_of(std::int64_t v) { return static_cast<std::uint64_t>(v); }

}  // namespace

std::string trace_record(const TraceEvent &e, std::int64_t pid) {
    const std::size_t named = std::min(e.freed.size(), TRACE_NAMES_SHOWN);
    std::size_t size = RECORD_FIXED_SIZE + 3 * LENGTH_SIZE + e.written.view().size() +
                       e.answered.view().size() + e.symbol.size();
    for (std::size_t i = 0; i < named; ++i) {
        size += LENGTH_SIZE + e.freed[i].size();
    }
    std::string out(size, '\0');
    RecordCursor c(out);
    c.put(static_cast<std::uint32_t>(e.kind));
    c.put(std::uint64_t{e.client});
    c.put(unsigned_of(pid));
    c.put(std::uint16_t{e.port});
    c.put(unsigned_of(
        std::chrono::duration_cast<std::chrono::nanoseconds>(e.at.time_since_epoch()).count()));
    c.put(unsigned_of(e.took.count()));
    c.put(unsigned_of(e.held.count()));
    c.put(std::uint32_t{e.dropped ? 1U : 0U});
    c.put(e.group);
    c.put(e.offset);
    c.put(e.readLength);
    c.put(e.writeLength);
    c.bytes(e.written.view());
    c.put(static_cast<std::uint32_t>(e.status));
    c.bytes(e.answered.view());
    c.put(e.handle);
    c.text(e.symbol);
    c.put(static_cast<std::uint32_t>(e.freed.size() + e.freedUnnamed));
    c.put(static_cast<std::uint32_t>(named));
    for (std::size_t i = 0; i < named; ++i) {
        c.text(e.freed[i]);
    }
    return out;
}

std::string lost_record(std::uint64_t lines) {
    std::string out(4 + 8, '\0');
    RecordCursor c(out);
    c.put(LOST);
    c.put(lines);
    return out;
}

std::optional<std::string> record_line(std::span<const std::uint8_t> record, TraceFormat format) {
    wire::Reader r(record);
    const std::uint32_t kind = r.u32();
    if (kind == LOST) {
        const std::uint64_t lines = r.u64();
        if (r.failed() || !r.rest().empty()) {
            return std::nullopt;
        }
        return format_lost(lines, format);
    }
    TraceEvent e;
    e.kind = static_cast<TraceKind>(kind);
    e.client = r.u64();
    const std::int64_t pid = r.i64();
    e.port = r.u16();
    e.at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(r.i64())));
    e.took = std::chrono::nanoseconds(r.i64());
    e.held = std::chrono::milliseconds(r.i64());
    const std::uint32_t dropped = r.u32();
    e.dropped = dropped == 1;
    e.group = r.u32();
    e.offset = r.u32();
    e.readLength = r.u32();
    e.writeLength = r.u32();
    const auto written = get_bytes(r);
    e.written.assign(written);
    e.status = r.i32();
    const auto answered = get_bytes(r);
    e.answered.assign(answered);
    e.handle = r.u32();
    e.symbol = get_text(r);
    const std::uint32_t freed = r.u32();
    const std::uint32_t named = r.u32();
    if (r.failed() || named > std::min<std::size_t>(freed, TRACE_NAMES_SHOWN)) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < named; ++i) {
        e.freed.push_back(get_text(r));
    }
    e.freedUnnamed = freed - named;
    if (r.failed() || !r.rest().empty() || !known_kind(kind) || dropped > 1 ||
        written.size() > TracedBytes::CAPACITY || answered.size() > TracedBytes::CAPACITY) {
        return std::nullopt;
    }
    return format_trace(e, pid, format);
}

}  // namespace plcsim
