/*
 * Turns the workbench's API calls into an HTTP status and a JSON text. The table and its changes
 * come from watch_, while calls on one symbol, releases and fault orders each connect a
 * RouterClient of their own to socketPath_, once the request's own checks have passed, so that a
 * malformed body costs no connection. A failure becomes {"error": TEXT} with a status drawn from
 * the client's or the watch's reason. Setting, forcing and releasing one symbol end by reading it
 * back from the router, and status_answer only formats the state it is handed.
 */
#include "plcsim/web/workbench_api.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "plcsim/client/fault_orders.h"
#include "plcsim/client/router_client.h"
#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"
#include "plcsim/plc/plc_runtime.h"
#include "plcsim/plc/plc_types.h"
#include "plcsim/web/value_watch.h"
#include "wire/frame.h"

namespace plcsim {

namespace {

using Json = nlohmann::ordered_json;

constexpr int BAD_REQUEST = 400;
constexpr int NOT_FOUND = 404;
constexpr int CONFLICT = 409;
constexpr int BAD_GATEWAY = 502;
constexpr int NO_ROUTER = 503;

std::string dump(const Json &json) {
    // On one line, with invalid UTF-8 replaced: the default handler would throw on a name or
    // complaint that is not valid UTF-8.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ApiAnswer ok(const Json &json) { return {200, dump(json)}; }

// The HTTP status of a failure the client had, by its reason.
int http_status_of(FailureReason reason) {
    // A router that stays silent counts as one that is not there, 503; one that refuses or answers
    // badly gives 502, as does a reason of NONE.
    switch (reason) {
    case FailureReason::NO_ROUTER:
    case FailureReason::ROUTER_SILENT:
        return NO_ROUTER;
    case FailureReason::UNKNOWN_SYMBOL:
        return NOT_FOUND;
    case FailureReason::READ_ONLY:
        return CONFLICT;
    case FailureReason::NOT_A_VALUE:
        return BAD_REQUEST;
    case FailureReason::NONE:
    case FailureReason::REFUSED:
    case FailureReason::BAD_ANSWER:
        break;
    }
    return BAD_GATEWAY;
}

ApiAnswer router_failure(const RouterClient &client) {
    // Reason and complaint are read from the client itself, so this belongs right after the call
    // that failed, before the client is used again.
    return WorkbenchApi::failure(client.reason(), client.complaint());
}

// No request of the API nests deeper; a deeper one is refused before it
// is parsed, as parsing, printing and freeing it would each go as deep.
constexpr int MAX_JSON_DEPTH = 16;

// Whether body's arrays and objects nest at most MAX_JSON_DEPTH deep
// (brackets inside strings do not count).
bool shallow_enough(const std::string &body) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so that in "a\"[" the inner quote does not end the
                // string and the bracket after it is not counted.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Sixteen open brackets pass and the seventeenth is refused, whatever follows it.
            if (++depth > MAX_JSON_DEPTH) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            // Stray closers may take depth below zero and let more openers through, but the parser
            // gives up at the first closer that matches nothing and never reaches them.
            --depth;
        }
    }
    return true;
}

// The request's JSON object, or why it is none.
std::optional<Json> object_of(const std::string &body, std::string &why) {
    if (!shallow_enough(body)) {
        why = "the request nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
        return std::nullopt;
    }
    // With exceptions off, a text that is not JSON, an empty one included, comes back as a
    // discarded value instead of a throw.
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        why = "the request is not a JSON object";
        return std::nullopt;
    }
    return json;
}

// A field as the user wrote it: a text as it is, a number as JSON writes
// it, so that it is read as the command line reads its words.
std::string field_text(const Json &field) {
    // Both 5 and "5" become the text 5, while 1.50 becomes 1.5, since a number is printed from its
    // parsed value. Other kinds give their JSON text, such as true or null, for the order's parser
    // to judge.
    return field.is_string() ? field.get<std::string>() : dump(field);
}

}  // namespace

// The text goes through the JSON writer, so quotes and line breaks in a complaint are escaped.
ApiAnswer api_error(int status, const std::string &text) {
    Json json;
    json["error"] = text;
    return {status, dump(json)};
}

namespace {

// The table's answer: its numbers, then the rows' JSON as the watch keeps
// it, laid after them by the watch.
std::string table_head(const ValueWatch::Page &page) {
    // Leaves the symbols array open: the rows follow and table_answer closes it, so the two must
    // change together. The symbols calls hand this function to the watch, which puts its text
    // before the rows.
    return "{\"generation\":" + std::to_string(page.generation) +
           ",\"version\":" + std::to_string(page.version) +
           ",\"total\":" + std::to_string(page.total) + ",\"first\":" + std::to_string(page.first) +
           ",\"symbols\":[";
}

ApiAnswer table_answer(ValueWatch::Page page) {
    page.text.append("]}");
    return {200, std::move(page.text)};
}

ApiAnswer changes_answer(const ValueWatch::Changes &changes) {
    const std::string head = "{\"generation\":" + std::to_string(changes.generation) +
                             ",\"version\":" + std::to_string(changes.version);
    // A reload carries no rows, only the numbers: generation 3 at version 7 gives
    // {"generation":3,"version":7,"reload":true}.
    if (changes.reload) {
        return {200, head + ",\"reload\":true}"};
    }
    return {200, head + ",\"changed\":[" + changes.changed + "]}"};
}

}  // namespace

