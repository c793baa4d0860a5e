/*
 * Writes and reads the payloads of the messages beyond REQUEST, with frame.h's Writer and Reader.
 * The encoders only append fields, so the caller begins the frame and, for an answer, writes its
 * status. Decoders of fixed fields and counted lists give nullopt unless the payload is used up
 * exactly; those whose last field is open-ended take the rest as it. Counts from the wire are held
 * against a limit or the bytes left before memory is reserved for them. ChangesFrame differs: it
 * begins and finishes its own frame, by its constructor, then add() for each value, then finish().
 */
#include "wire/messages.h"

#include <algorithm>

#include "wire/kiv_status.h"
#include "wire/zero_ended.h"

namespace wire {

namespace {

// Whether the reader took the whole payload and no more.
bool whole(const Reader &r) { return !r.failed() && r.remaining().empty(); }

}  // namespace

// Stops at the first zero byte, or takes all the bytes when there is none, so a name may arrive
// with or without its terminator. The result views bytes and is good only as long as they are.
std::string_view name_in(std::span<const std::uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), ZERO);
    return text_of(bytes.first(static_cast<std::size_t>(end - bytes.begin())));
}

bool decode_empty(std::span<const std::uint8_t> payload) { return payload.empty(); }

std::optional<Answer> decode_answer(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    Answer answer;
    answer.status = r.i32();
    answer.data = r.rest();
    if (r.failed()) {
        return std::nullopt;
    }
    return answer;
}

void encode_port_number(Writer &w, std::uint16_t port) { w.u16(port); }

std::optional<std::uint16_t> decode_port_number(std::span<const std::uint8_t> data) {
    Reader r(data);
    const std::uint16_t port = r.u16();
    return whole(r) ? std::optional(port) : std::nullopt;
}

void encode_local_address(Writer &w, const LocalAddress &address) {
    w.bytes(address.netId);
    w.u16(address.port);
}

std::optional<LocalAddress> decode_local_address(std::span<const std::uint8_t> data) {
    Reader r(data);
    LocalAddress address;
    address.netId = r.net_id();
    address.port = r.u16();
    return whole(r) ? std::optional(address) : std::nullopt;
}

void encode_value_name(Writer &w, std::string_view name) { w.bytes(bytes_of(name)); }

std::string_view decode_value_name(std::span<const std::uint8_t> payload) {
    return name_in(payload);
}

void encode_typed_bytes(Writer &w, const TypedBytes &value) {
    zero_ended(w, value.type);
    encode_type_table(w, value.layout);
    w.bytes(value.value);
}

std::optional<TypedBytes> decode_typed_bytes(std::span<const std::uint8_t> data) {
    Reader r(data);
    const auto type = zero_ended(r);
    // The table stands between the type's name and the value, so the value's start is known only
    // once the whole table has been decoded; what rest() then gives is just the value.
    auto layout = type ? decode_type_table(r) : std::nullopt;
    if (!layout) {
        return std::nullopt;
    }
    return TypedBytes{*type, r.rest(), std::move(*layout)};
}

void encode_new_value(Writer &w, const NewValue &value) {
    w.u32(static_cast<std::uint32_t>(value.name.size()));
    w.bytes(bytes_of(value.name));
    w.bytes(value.value);
}

std::optional<NewValue> decode_new_value(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    // A value may hold zero bytes, so the name's length is what tells where the value starts. A
    // length beyond the payload makes bytes() fail and the message is refused; a value of no bytes
    // passes, as its size is not checked here.
    const std::uint32_t nameLength = r.u32();
    const auto name = r.bytes(nameLength);
    if (r.failed()) {
        return std::nullopt;
    }
    return NewValue{name_in(name), r.rest()};
}

void encode_failure(Writer &w, const Failure &failure) {
    w.u32(failure.group);
    w.i32(failure.status);
    w.u32(failure.count);
}

namespace {

// Does no checking of its own: past the end the fields are zeros, so a caller has to test the
// reader before it relies on the result. A single order and each record of a PENDING_FAULTS list
// share this layout.
Failure read_failure(Reader &r) {
    Failure failure;
    failure.group = r.u32();
    failure.status = r.i32();
    failure.count = r.u32();
    return failure;
}

Delay read_delay(Reader &r) {
    Delay delay;
    delay.group = r.u32();
    delay.ms = r.u32();
    delay.count = r.u32();
    return delay;
}

}  // namespace

