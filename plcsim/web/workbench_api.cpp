#include "plcsim/web/workbench_api.h"

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "plcsim/client/number_text.h"
#include "plcsim/client/router_client.h"
#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"
#include "plcsim/plc/plc_runtime.h"
#include "plcsim/plc/plc_types.h"
#include "wire/frame.h"

namespace plcsim {

namespace {

using Json = nlohmann::ordered_json;

constexpr int BAD_REQUEST = 400;
constexpr int NOT_FOUND = 404;
constexpr int BAD_GATEWAY = 502;
constexpr int NO_ROUTER = 503;

std::string dump(const Json &json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ApiAnswer ok(const Json &json) { return {200, dump(json)}; }

// A failure the client had: no router to reach (503), a symbol it does not
// know (404), or a refusal of another kind (502).
ApiAnswer router_failure(const RouterClient &client, bool connected) {
    const std::string &why = client.complaint();
    if (!connected) {
        return api_error(NO_ROUTER, why);
    }
    if (why.starts_with("unknown symbol")) {
        return api_error(NOT_FOUND, why);
    }
    return api_error(why.starts_with("no answer") || why.find("did not take") != std::string::npos
                         ? NO_ROUTER
                         : BAD_GATEWAY,
                     why);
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
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) {
                return false;
            }
        } else if (c == ']' || c == '}') {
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
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        why = "the request is not a JSON object";
        return std::nullopt;
    }
    return json;
}

// A whole number field: a JSON number, or text as the commands take it
// (decimal, or 0x hex).
template <typename T>
std::optional<T> whole_number(const Json &field) {
    if (field.is_number_integer()) {
        if (field.is_number_unsigned()) {
            const auto v = field.get<std::uint64_t>();
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return static_cast<T>(v);
            }
            return std::nullopt;
        }
        const auto v = field.get<std::int64_t>();
        if (v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
            v <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(v);
        }
        return std::nullopt;
    }
    if (field.is_string()) {
        return number_text<T>(field.get<std::string>());
    }
    return std::nullopt;
}

std::string field_text(const Json &field) {
    return field.is_string() ? field.get<std::string>() : dump(field);
}

ApiAnswer not_valid(const std::string &what, const Json &field) {
    return api_error(BAD_REQUEST, field_text(field) + " is not a valid " + what);
}

}  // namespace

ApiAnswer api_error(int status, const std::string &text) {
    Json json;
    json["error"] = text;
    return {status, dump(json)};
}

ApiAnswer WorkbenchApi::symbols() const {
    RouterClient client(socketPath_, Complaints::KEPT);
    if (!client.connect()) {
        return router_failure(client, false);
    }
    const auto listing = query_symbols(client);
    if (!listing) {
        return router_failure(client, true);
    }
    Json rows = Json::array();
    for (const SymbolEntry &entry : listing->symbols) {
        const auto value = read_typed_value(client, entry.name);
        if (!value) {
            return router_failure(client, true);
        }
        Json row;
        row["name"] = entry.name;
        row["type"] = value->type.name();
        row["value"] = format_value(value->type, value->bytes);
        rows.push_back(std::move(row));
    }
    Json json;
    json["symbols"] = std::move(rows);
    json["total"] = listing->total;
    return ok(json);
}

ApiAnswer WorkbenchApi::set_symbol(const std::string &name, const std::string &body) const {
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
    if (value == request->end() || !(value->is_string() || value->is_number())) {
        return api_error(BAD_REQUEST, "the request needs the value as text: {\"value\": TEXT}");
    }
    RouterClient client(socketPath_, Complaints::KEPT);
    if (!client.connect()) {
        return router_failure(client, false);
    }
    switch (set_typed_value(client, name, field_text(*value))) {
    case SetOutcome::DONE:
        break;
    case SetOutcome::NO_VALUE:
        return api_error(BAD_REQUEST, client.complaint());
    case SetOutcome::FAILED:
        return router_failure(client, true);
    }
    const auto now = read_typed_value(client, name);
    if (!now) {
        return router_failure(client, true);
    }
    Json json;
    json["name"] = name;
    json["type"] = now->type.name();
    json["value"] = format_value(now->type, now->bytes);
    return ok(json);
}

