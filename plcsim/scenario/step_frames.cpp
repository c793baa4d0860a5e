/*
 * Turns the words of one PLC command into one request frame, the first word choosing the frame's
 * kind. Operands that need parsing or a symbol lookup are handled before the frame is begun, so a
 * refusal returns nullopt with why set and no frame half built. After that each path runs in the
 * same order: begin, encode the payload, finish with the start that begin returned.
 */
#include "plcsim/scenario/step_frames.h"

#include <span>

#include "plcsim/client/fault_orders.h"
#include "plcsim/scenario/step_values.h"
#include "wire/fault_limits.h"
#include "wire/frame.h"
#include "wire/messages.h"

namespace plcsim::scenario {

std::optional<std::vector<std::uint8_t>> step_frame(const PlcCommand &command, SymbolTable &symbols,
                                                    std::uint32_t sequence, std::string &why) {
    // The required operands must be there already: w[0] and w[1], and w[2] for set, force, fail
    // and delay, are read with no look at the size.
    const std::vector<std::string> &w = command.words;
    std::vector<std::uint8_t> frame;
    const auto begin = [&](wire::Kind kind) { return wire::begin_frame(frame, kind, sequence); };
    // Bound to the same vector that begin fills, so the payload lands behind the header only if
    // begin runs before the encode call.
    wire::Writer out(frame);
    // For the optional fourth word: with three words operand(3) is nullopt, with four it is a view
    // of w[3].
    const auto operand = [&](std::size_t n) {
        return n < w.size() ? std::optional<std::string_view>(w[n]) : std::nullopt;
    };
    if (w[0] == "set" || w[0] == "force") {
        const auto part = symbols.resolve(w[1]);
        if (!part) {
            why = "no symbol is named " + w[1];
            return std::nullopt;
        }
        // When w[2] names a symbol, its value is taken now, as the step runs, and the frame
        // carries those bytes rather than the name.
        const auto bytes = new_value(symbols, *part, w[2]);
        if (!bytes) {
            why = bytes.error();
            return std::nullopt;
        }
        const std::size_t start = begin(w[0] == "set" ? wire::Kind::SET_VALUE : wire::Kind::FORCE);
        wire::encode_new_value(out, {w[1], *bytes});
        wire::finish_frame(frame, start);
        return frame;
    }
    if (w[0] == "unforce") {
        const std::size_t start = begin(wire::Kind::UNFORCE);
        // No name: everything forced.
        wire::encode_value_name(out, w[1] == "all" ? std::string_view() : std::string_view(w[1]));
        wire::finish_frame(frame, start);
        return frame;
    }
    if (w[0] == "fail") {
        const auto order = parse_failure(w[1], w[2], operand(3));
        if (!order) {
            why = order.error();
            return std::nullopt;
        }
        const std::size_t start = begin(wire::Kind::INJECT_FAILURE);
        wire::encode_failure(out, *order);
        wire::finish_frame(frame, start);
        return frame;
    }
    if (w[0] == "delay") {
        const auto order = parse_delay(w[1], w[2], operand(3));
        if (!order) {
            why = order.error();
            return std::nullopt;
        }
        const std::size_t start = begin(wire::Kind::INJECT_DELAY);
        wire::encode_delay(out, *order);
        wire::finish_frame(frame, start);
        return frame;
    }
    // Whatever word reaches this point and is neither cut nor drop becomes GARBLE, so a new
    // command word needs its own branch above.
    const wire::FaultKind kind = w[0] == "cut"    ? wire::FaultKind::CUT
                                 : w[0] == "drop" ? wire::FaultKind::DROP
                                                  : wire::FaultKind::GARBLE;
    const auto order = parse_fault(kind, std::span<const std::string>(w).subspan(1));
    if (!order) {
        why = order.error();
        return std::nullopt;
    }
    const std::size_t start = begin(wire::Kind::INJECT_FAULT);
    wire::encode_fault(out, *order);
    wire::finish_frame(frame, start);
    return frame;
}

}  // namespace plcsim::scenario
