// The layouts of the frames beside REQUEST (see frame.h): the control
// messages that plcsim's own commands send the router, and the answers to
// them and to a port's opening and its address. Each layout is written
// here once, as a pair: the encoder writes its fields after the frame's
// header (an answer's after its status), and the decoder reads them back
// from a payload, refusing one that is cut short or carries bytes over.
// The decoded fields view the payload they were read from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wire/fault_limits.h"
#include "wire/frame.h"
#include "wire/type_table.h"

namespace wire {

// OPEN_PORT, LOCAL_ADDRESS, ROUTER_STATUS, SYMBOL_LIST, PENDING_FAULTS,
// FORCED_SYMBOLS and WATCH_WRITES carry nothing; whether a payload is that nothing.
bool decode_empty(std::span<const std::uint8_t> payload);

// Every answer: its status, then, on 0, the data of its kind.
struct Answer {
    std::int32_t status = 0;
    std::span<const std::uint8_t> data;
};
std::optional<Answer> decode_answer(std::span<const std::uint8_t> payload);

// OPEN_PORT's answer: the port's number.
void encode_port_number(Writer &w, std::uint16_t port);
std::optional<std::uint16_t> decode_port_number(std::span<const std::uint8_t> data);

// LOCAL_ADDRESS's answer.
struct LocalAddress {
    NetId netId{};
    std::uint16_t port = 0;
};
void encode_local_address(Writer &w, const LocalAddress &address);
std::optional<LocalAddress> decode_local_address(std::span<const std::uint8_t> data);

// A name as written in a request: up to its first zero byte, or the whole
// of the bytes when they hold none; what follows the zero is no part of it.
std::string_view name_in(std::span<const std::uint8_t> bytes);

// GET_VALUE: the symbol's name (up to a zero byte, when it has one).
void encode_value_name(Writer &w, std::string_view name);
std::string_view decode_value_name(std::span<const std::uint8_t> payload);

// GET_VALUE's answer: the name of the symbol's type, the table it is laid
// out by (its last node the type itself), and its value.
struct TypedBytes {
    std::string_view type;
    std::span<const std::uint8_t> value;
    std::vector<TypeNode> layout{};
};
void encode_typed_bytes(Writer &w, const TypedBytes &value);
std::optional<TypedBytes> decode_typed_bytes(std::span<const std::uint8_t> data);

// SET_VALUE: the symbol's name (up to a zero byte, when it has one) and
// its new bytes.
struct NewValue {
    std::string_view name;
    std::span<const std::uint8_t> value;
};
void encode_new_value(Writer &w, const NewValue &value);
std::optional<NewValue> decode_new_value(std::span<const std::uint8_t> payload);
// The payload of a SET_VALUE of a name and a value of these sizes.
constexpr std::size_t new_value_size(std::size_t name, std::size_t value) {
    return 4 + name + value;
}

// INJECT_FAILURE, and each failure that PENDING_FAULTS lists.
struct Failure {
    std::uint32_t group = 0;
    std::int32_t status = 0;
    std::uint32_t count = 0;  // requests left to fail; 0 lifts it
};
void encode_failure(Writer &w, const Failure &failure);
std::optional<Failure> decode_failure(std::span<const std::uint8_t> payload);

// INJECT_DELAY, and each delay that PENDING_FAULTS lists.
struct Delay {
    std::uint32_t group = 0;
    std::uint32_t ms = 0;     // 0 lifts it
    std::uint32_t count = 0;  // EVERY_REQUEST: all until lifted; 0 lifts it
};
void encode_delay(Writer &w, const Delay &delay);
std::optional<Delay> decode_delay(std::span<const std::uint8_t> payload);

// INJECT_FAULT, and each fault that PENDING_FAULTS lists: the next count
// requests of group (EVERY_REQUEST: all until lifted; 0 lifts it) that it
// meets, each request meeting it with a chance of chance in outOf.
struct Fault {
    FaultKind kind = FaultKind::CUT;
    std::uint32_t group = 0;
    std::uint32_t count = 0;
    std::uint32_t chance = 1;  // from 1 to outOf
    std::uint32_t outOf = 1;
};
void encode_fault(Writer &w, const Fault &fault);
// Nullopt also for a kind no fault has, or a chance that is none (0 in M,
// N in 0, or more than M in M).
std::optional<Fault> decode_fault(std::span<const std::uint8_t> payload);

// TRACE: the lines the reader asks for.
void encode_trace_format(Writer &w, TraceFormat format);
std::optional<TraceFormat> decode_trace_format(std::span<const std::uint8_t> payload);

// ROUTER_STATUS's answer: what the other clients hold.
struct RouterCounts {
    std::uint32_t ports = 0;    // clients with an open port
    std::uint32_t handles = 0;  // handles they hold
};
void encode_router_counts(Writer &w, const RouterCounts &counts);
std::optional<RouterCounts> decode_router_counts(std::span<const std::uint8_t> data);

// SYMBOL_LIST: the table's entry the answer starts with (nothing: the first).
void encode_symbol_list_from(Writer &w, std::uint32_t first);
std::optional<std::uint32_t> decode_symbol_list_from(std::span<const std::uint8_t> payload);

// SYMBOL_LIST's answer: the symbols in the table, and as many entries,
// from the one asked for, as fit one answer's MAX_DATA.
// What an entry's marks tell of its symbol.
inline constexpr std::uint32_t SYMBOL_CONSTANT = 1;  // read-only to every client
inline constexpr std::uint32_t SYMBOL_FORCED = 2;    // forced, or a part of it is
inline constexpr std::uint32_t SYMBOL_RETAINED = 4;  // kept across runs (VAR RETAIN)
struct SymbolEntry {
    std::uint32_t size = 0;  // the bytes a value by handle moves
    std::string_view name;
    std::string_view type;
    std::uint32_t marks = 0;       // SYMBOL_CONSTANT, SYMBOL_FORCED, SYMBOL_RETAINED
    std::string_view behaviour;    // how it moves on its own, as declared; empty: it does not
    std::string_view address;      // directly represented at, as declared (%IX0.0); empty: none
    std::uint32_t node = NO_NODE;  // its type's place in the answer's table of types