std::optional<Failure> decode_failure(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    const Failure failure = read_failure(r);
    return whole(r) ? std::optional(failure) : std::nullopt;
}

void encode_delay(Writer &w, const Delay &delay) {
    w.u32(delay.group);
    w.u32(delay.ms);
    w.u32(delay.count);
}

std::optional<Delay> decode_delay(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    const Delay delay = read_delay(r);
    return whole(r) ? std::optional(delay) : std::nullopt;
}

void encode_trace_format(Writer &w, TraceFormat format) {
    w.u32(static_cast<std::uint32_t>(format));
}

std::optional<TraceFormat> decode_trace_format(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    const std::uint32_t format = r.u32();
    // The range is tested on the plain number before the cast, so 0 to 2 pass and 3 does not
    // become a TraceFormat without a name.
    if (!whole(r) || format > static_cast<std::uint32_t>(TraceFormat::RECORDS)) {
        return std::nullopt;
    }
    return static_cast<TraceFormat>(format);
}

void encode_router_counts(Writer &w, const RouterCounts &counts) {
    w.u32(counts.ports);
    w.u32(counts.handles);
}

std::optional<RouterCounts> decode_router_counts(std::span<const std::uint8_t> data) {
    Reader r(data);
    RouterCounts counts;
    counts.ports = r.u32();
    counts.handles = r.u32();
    return whole(r) ? std::optional(counts) : std::nullopt;
}

void encode_symbol_list_from(Writer &w, std::uint32_t first) { w.u32(first); }

std::optional<std::uint32_t> decode_symbol_list_from(std::span<const std::uint8_t> payload) {
    if (payload.empty()) {
        return 0;
    }
    Reader r(payload);
    const std::uint32_t first = r.u32();
    if (!whole(r)) {
        return std::nullopt;
    }
    return first;
}

void encode_values_by_name(Writer &w, std::span<const std::string_view> names) {
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(names.size()));
    for (const std::string_view name : names) {
        zero_ended(w, name);
    }
}

void encode_values_of_entries(Writer &w, std::uint32_t first, std::uint32_t count) {
    w.u32(1);
    w.u32(first);
    w.u32(count);
}

std::optional<ValuesAsked> decode_values_asked(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    ValuesAsked asked;
    const std::uint32_t form = r.u32();
    if (form == 1) {
        asked.byName = false;
        asked.first = r.u32();
        asked.count = r.u32();
        if (!whole(r) || asked.count > MAX_VALUES_ASKED) {
            return std::nullopt;
        }
        return asked;
    }
    const std::uint32_t count = r.u32();
    // A payload too short for a form reads as form 0, so failed() is what catches it. The count is
    // held to MAX_VALUES_ASKED before reserve(), so a few bytes cannot ask for a huge allocation.
    if (form != 0 || r.failed() || count > MAX_VALUES_ASKED) {
        return std::nullopt;
    }
    asked.names.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto name = zero_ended(r);
        if (!name) {
            return std::nullopt;
        }
        asked.names.push_back(*name);
    }
    if (!whole(r)) {
        return std::nullopt;
    }
    return asked;
}

void encode_values_read(Writer &w, std::uint64_t writes, std::span<const ValueRead> values) {
    w.u64(writes);
    w.u32(static_cast<std::uint32_t>(values.size()));
    for (const ValueRead &v : values) {
        w.i32(v.status);
        w.u32(static_cast<std::uint32_t>(v.value.size()));
        w.bytes(v.value);
    }
}

std::optional<ValuesRead> decode_values_read(std::span<const std::uint8_t> data) {
    Reader r(data);
    ValuesRead read;
    read.writes = r.u64();
    const std::uint32_t count = r.u32();
    // Each takes eight bytes at least: a count beyond that is a lie.
    if (r.failed() || count > r.remaining().size() / 8) {
        return std::nullopt;
    }
    // The memory set aside is bounded by the bytes that came: with 20 left, 20 / 8 = 2 values at
    // most. A size in the loop that runs past the end fails the reader, the values after it come
    // out empty, and whole() refuses them all.
    read.values.resize(count);
    for (ValueRead &v : read.values) {
        v.status = r.i32();
        v.value = r.bytes(r.u32());
    }
    if (!whole(r)) {
        return std::nullopt;
    }
    return read;
}

