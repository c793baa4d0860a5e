/*
 * Fetches a symbol's value from the router as bytes paired with their type, and turns a user's
 * text into the body of a request that writes a new value. To write, a caller first gets the
 * current value from read_typed_value, then hands it to new_value_body, which only builds the body
 * and leaves the sending to the caller.
 */
#include "plcsim/client/typed_value.h"

#include <algorithm>
#include <string_view>

#include "plcsim/client/router_client.h"
#include "plcsim/client/router_queries.h"
#include "plcsim/plc/type_tables.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace plcsim {

std::optional<TypedValue> typed_value_of(std::span<const std::uint8_t> data) {
    const auto value = wire::decode_typed_bytes(data);
    // An empty layout is turned away here because back() below needs at least one node.
    if (!value || value->layout.empty()) {
        return std::nullopt;
    }
    // The table's last node is the type itself; the rest are its parts.
    auto types = types_of(value->layout);
    // The sizes must match exactly: two bytes for a type of four give nullopt, not a partly filled
    // value.
    if (!types || value->value.size() != types->back().size()) {
        return std::nullopt;
    }
    return TypedValue{std::move(types->back()), {value->value.begin(), value->value.end()}};
}

std::string unfit_value(const std::string &name) {
    return "the router's answer for " + name + " does not fit its type";
}

Parsed<std::vector<std::uint8_t>> new_value_body(const TypedValue &current, const std::string &name,
                                                 const std::string &text, const char *verb) {
    const auto bytes = parse_value(current.type, text, current.bytes);
    const std::string cannot = std::string("cannot ") + verb + " " + name + ": ";
    if (!bytes) {
        return Parsed<std::vector<std::uint8_t>>::failure(cannot + bytes.error());
    }
    // The name shares the payload with the value, so a long name leaves less room for it.
    if (wire::new_value_size(name.size(), bytes->size()) > wire::MAX_PAYLOAD) {
        return Parsed<std::vector<std::uint8_t>>::failure(
            cannot + "the name and the value do not fit one request");
    }
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    wire::encode_new_value(w, wire::NewValue{name, *bytes});
    return body;
}

std::optional<TypedValue> read_typed_value(RouterClient &client, const std::string &name) {
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    wire::encode_value_name(w, name);
    const auto payload = client.request(wire::Kind::GET_VALUE, body);
    if (!payload) {
        return std::nullopt;
    }
    const auto answer = wire::decode_answer(*payload);
    if (!answer) {
        client.complain(FailureReason::BAD_ANSWER, answer_cut_short(name));
        return std::nullopt;
    }
    if (answer->status == KIV_STATUS_UNKNOWN_SYMBOL) {
        // The hint lists the router's table over this same connection, and as an argument is
        // finished before the refusal is complained of.
        client.complain_of_refusal(answer->status, name, unknown_symbol_hint(client, name));
        return std::nullopt;
    }
    if (answer->status != KIV_OK) {
        client.complain_of_refusal(answer->status, name);
        return std::nullopt;
    }
    if (auto value = typed_value_of(answer->data)) {
        return value;
    }
    client.complain(FailureReason::BAD_ANSWER, unfit_value(name));
    return std::nullopt;
}

}  // namespace plcsim