    bool constant() const { return (marks & SYMBOL_CONSTANT) != 0; }
    bool forced() const { return (marks & SYMBOL_FORCED) != 0; }
    bool retained() const { return (marks & SYMBOL_RETAINED) != 0; }
};
// The bytes the entry takes in a SYMBOL_LIST answer.
std::size_t encoded_size(const SymbolEntry &entry);
struct SymbolList {
    std::uint32_t total = 0;
    std::vector<TypeNode> types;  // the entries' types, laid out
    std::vector<SymbolEntry> entries;
};
// An entry names a node of types, or none.
void encode_symbol_list(Writer &w, std::uint32_t total, std::span<const SymbolEntry> entries,
                        std::span<const TypeNode> types = {});
// The same made an entry at a time, as a table is walked: each entry laid
// out by encode_symbol_entry into a writer of its own, the entries all
// fitting the answer with the types, then the answer from their bytes.
void encode_symbol_entry(Writer &w, const SymbolEntry &entry);
void encode_symbol_list(Writer &w, std::uint32_t total, std::span<const std::uint8_t> entries,
                        std::span<const TypeNode> types);
std::optional<SymbolList> decode_symbol_list(std::span<const std::uint8_t> data);

// FORCE is laid out as SET_VALUE (encode_new_value); UNFORCE as GET_VALUE
// (encode_value_name), an empty name for every forced symbol.
// UNFORCE's answer: how many were let go.
void encode_count(Writer &w, std::uint32_t count);
std::optional<std::uint32_t> decode_count(std::span<const std::uint8_t> data);

// FORCED_SYMBOLS's answer: the names forced, in the order they were, as
// many as one answer holds.
void encode_names(Writer &w, std::span<const std::string_view> names);
std::optional<std::vector<std::string_view>> decode_names(std::span<const std::uint8_t> data);

// READ_VALUES: the values asked for, by the symbols' names or as a run of
// the table's entries (in SYMBOL_LIST's order), at most MAX_VALUES_ASKED.
struct ValuesAsked {
    bool byName = true;
    std::vector<std::string_view> names;  // by name
    std::uint32_t first = 0;              // else from this entry on,
    std::uint32_t count = 0;              // this many
};
void encode_values_by_name(Writer &w, std::span<const std::string_view> names);
void encode_values_of_entries(Writer &w, std::uint32_t first, std::uint32_t count);
std::optional<ValuesAsked> decode_values_asked(std::span<const std::uint8_t> payload);
// The payload of a READ_VALUES by name of names holding this many bytes.
constexpr std::size_t values_by_name_size(std::size_t names, std::size_t nameBytes) {
    return 4 + 4 + nameBytes + names;
}

// READ_VALUES's answer: the count of writes the router's values have had
// (any write, by the PLC's cycle or a client: a reader that saw the same
// count before has nothing new to read), then, of the values asked for,
// in their order, as many as fit one answer's MAX_DATA, and at least one
// when any were asked (a value too large for an answer of its own comes as
// KIV_STATUS_TOO_LARGE without its bytes).
struct ValueRead {
    std::int32_t status = 0;              // KIV_OK, or why there is no value
    std::span<const std::uint8_t> value;  // on KIV_OK
};
struct ValuesRead {
    std::uint64_t writes = 0;
    std::vector<ValueRead> values;
};
// The room one ValueRead of a value of this size takes in an answer.
constexpr std::size_t value_read_size(std::size_t value) { return 4 + 4 + value; }
void encode_values_read(Writer &w, std::uint64_t writes, std::span<const ValueRead> values);
std::optional<ValuesRead> decode_values_read(std::span<const std::uint8_t> data);

// WATCH_WRITES's answer and each WRITES_MOVED: the count of writes the
// router's values have had (as READ_VALUES's answer counts them).
void encode_writes(Writer &w, std::uint64_t writes);
std::optional<std::uint64_t> decode_writes(std::span<const std::uint8_t> data);

// WATCH_VALUES: the run of the table's entries (in SYMBOL_LIST's order) a
// client is to be told of; its answer is laid out as WATCH_WRITES's
// (encode_writes).
inline constexpr std::uint32_t TO_THE_END = 0xFFFFFFFF;  // a count that runs to the table's end
struct WatchedRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;  // 0: told of nothing more
};
void encode_watched_range(Writer &w, const WatchedRange &range);
std::optional<WatchedRange> decode_watched_range(std::span<const std::uint8_t> payload);