// Has to match encode_symbol_entry() byte for byte, since the list is cut by this sum. Each text
// counts its zero byte, so an entry with four empty texts takes 4 + 1 + 1 + 4 + 1 + 1 + 4 = 16
// bytes.
std::size_t encoded_size(const SymbolEntry &entry) {
    return 4 + entry.name.size() + 1 + entry.type.size() + 1 + 4 + entry.behaviour.size() + 1 +
           entry.address.size() + 1 + 4;
}

void encode_symbol_list(Writer &w, std::uint32_t total, std::span<const SymbolEntry> entries,
                        std::span<const TypeNode> types) {
    w.u32(total);
    encode_type_table(w, types);
    std::size_t room = MAX_DATA - 4;
    for (const TypeNode &node : types) {
        // Held at zero by min(): room is unsigned, and a plain subtraction with too large a table
        // would wrap round and let every entry through.
        room -= std::min(room, encoded_size(node));
    }
    for (const SymbolEntry &entry : entries) {
        const std::size_t size = encoded_size(entry);
        // Ends at the first entry that does not fit, even if a shorter one follows, so what is
        // sent is a run without gaps and a later request can go on right behind it.
        if (size > room) {
            break;  // the answer says how many there are; the rest is cut off
        }
        room -= size;
        encode_symbol_entry(w, entry);
    }
}

void encode_symbol_entry(Writer &w, const SymbolEntry &entry) {
    w.u32(entry.size);
    zero_ended(w, entry.name);
    zero_ended(w, entry.type);
    w.u32(entry.marks);
    zero_ended(w, entry.behaviour);
    zero_ended(w, entry.address);
    w.u32(entry.node);
}

void encode_symbol_list(Writer &w, std::uint32_t total, std::span<const std::uint8_t> entries,
                        std::span<const TypeNode> types) {
    w.u32(total);
    encode_type_table(w, types);
    w.bytes(entries);
}

std::optional<SymbolList> decode_symbol_list(std::span<const std::uint8_t> data) {
    Reader r(data);
    SymbolList list;
    list.total = r.u32();
    auto types = r.failed() ? std::nullopt : decode_type_table(r);
    if (!types) {
        return std::nullopt;
    }
    list.types = std::move(*types);
    // Room for as many entries as the bytes could hold, the fewest bytes
    // an entry takes each, not grown to them a doubling at a time.
    list.entries.reserve(r.remaining().size() / encoded_size(SymbolEntry{}));
    while (!r.failed() && !r.remaining().empty()) {
        SymbolEntry entry;
        entry.size = r.u32();
        const auto name = zero_ended(r);
        // Each text is read only if the one before it was found, so address alone tells that all
        // four are in.
        const auto type = name ? zero_ended(r) : std::nullopt;
        entry.marks = r.u32();
        const auto behaviour = type ? zero_ended(r) : std::nullopt;
        const auto address = behaviour ? zero_ended(r) : std::nullopt;
        entry.node = r.u32();
        // Marks outside the three known bits are refused, and a node has to be NO_NODE or an index
        // into types, so a reader may look it up without a test of its range: with 5 types, 4
        // passes and 5 does not.
        if (!address || r.failed() ||
            (entry.marks & ~(SYMBOL_CONSTANT | SYMBOL_FORCED | SYMBOL_RETAINED)) != 0 ||
            (entry.node != NO_NODE && entry.node >= list.types.size())) {
            return std::nullopt;
        }
        entry.name = *name;
        entry.type = *type;
        entry.behaviour = *behaviour;
        entry.address = *address;
        list.entries.push_back(entry);
    }
    if (r.failed()) {
        return std::nullopt;
    }
    return list;
}

void encode_fault(Writer &w, const Fault &fault) {
    w.u32(static_cast<std::uint32_t>(fault.kind));
    w.u32(fault.group);
    w.u32(fault.count);
    w.u32(fault.chance);
    w.u32(fault.outOf);
}

