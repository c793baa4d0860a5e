/*
 * Packs a trace event into little-endian bytes and unpacks it again, so that an event can reach a
 * reader without being formatted first. append_trace_record() makes room for the size
 * trace_record_size() adds up, then a cursor stores the fields with no test of bounds.
 * decode_record() reads them back in the same order and refuses what is no whole record;
 * record_line() and record_page_line() format its result. The size, the writer and the decoder
 * therefore have to change together, field by field.
 */
#include "plcsim/trace/trace_record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstring>
#include <vector>

#include "plcsim/trace/trace_format.h"
#include "wire/frame.h"

namespace plcsim {

namespace {

constexpr std::uint32_t LOST = 0xFFFFFFFF;
// The fields of an event's record but its bytes and names, and the length
// before each of those.
constexpr std::size_t RECORD_FIXED_SIZE = 4 + 8 + 8 + 2 + 8 + 8 + 8 + 4 + 4 * 4 + 4 + 4 + 4 + 4;
constexpr std::size_t LENGTH_SIZE = 4;

// Stores little-endian fields into room made for the whole record first:
// no test of room a field, as the router makes a record for every request
// while plcsim web's page is open.
class RecordCursor {
public:
    explicit RecordCursor(std::uint8_t *at) : at_(at) {}
    // The argument's type sets how many bytes are stored, so callers cast to the width the layout
    // has: a std::uint16_t moves the cursor by 2, a std::uint64_t by 8.
    template <std::unsigned_integral Unsigned>
    void put(Unsigned v) {
        // A value's own bytes are its little-endian ones on most machines:
        // one store a field.
        if constexpr (std::endian::native != std::endian::little) {
            std::array<std::uint8_t, sizeof v> b{};
            for (std::size_t i = 0; i < sizeof v; ++i) {
                b[i] = static_cast<std::uint8_t>(v >> (8U * i));
            }
            std::memcpy(at_, b.data(), b.size());
        } else {
            std::memcpy(at_, &v, sizeof v);
        }
        at_ += sizeof v;
    }
    void bytes(std::span<const std::uint8_t> b) {
        put(static_cast<std::uint32_t>(b.size()));
        // An empty span may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (!b.empty()) {
            std::memcpy(at_, b.data(), b.size());
        }
        at_ += b.size();
    }
    void text(const std::string &t) {
        bytes({reinterpret_cast<const std::uint8_t *>(t.data()), t.size()});
    }

private:
    std::uint8_t *at_;
};

std::span<const std::uint8_t> get_bytes(wire::Reader &r) { return r.bytes(r.u32()); }

std::string get_text(wire::Reader &r) {
    const auto bytes = get_bytes(r);
    return {bytes.begin(), bytes.end()};
}

// The marks of an event, one bit each.
constexpr std::uint32_t DROPPED = 1;
constexpr std::uint32_t FORCED = 2;
constexpr std::uint32_t BY_SCENARIO = 4;
// The fault the answer met, a wire::FaultKind in two bits (0: none), and
// for a garble whether of the sequence.
constexpr unsigned FAULT_SHIFT = 3;
constexpr std::uint32_t FAULT = 3U << FAULT_SHIFT;
constexpr std::uint32_t WRONG_SEQUENCE = 32;
// The bits a record may have set; decode_record() refuses any other, so a new mark has to join
// this mask.
constexpr std::uint32_t MARKS = DROPPED | FORCED | BY_SCENARIO | FAULT | WRONG_SEQUENCE;

// Kind 3 gives 3 << 3 = 24, and 56 with WRONG_SEQUENCE. A kind has to lie from 1 to 3: 0 would
// read back as no fault, and 4 would spill into WRONG_SEQUENCE's bit.
std::uint32_t fault_marks(const TraceEvent &e) {
    if (!e.fault) {
        return 0;
    }
    return (static_cast<std::uint32_t>(*e.fault) << FAULT_SHIFT) |
           (e.wrongSequence ? WRONG_SEQUENCE : 0U);
}

// Takes CHANGE for the last enumerator: a kind placed after it is refused on decoding until this
// bound moves.
bool known_kind(std::uint32_t kind) {
    return kind <= static_cast<std::uint32_t>(TraceKind::CHANGE);
}

// put() takes unsigned types only; the conversion keeps the bits, so -1 is stored as eight 0xFF
// bytes.
std::uint64_t unsigned_of(std::int64_t v) { return static_cast<std::uint64_t>(v); }

}  // namespace

// Must count exactly what append_trace_record() stores, as the cursor would write past the buffer
// if this came out short. The four lengths are those of written, answered, symbol and change: with
// these empty and no names, a record takes 82 + 4 * 4 = 98 bytes.
std::size_t trace_record_size(const TraceEvent &e) {
    const std::size_t named = std::min(e.freed.size(), TRACE_NAMES_SHOWN);
    std::size_t size = RECORD_FIXED_SIZE + 4 * LENGTH_SIZE + e.written.view().size() +
                       e.answered.view().size() + e.symbol.size() + e.change.size();
    for (std::size_t i = 0; i < named; ++i) {
        size += LENGTH_SIZE + e.freed[i].size();
    }
    return size;
}