// VALUES_CHANGED: a frame of a batch of values written since the last.
inline constexpr std::uint32_t CHANGES_MORE = 1;  // further frames of this batch follow
struct ChangedValue {
    std::uint32_t entry = 0;
    std::int32_t status = 0;              // KIV_OK, or why there is no value
    std::span<const std::uint8_t> value;  // on KIV_OK
};
struct ValuesChanged {
    std::uint64_t writes = 0;  // as READ_VALUES's answer counts them
    std::uint32_t flags = 0;   // CHANGES_MORE
    std::vector<ChangedValue> values;
};
std::optional<ValuesChanged> decode_values_changed(std::span<const std::uint8_t> payload);

// Writes one VALUES_CHANGED frame at the end of out, a value at a time, so
// that a batch is made from the values where they lie: add() until it
// refuses one (the frame is full: finish it with CHANGES_MORE and go on in
// a new one), then finish().
class ChangesFrame {
public:
    ChangesFrame(std::vector<std::uint8_t> &out, std::uint64_t writes);
    // False, and nothing written: the value does not fit what is left of
    // the frame. A value that no frame could hold is written as
    // KIV_STATUS_TOO_LARGE without its bytes, so it always fits an empty one.
    bool add(std::uint32_t entry, std::int32_t status, std::span<const std::uint8_t> value);
    std::uint32_t count() const { return count_; }
    void finish(std::uint32_t flags);

private:
    std::vector<std::uint8_t> &out_;
    std::size_t start_;
    std::uint32_t count_ = 0;
};

// PENDING_FAULTS's answer: the failures, the delays and the other faults
// still pending, at most MAX_PENDING_SHOWN of each (the first of those
// given).
struct PendingFaults {
    std::vector<Failure> failures;
    std::vector<Delay> delays;
    std::vector<Fault> faults;
};
void encode_pending_faults(Writer &w, std::span<const Failure> failures,
                           std::span<const Delay> delays, std::span<const Fault> faults = {});
std::optional<PendingFaults> decode_pending_faults(std::span<const std::uint8_t> data);

}  // namespace wire