ApiAnswer WorkbenchApi::symbols(std::uint32_t first, std::uint32_t count) const {
    ValueWatch::Failure why;
    auto page = watch_->page(first, count, table_head, why);
    if (!page) {
        return failure(why.reason, why.complaint);
    }
    return table_answer(std::move(*page));
}

std::optional<ApiAnswer> WorkbenchApi::symbols_at_once(std::uint32_t first,
                                                       std::uint32_t count) const {
    // No page here is not a failure: nullopt says only that the watch has no current one to give
    // at once, and no reason comes with it.
    auto page = watch_->page_if_current(first, count, table_head);
    if (!page) {
        return std::nullopt;
    }
    return table_answer(std::move(*page));
}

ApiAnswer WorkbenchApi::values(std::uint64_t generation, std::uint64_t version) const {
    ValueWatch::Failure why;
    const auto changes = watch_->changes_since(generation, version, why);
    if (!changes) {
        return failure(why.reason, why.complaint);
    }
    return changes_answer(*changes);
}

std::optional<ApiAnswer> WorkbenchApi::values_at_once(std::uint64_t generation,
                                                      std::uint64_t version) const {
    // As with symbols_at_once, nullopt means no answer at once and is not an error to report.
    const auto changes = watch_->changes_if_recent(generation, version);
    if (!changes) {
        return std::nullopt;
    }
    return changes_answer(*changes);
}

namespace {

// The symbol as it is now: {"name", "type", "value", "forced"}.
ApiAnswer symbol_now(RouterClient &client, const std::string &name) {
    // Needs a connected client. The value and the list of forced names are asked for one after the
    // other, so a change made between the two can show in one and not in the other.
    const auto now = read_typed_value(client, name);
    if (!now) {
        return router_failure(client);
    }
    const auto forced = query_forced(client);
    if (!forced) {
        return router_failure(client);
    }
    Json json;
    json["name"] = name;
    json["type"] = now->type.name();
    json["value"] = format_value(now->type, now->bytes);
    json["forced"] = std::find(forced->begin(), forced->end(), name) != forced->end();
    return ok(json);
}

}  // namespace

// PUT of {"value": TEXT} to the symbol of that name, sent by send.
ApiAnswer WorkbenchApi::put_value(const std::string &name, const std::string &body,
                                  SetOutcome (*send)(RouterClient &, const std::string &,
                                                     const std::string &)) const {
    // Checked before the body is parsed or the router is reached; a name of exactly wire::MAX_DATA
    // bytes still passes.
    if (name.size() > wire::MAX_DATA) {
        return api_error(BAD_REQUEST, "name too long: " + std::to_string(name.size()) +
                                          " bytes, at most " + std::to_string(wire::MAX_DATA));
    }
    std::string why;
    const auto request = object_of(body, why);
    if (!request) {
        return api_error(BAD_REQUEST, why);
    }
    const auto value = request->find("value");
    // Only a text or a number is taken: true, null, an array or an object is answered with 400
    // here, as a missing value is.
    if (value == request->end() || !(value->is_string() || value->is_number())) {
        return api_error(BAD_REQUEST, "the request needs the value as text: {\"value\": TEXT}");
    }
    RouterClient client(socketPath_, Complaints::FOR_THE_CALLER);
    if (!client.connect()) {
        return router_failure(client);
    }
    // send is set_typed_value or force_typed_value. NO_VALUE is the request's fault and always
    // gives 400, while FAILED takes its status from the client's reason.
    switch (send(client, name, field_text(*value))) {
    case SetOutcome::DONE:
        break;
    case SetOutcome::NO_VALUE:
        return api_error(BAD_REQUEST, client.complaint());
    case SetOutcome::FAILED:
        return router_failure(client);
    }
    // The value has been sent by now: should reading it back fail, the answer is an error although
    // the set or force was done.
    return symbol_now(client, name);
}

ApiAnswer WorkbenchApi::get_symbol(const std::string &name) const {
    if (name.size() > wire::MAX_DATA) {
        return api_error(BAD_REQUEST, "name too long: " + std::to_string(name.size()) +
                                          " bytes, at most " + std::to_string(wire::MAX_DATA));
    }
    RouterClient client(socketPath_, Complaints::FOR_THE_CALLER);
    if (!client.connect()) {
        return router_failure(client);
    }
    return symbol_now(client, name);
}

ApiAnswer WorkbenchApi::set_symbol(const std::string &name, const std::string &body) const {
    return put_value(name, body, set_typed_value);
}

ApiAnswer WorkbenchApi::force(const std::string &name, const std::string &body) const {
    return put_value(name, body, force_typed_value);
}