void append_trace_record(std::vector<std::uint8_t> &out, const TraceEvent &e, std::int64_t pid) {
    const std::size_t start = out.size();
    // Grown once, before the cursor takes its raw pointer, since a later resize could move the
    // storage. What out held already stays ahead of start.
    out.resize(start + trace_record_size(e));
    RecordCursor c(out.data() + start);
    c.put(static_cast<std::uint32_t>(e.kind));
    c.put(std::uint64_t{e.client});
    c.put(unsigned_of(pid));
    c.put(std::uint16_t{e.port});
    c.put(unsigned_of(
        std::chrono::duration_cast<std::chrono::nanoseconds>(e.at.time_since_epoch()).count()));
    c.put(unsigned_of(e.took.count()));
    c.put(unsigned_of(e.held.count()));
    c.put(std::uint32_t{(e.dropped ? DROPPED : 0U) | (e.forced ? FORCED : 0U) |
                        (e.byScenario ? BY_SCENARIO : 0U) | fault_marks(e)});
    c.put(e.group);
    c.put(e.offset);
    c.put(e.readLength);
    c.put(e.writeLength);
    c.bytes(e.written.view());
    c.put(static_cast<std::uint32_t>(e.status));
    c.bytes(e.answered.view());
    c.put(e.handle);
    c.text(e.symbol);
    const std::size_t named = std::min(e.freed.size(), TRACE_NAMES_SHOWN);
    // The total counts the names in freed and those known only by number; the next field says how
    // many names follow. 20 in freed with a freedUnnamed of 5 are stored as 25 and 16.
    c.put(static_cast<std::uint32_t>(e.freed.size() + e.freedUnnamed));
    c.put(static_cast<std::uint32_t>(named));
    for (std::size_t i = 0; i < named; ++i) {
        c.text(e.freed[i]);
    }
    c.text(e.change);
}

std::string trace_record(const TraceEvent &e, std::int64_t pid) {
    std::vector<std::uint8_t> out;
    append_trace_record(out, e, pid);
    return {out.begin(), out.end()};
}

std::string lost_record(std::uint64_t lines) {
    std::array<std::uint8_t, 4 + 8> out{};
    RecordCursor c(out.data());
    c.put(LOST);
    c.put(lines);
    return {out.begin(), out.end()};
}

std::optional<DecodedRecord> decode_record(std::span<const std::uint8_t> record) {
    wire::Reader r(record);
    const std::uint32_t kind = r.u32();
    DecodedRecord decoded;
    if (kind == LOST) {
        const std::uint64_t lines = r.u64();
        if (r.failed() || !r.rest().empty()) {
            return std::nullopt;
        }
        decoded.lost = lines;
        return decoded;
    }
    TraceEvent &e = decoded.event;
    e.kind = static_cast<TraceKind>(kind);
    e.client = r.u64();
    decoded.pid = r.i64();
    e.port = r.u16();
    e.at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(r.i64())));
    e.took = std::chrono::nanoseconds(r.i64());
    e.held = std::chrono::milliseconds(r.i64());
    const std::uint32_t marks = r.u32();
    e.dropped = (marks & DROPPED) != 0;
    e.forced = (marks & FORCED) != 0;
    e.byScenario = (marks & BY_SCENARIO) != 0;
    if (const std::uint32_t fault = (marks & FAULT) >> FAULT_SHIFT; fault != 0) {
        e.fault = static_cast<wire::FaultKind>(fault);
        e.wrongSequence = (marks & WRONG_SEQUENCE) != 0;
    }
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
    // Tested before the loop, so that a damaged count asks for no more than 16 names, and before
    // freed - named, which would wrap round if named were larger. Totals of 25 and 16 give 16
    // names and a freedUnnamed of 9.
    if (r.failed() || named > std::min<std::size_t>(freed, TRACE_NAMES_SHOWN)) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < named; ++i) {
        e.freed.push_back(get_text(r));
    }
    e.freedUnnamed = freed - named;
    e.change = get_text(r);
    if (r.failed() || !r.rest().empty() || !known_kind(kind) || (marks & ~MARKS) != 0 ||
        written.size() > TracedBytes::CAPACITY || answered.size() > TracedBytes::CAPACITY) {
        return std::nullopt;
    }
    return decoded;
}

std::optional<std::string> record_line(std::span<const std::uint8_t> record, TraceFormat format) {
    const auto decoded = decode_record(record);
    if (!decoded) {
        return std::nullopt;
    }
    // Asks whether a count is present, not what it is, so a record of 0 lost lines still takes the
    // first branch.
    return decoded->lost ? format_lost(*decoded->lost, format)
                         : format_trace(decoded->event, decoded->pid, format);
}

std::optional<std::string> record_page_line(std::span<const std::uint8_t> record) {
    const auto decoded = decode_record(record);
    if (!decoded) {
        return std::nullopt;
    }
    return decoded->lost ? format_lost(*decoded->lost, TraceFormat::JSON)
                         : page_line(decoded->event, decoded->pid);
}

}  // namespace plcsim
