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

#include "wire/frame.h"

namespace wire {

// OPEN_PORT, LOCAL_ADDRESS, ROUTER_STATUS, SYMBOL_LIST and PENDING_FAULTS
// carry nothing; whether a payload is that nothing.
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

// GET_VALUE's answer: the name of the symbol's type, and its value.
struct TypedBytes {
    std::string_view type;
    std::span<const std::uint8_t> value;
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

// A delay's count that never runs out: every request until it is lifted.
inline constexpr std::uint32_t EVERY_REQUEST = 0xFFFFFFFF;

// INJECT_DELAY, and each delay that PENDING_FAULTS lists.
struct Delay {
    std::uint32_t group = 0;
    std::uint32_t ms = 0;     // 0 lifts it
    std::uint32_t count = 0;  // EVERY_REQUEST: all until lifted; 0 lifts it
};
void encode_delay(Writer &w, const Delay &delay);
std::optional<Delay> decode_delay(std::span<const std::uint8_t> payload);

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

// SYMBOL_LIST's answer: the symbols in the table, and as many entries as
// fit one answer's MAX_DATA.
struct SymbolEntry {
    std::uint32_t size = 0;  // the bytes a value by handle moves
    std::string_view name;
    std::string_view type;
};
struct SymbolList {
    std::uint32_t total = 0;
    std::vector<SymbolEntry> entries;
};
void encode_symbol_list(Writer &w, std::uint32_t total, std::span<const SymbolEntry> entries);
std::optional<SymbolList> decode_symbol_list(std::span<const std::uint8_t> data);

// PENDING_FAULTS's answer: the failures and the delays still pending, at
// most MAX_PENDING_SHOWN of each (the first of those given).
struct PendingFaults {
    std::vector<Failure> failures;
    std::vector<Delay> delays;
};
void encode_pending_faults(Writer &w, std::span<const Failure> failures,
                           std::span<const Delay> delays);
std::optional<PendingFaults> decode_pending_faults(std::span<const std::uint8_t> data);

}  // namespace wire