ApiAnswer WorkbenchApi::unforce(const std::string &name) const {
    RouterClient client(socketPath_, Complaints::FOR_THE_CALLER);
    if (!client.connect()) {
        return router_failure(client);
    }
    const auto released = request_unforce(client, name);
    if (!released) {
        return router_failure(client);
    }
    // The router did answer, but nothing of that name was forced, so this is a 404 of our own and
    // not a router failure.
    if (*released == 0) {
        return api_error(NOT_FOUND, name + " is not forced");
    }
    return symbol_now(client, name);
}

ApiAnswer WorkbenchApi::unforce_all() const {
    RouterClient client(socketPath_, Complaints::FOR_THE_CALLER);
    if (!client.connect()) {
        return router_failure(client);
    }
    const auto released = request_unforce(client, "");
    if (!released) {
        return router_failure(client);
    }
    // Releasing nothing is a success here: the answer is {"released":0}, where unforce would say
    // 404.
    return ok({{"released", *released}});
}

ApiAnswer WorkbenchApi::status_answer(const RouterState &state) const {
    Json failures = Json::array();
    for (const PendingFailure &f : state.faults.failures) {
        failures.push_back({{"group", f.group}, {"status", f.status}, {"count", f.count}});
    }
    Json delays = Json::array();
    for (const PendingDelay &d : state.faults.delays) {
        Json row{{"group", d.group}, {"ms", d.ms}};
        // EVERY_REQUEST is a marker and not a number of requests, so it is written as "all", the
        // word a delay order takes for it.
        if (d.count == EVERY_REQUEST) {
            row["count"] = "all";
        } else {
            row["count"] = d.count;
        }
        delays.push_back(std::move(row));
    }
    Json forced = Json::array();
    for (const auto &[name, value] : state.forced) {
        forced.push_back({{"name", name},
                          {"type", value.type.name()},
                          {"value", format_value(value.type, value.bytes)}});
    }
    Json json;
    json["ports"] = state.counts.ports;
    json["handles"] = state.counts.handles;
    json["failures"] = std::move(failures);
    json["delays"] = std::move(delays);
    json["forced"] = std::move(forced);
    json["socket"] = socketPath_;
    return ok(json);
}

ApiAnswer WorkbenchApi::failure(FailureReason reason, const std::string &complaint) {
    // The one place where a reason and its complaint become an answer, for the watch's failures
    // and, through router_failure, for the clients'.
    return api_error(http_status_of(reason), complaint);
}

ApiAnswer WorkbenchApi::fail(const std::string &body) const {
    std::string why;
    const auto request = object_of(body, why);
    if (!request) {
        return api_error(BAD_REQUEST, why);
    }
    // Must come before the fields are read: request is const, and operator[] on a const JSON
    // object has no defined result for a missing key.
    if (!request->contains("group") || !request->contains("status")) {
        return api_error(BAD_REQUEST,
                         "a failure needs a group and a status (and a count, 1 if not)");
    }
    // A missing count is read as 1. Every field goes to the parser as text, so "count": 3 and
    // "count": "3" are the same order, and a bad one is refused before the router is reached.
    const auto order =
        parse_failure(field_text((*request)["group"]), field_text((*request)["status"]),
                      field_text(request->value("count", Json(1))));
    if (!order) {
        return api_error(BAD_REQUEST, order.error());
    }
    RouterClient client(socketPath_, Complaints::FOR_THE_CALLER);
    if (!client.connect()) {
        return router_failure(client);
    }
    if (!request_failure(client, order->group, order->status, order->count)) {
        return router_failure(client);
    }
    // Echoes the order as it was parsed, with its count filled in, and does not ask the router
    // what is now pending.
    return ok({{"group", order->group}, {"status", order->status}, {"count", order->count}});
}

ApiAnswer WorkbenchApi::delay(const std::string &body) const {
    std::string why;
    const auto request = object_of(body, why);
    if (!request) {
        return api_error(BAD_REQUEST, why);
    }
    // As in fail, this guards the reads of the const object below.
    if (!request->contains("group") || !request->contains("ms")) {
        return api_error(BAD_REQUEST,
                         "a delay needs a group and its ms (and a count or all, 1 if not)");
    }
    const auto order = parse_delay(field_text((*request)["group"]), field_text((*request)["ms"]),
                                   field_text(request->value("count", Json(1))));
    if (!order) {
        return api_error(BAD_REQUEST, order.error());
    }
    RouterClient client(socketPath_, Complaints::FOR_THE_CALLER);
    if (!client.connect()) {
        return router_failure(client);
    }
    if (!request_delay(client, order->group, order->ms, order->count)) {
        return router_failure(client);
    }
    Json json{{"group", order->group}, {"ms", order->ms}};
    // The count goes back in the form it may come in: an order for "all" is answered with "all",
    // not with the marker's number.
    if (order->count == EVERY_REQUEST) {
        json["count"] = "all";
    } else {
        json["count"] = order->count;
    }
    return ok(json);
}

}  // namespace plcsim