namespace {

// Nullopt for a fault no router makes (see decode_fault()).
std::optional<Fault> read_fault(Reader &r) {
    const std::uint32_t kind = r.u32();
    Fault fault;
    fault.group = r.u32();
    fault.count = r.u32();
    fault.chance = r.u32();
    fault.outOf = r.u32();
    // chance lies between 1 and outOf, which also rules out an outOf of 0: 1 of 4 passes, 0 of 4
    // and 5 of 4 do not. A short read leaves outOf at 0 and so fails the same test.
    if (!known_fault(kind) || fault.chance == 0 || fault.chance > fault.outOf) {
        return std::nullopt;
    }
    fault.kind = static_cast<FaultKind>(kind);
    return fault;
}

}  // namespace

std::optional<Fault> decode_fault(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    const auto fault = read_fault(r);
    return whole(r) ? fault : std::nullopt;
}

void encode_pending_faults(Writer &w, std::span<const Failure> failures,
                           std::span<const Delay> delays, std::span<const Fault> faults) {
    // Cut before the counts are written, so each count matches the records behind it. At the limit
    // the payload is three counts, 1024 records of 12 bytes twice and 1024 of 20: 12 + 12288 +
    // 12288 + 20480 = 45068 bytes, within MAX_DATA.
    failures = failures.first(std::min<std::size_t>(failures.size(), MAX_PENDING_SHOWN));
    delays = delays.first(std::min<std::size_t>(delays.size(), MAX_PENDING_SHOWN));
    faults = faults.first(std::min<std::size_t>(faults.size(), MAX_PENDING_SHOWN));
    w.u32(static_cast<std::uint32_t>(failures.size()));
    for (const Failure &failure : failures) {
        encode_failure(w, failure);
    }
    w.u32(static_cast<std::uint32_t>(delays.size()));
    for (const Delay &delay : delays) {
        encode_delay(w, delay);
    }
    w.u32(static_cast<std::uint32_t>(faults.size()));
    for (const Fault &fault : faults) {
        encode_fault(w, fault);
    }
}

std::optional<PendingFaults> decode_pending_faults(std::span<const std::uint8_t> data) {
    Reader r(data);
    PendingFaults faults;
    const std::uint32_t failures = r.u32();
    if (failures > MAX_PENDING_SHOWN) {
        return std::nullopt;
    }
    // Ends at the first record cut short; that one has gone into the list with zeros, but the
    // reader has failed by then and the message is refused at the end.
    for (std::uint32_t i = 0; i < failures && !r.failed(); ++i) {
        faults.failures.push_back(read_failure(r));
    }
    const std::uint32_t delays = r.u32();
    if (delays > MAX_PENDING_SHOWN) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < delays && !r.failed(); ++i) {
        faults.delays.push_back(read_delay(r));
    }
    const std::uint32_t others = r.u32();
    if (others > MAX_PENDING_SHOWN) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < others && !r.failed(); ++i) {
        const auto fault = read_fault(r);
        if (!fault) {
            return std::nullopt;
        }
        faults.faults.push_back(*fault);
    }
    return whole(r) ? std::optional(std::move(faults)) : std::nullopt;
}

void encode_count(Writer &w, std::uint32_t count) { w.u32(count); }

std::optional<std::uint32_t> decode_count(std::span<const std::uint8_t> data) {
    Reader r(data);
    const std::uint32_t count = r.u32();
    return whole(r) ? std::optional(count) : std::nullopt;
}

void encode_writes(Writer &w, std::uint64_t writes) { w.u64(writes); }

std::optional<std::uint64_t> decode_writes(std::span<const std::uint8_t> data) {
    Reader r(data);
    const std::uint64_t writes = r.u64();
    return whole(r) ? std::optional(writes) : std::nullopt;
}

void encode_watched_range(Writer &w, const WatchedRange &range) {
    w.u32(range.first);
    w.u32(range.count);
}

std::optional<WatchedRange> decode_watched_range(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    WatchedRange range;
    range.first = r.u32();
    range.count = r.u32();
    return whole(r) ? std::optional(range) : std::nullopt;
}

namespace {

// Where VALUES_CHANGED's count and flags lie in its frame.
constexpr std::size_t CHANGES_FLAGS_AT = HEADER_SIZE + 8;
// Both offsets count from the frame's first byte, header included: flags at 12 + 8 = 20, count at
// 24. The two heads below count payload bytes, 16 for the frame and 12 for each value.
constexpr std::size_t CHANGES_COUNT_AT = CHANGES_FLAGS_AT + 4;
constexpr std::size_t CHANGES_HEAD = 8 + 4 + 4;
constexpr std::size_t CHANGED_VALUE_HEAD = 4 + 4 + 4;

// A field written before its value was known.
void put_u32(std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(v >> (8U * i));
    }
}

}  // namespace