ApiAnswer WorkbenchApi::status() const {
    RouterClient client(socketPath_, Complaints::KEPT);
    if (!client.connect()) {
        return router_failure(client, false);
    }
    const auto counts = query_counts(client);
    if (!counts) {
        return router_failure(client, true);
    }
    const auto faults = query_pending_faults(client);
    if (!faults) {
        return router_failure(client, true);
    }
    Json failures = Json::array();
    for (const PendingFailure &f : faults->failures) {
        failures.push_back({{"group", f.group}, {"status", f.status}, {"count", f.count}});
    }
    Json delays = Json::array();
    for (const PendingDelay &d : faults->delays) {
        Json row{{"group", d.group}, {"ms", d.ms}};
        if (d.count == EVERY_REQUEST) {
            row["count"] = "all";
        } else {
            row["count"] = d.count;
        }
        delays.push_back(std::move(row));
    }
    Json json;
    json["ports"] = counts->ports;
    json["handles"] = counts->handles;
    json["failures"] = std::move(failures);
    json["delays"] = std::move(delays);
    json["socket"] = socketPath_;
    return ok(json);
}

ApiAnswer WorkbenchApi::fail(const std::string &body) const {
    std::string why;
    const auto request = object_of(body, why);
    if (!request) {
        return api_error(BAD_REQUEST, why);
    }
    if (!request->contains("group") || !request->contains("status")) {
        return api_error(BAD_REQUEST,
                         "a failure needs a group and a status (and a count, 1 if not)");
    }
    const Json &groupField = (*request)["group"];
    const Json &statusField = (*request)["status"];
    const Json countField = request->value("count", Json(1));
    const auto group = whole_number<std::uint32_t>(groupField);
    const auto status = whole_number<std::int32_t>(statusField);
    const auto count = whole_number<std::uint32_t>(countField);
    if (!group) {
        return not_valid("group", groupField);
    }
    if (!status) {
        return not_valid("status (decimal or 0x hex, 32-bit signed)", statusField);
    }
    if (!count) {
        return not_valid("count", countField);
    }
    RouterClient client(socketPath_, Complaints::KEPT);
    if (!client.connect()) {
        return router_failure(client, false);
    }
    if (!request_failure(client, *group, *status, *count)) {
        return router_failure(client, true);
    }
    return ok({{"group", *group}, {"status", *status}, {"count", *count}});
}

ApiAnswer WorkbenchApi::delay(const std::string &body) const {
    std::string why;
    const auto request = object_of(body, why);
    if (!request) {
        return api_error(BAD_REQUEST, why);
    }
    if (!request->contains("group") || !request->contains("ms")) {
        return api_error(BAD_REQUEST,
                         "a delay needs a group and its ms (and a count or all, 1 if not)");
    }
    const Json &groupField = (*request)["group"];
    const Json &msField = (*request)["ms"];
    const Json countField = request->value("count", Json(1));
    const bool every = countField.is_string() && countField.get<std::string>() == "all";
    const auto group = whole_number<std::uint32_t>(groupField);
    const auto ms = whole_number<std::uint32_t>(msField);
    const auto count = every ? EVERY_REQUEST : whole_number<std::uint32_t>(countField);
    if (!group) {
        return not_valid("group", groupField);
    }
    if (!ms || *ms > MAX_DELAY_MS) {
        return not_valid("delay (0 to " + std::to_string(MAX_DELAY_MS) + " ms)", msField);
    }
    if (!count || (!every && *count == EVERY_REQUEST)) {
        return not_valid("count (a number or all)", countField);
    }
    RouterClient client(socketPath_, Complaints::KEPT);
    if (!client.connect()) {
        return router_failure(client, false);
    }
    if (!request_delay(client, *group, *ms, *count)) {
        return router_failure(client, true);
    }
    Json json{{"group", *group}, {"ms", *ms}};
    if (every) {
        json["count"] = "all";
    } else {
        json["count"] = *count;
    }
    return ok(json);
}

}  // namespace plcsim