// The frame starts at the end of out, which may hold others already. Until finish() nothing else
// may be appended to out, since the length is taken from where it ends.
ChangesFrame::ChangesFrame(std::vector<std::uint8_t> &out, std::uint64_t writes)
    : out_(out), start_(begin_frame(out, Kind::VALUES_CHANGED, 0)) {
    Writer w(out_);
    w.u64(writes);
    w.u32(0);  // flags and count, filled in by finish()
    w.u32(0);
}

bool ChangesFrame::add(std::uint32_t entry, std::int32_t status,
                       std::span<const std::uint8_t> value) {
    // The largest value that fits a frame of its own: 65536 - 16 - 12 = 65508 bytes. A larger one
    // goes as a status alone, so an entry that one frame has no room for does fit a new, empty
    // one.
    constexpr std::size_t LARGEST = MAX_DATA - CHANGES_HEAD - CHANGED_VALUE_HEAD;
    if (value.size() > LARGEST) {
        status = KIV_STATUS_TOO_LARGE;
        value = {};
    }
    const std::size_t used = out_.size() - start_ - HEADER_SIZE;
    // False means full, with nothing appended and the count unchanged, so the caller can finish
    // this frame and add the same entry to a new one. used starts at the 16 bytes of the head;
    // after one value of 100 bytes it is 128.
    if (used + CHANGED_VALUE_HEAD + value.size() > MAX_DATA) {
        return false;
    }
    Writer w(out_);
    w.u32(entry);
    w.i32(status);
    w.u32(static_cast<std::uint32_t>(value.size()));
    w.bytes(value);
    ++count_;
    return true;
}

// Called once, after the last add(): only now is the count known, and finish_frame() takes the
// length from the end of out. Without any add() the frame carries a count of 0.
void ChangesFrame::finish(std::uint32_t flags) {
    put_u32(out_, start_ + CHANGES_FLAGS_AT, flags);
    put_u32(out_, start_ + CHANGES_COUNT_AT, count_);
    finish_frame(out_, start_);
}

std::optional<ValuesChanged> decode_values_changed(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    ValuesChanged changed;
    changed.writes = r.u64();
    changed.flags = r.u32();
    const std::uint32_t count = r.u32();
    // Each takes twelve bytes at least: a count beyond that is a lie.
    if (r.failed() || (changed.flags & ~CHANGES_MORE) != 0 ||
        count > r.remaining().size() / CHANGED_VALUE_HEAD) {
        return std::nullopt;
    }
    // The check above bounds this allocation: 30 bytes left allow 30 / 12 = 2 values.
    changed.values.resize(count);
    for (ChangedValue &v : changed.values) {
        v.entry = r.u32();
        v.status = r.i32();
        v.value = r.bytes(r.u32());
    }
    if (!whole(r)) {
        return std::nullopt;
    }
    return changed;
}

void encode_names(Writer &w, std::span<const std::string_view> names) {
    // The count goes in front of the names, so a first pass finds how many fit, each with its zero
    // byte, in what the count leaves of MAX_DATA. It stops at the first that does not fit, and the
    // count tells only of those sent.
    std::size_t room = MAX_DATA - 4;
    std::uint32_t fitting = 0;
    for (const std::string_view name : names) {
        if (name.size() + 1 > room) {
            break;
        }
        room -= name.size() + 1;
        ++fitting;
    }
    w.u32(fitting);
    for (std::uint32_t i = 0; i < fitting; ++i) {
        zero_ended(w, names[i]);
    }
}

std::optional<std::vector<std::string_view>> decode_names(std::span<const std::uint8_t> data) {
    Reader r(data);
    const std::uint32_t count = r.u32();
    std::vector<std::string_view> names;
    // Nothing is reserved from count, which has no limit here: the list grows only by names that
    // are really in the data.
    for (std::uint32_t i = 0; i < count && !r.failed(); ++i) {
        const auto name = zero_ended(r);
        if (!name) {
            return std::nullopt;
        }
        names.push_back(*name);
    }
    return whole(r) ? std::optional(std::move(names)) : std::nullopt;
}

}  // namespace wire
