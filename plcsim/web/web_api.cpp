#include "plcsim/web/web_api.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "plcsim/client/fault_orders.h"
#include "plcsim/client/number_text.h"
#include "plcsim/client/typed_value.h"
#include "plcsim/plc/plc_types.h"
#include "plcsim/web/json_text.h"
#include "plcsim/web/router_link.h"
#include "plcsim/web/table_watch.h"
#include "plcsim/web/web_recording.h"
#include "wire/frame.h"
#include "wire/messages.h"

namespace plcsim {

namespace net = boost::asio;

namespace {

// Requests are read with nlohmann's parser; every answer is written by
// JsonWriter.
using Json = nlohmann::ordered_json;

constexpr int BAD_REQUEST = 400;
constexpr int NOT_FOUND = 404;
constexpr int CONFLICT = 409;
constexpr int BAD_GATEWAY = 502;
constexpr int NO_ROUTER = 503;

// The HTTP status of a failure the client had, by its reason.
int http_status_of(FailureReason reason) {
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

ApiAnswer failed(const Refusal &why) { return WebApi::failure(why.reason, why.line); }

// No request of the API nests deeper; a deeper one is refused before it
// is parsed, as parsing and freeing it would each go as deep.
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

// A field as the user wrote it: a text as it is, a number as JSON writes
// it, so that it is read as the command line reads its words.
std::string field_text(const Json &field) {
    return field.is_string() ? field.get<std::string>()
                             : field.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A count as the fault orders carry it: a number, or "all" for every request.
void write_count(JsonWriter &json, std::uint32_t count) {
    json.key("count");
    if (count == wire::EVERY_REQUEST) {
        json.string("all");
    } else {
        json.number(count);
    }
}

ApiAnswer too_long(const std::string &name) {
    return api_error(BAD_REQUEST, "name too long: " + std::to_string(name.size()) +
                                      " bytes, at most " + std::to_string(wire::MAX_DATA));
}

// The table's answer: its numbers, then the rows' JSON as the watch keeps
// it, laid after them by the watch.
std::string table_head(const TableWatch::Page &page) {
    std::string head;
    JsonWriter json(head);
    json.begin_object()
        .key("generation")
        .number(page.generation)
        .key("version")
        .number(page.version)
        .key("total")
        .number(page.total)
        .key("first")
        .number(page.first)
        .key("symbols");
    head += '[';
    return head;
}

// The status's answer of what the router answered.
ApiAnswer status_answer(const wire::RouterCounts &counts, const wire::PendingFaults &faults,
                        const std::vector<std::string> &forcedNames,
                        const std::vector<TypedValue> &forcedValues, const std::string &socket) {
    ApiAnswer answer;
    JsonWriter json(answer.body);
    json.begin_object()
        .key("ports")
        .number(counts.ports)
        .key("handles")
        .number(counts.handles)
        .key("failures")
        .begin_array();
    for (const wire::Failure &f : faults.failures) {
        json.begin_object()
            .key("group")
            .number(f.group)
            .key("status")
            .number(f.status)
            .key("count")
            .number(f.count)
            .end_object();
    }
    json.end_array().key("delays").begin_array();
    for (const wire::Delay &d : faults.delays) {
        json.begin_object().key("group").number(d.group).key("ms").number(d.ms);
        write_count(json, d.count);
        json.end_object();
    }
    json.end_array().key("faults").begin_array();
    for (const wire::Fault &f : faults.faults) {
        json.begin_object()
            .key("kind")
            .string(wire::fault_word(f.kind))
            .key("group")
            .number(f.group);
        write_count(json, f.count);
        json.key("chance").number(f.chance).key("out_of").number(f.outOf).end_object();
    }
    json.end_array().key("forced").begin_array();
    for (std::size_t i = 0; i < forcedNames.size(); ++i) {
        const TypedValue &value = forcedValues[i];
        json.begin_object()
            .key("name")
            .string(forcedNames[i])
            .key("type")
            .string(value.type.name())
            .key("value")
            .string(format_value(value.type, value.bytes))
            .end_object();
    }
    json.end_array().key("socket").string(socket).end_object();
    return answer;
}

std::vector<std::uint8_t> name_body(const std::string &name) {
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    wire::encode_value_name(w, name);
    return body;
}

// The router's counts, pending faults and what is forced, in one round trip.
std::vector<RouterAsk> status_asks() {
    std::vector<RouterAsk> asks = one_ask(wire::Kind::ROUTER_STATUS);
    asks.push_back({wire::Kind::PENDING_FAULTS, {}});
    asks.push_back({wire::Kind::FORCED_SYMBOLS, {}});
    return asks;
}

// The values of the symbols named, in one round trip.
std::vector<RouterAsk> value_asks(const std::vector<std::string> &names) {
    std::vector<RouterAsk> asks;
    asks.reserve(names.size());
    for (const std::string &name : names) {
        asks.push_back({wire::Kind::GET_VALUE, name_body(name)});
    }
    return asks;
}

}  // namespace

ApiAnswer api_error(int status, const std::string &text) {
    ApiAnswer answer{status, {}};
    JsonWriter(answer.body).begin_object().key("error").string(text).end_object();
    return answer;
}

ApiAnswer WebApi::failure(FailureReason reason, const std::string &complaint) {
    return api_error(http_status_of(reason), complaint);
}

net::awaitable<ApiAnswer> WebApi::symbols(std::uint32_t first, std::uint32_t count,
                                          Deadline by) const {
    TableWatch::Failure why;
    auto page = co_await watch_->page(first, count, table_head, by, why);
    if (!page) {
        co_return failure(why.reason, why.complaint);
    }
    page->text.append("]}");
    co_return ApiAnswer{200, std::move(page->text)};
}

net::awaitable<ApiAnswer> WebApi::values(std::uint64_t generation, std::uint64_t version,
                                         Deadline by) const {
    TableWatch::Failure why;
    const auto changes = co_await watch_->changes_since(generation, version, by, why);
    if (!changes) {
        co_return failure(why.reason, why.complaint);
    }
    ApiAnswer answer;
    JsonWriter json(answer.body);
    json.begin_object()
        .key("generation")
        .number(changes->generation)
        .key("version")
        .number(changes->version);
    if (changes->reload) {
        json.key("reload").boolean(true);
    } else {
        json.key("changed").begin_array().raw(changes->changed).end_array();
    }
    json.end_object();
    co_return answer;
}

// The symbol as it is now: {"name", "type", "value", "forced"}.
net::awaitable<ApiAnswer> WebApi::symbol_now(const std::string &name, Deadline by) const {
    const auto now = co_await typed_value(*link_, name, by);
    if (!now) {
        co_return failed(now.why);
    }
    const auto forced = co_await forced_names(*link_, by);
    if (!forced) {
        co_return failed(forced.why);
    }
    watch_->forced_now(*forced.value);
    ApiAnswer answer;
    JsonWriter(answer.body)
        .begin_object()
        .key("name")
        .string(name)
        .key("type")
        .string(now.value->type.name())
        .key("value")
        .string(format_value(now.value->type, now.value->bytes))
        .key("forced")
        .boolean(std::ranges::find(*forced.value, name) != forced.value->end())
        .end_object();
    co_return answer;
}

// PUT of {"value": TEXT} to the symbol of that name, sent as kind.
net::awaitable<ApiAnswer> WebApi::put_value(const std::string &name, const std::string &body,
                                            wire::Kind kind, Deadline by) const {
    if (name.size() > wire::MAX_DATA) {
        co_return too_long(name);
    }
    std::string why;
    const auto request = object_of(body, why);
    if (!request) {
        co_return api_error(BAD_REQUEST, why);
    }
    const auto value = request->find("value");
    if (value == request->end() || !(value->is_string() || value->is_number())) {
        co_return api_error(BAD_REQUEST, "the request needs the value as text: {\"value\": TEXT}");
    }
    const auto sent = co_await send_typed(*link_, kind, name, field_text(*value), by);
    if (!sent) {
        co_return failed(sent.why);
    }
    co_return co_await symbol_now(name, by);
}

net::awaitable<ApiAnswer> WebApi::get_symbol(const std::string &name, Deadline by) const {
    if (name.size() > wire::MAX_DATA) {
        co_return too_long(name);
    }
    co_return co_await symbol_now(name, by);
}

net::awaitable<ApiAnswer> WebApi::set_symbol(const std::string &name, const std::string &body,
                                             Deadline by) const {
    co_return co_await put_value(name, body, wire::Kind::SET_VALUE, by);
}

net::awaitable<ApiAnswer> WebApi::force(const std::string &name, const std::string &body,
                                        Deadline by) const {
    co_return co_await put_value(name, body, wire::Kind::FORCE, by);
}

net::awaitable<ApiAnswer> WebApi::unforce(const std::string &name, Deadline by) const {
    const auto data =
        co_await accepted_call(*link_, wire::Kind::UNFORCE, name_body(name), by, name);
    if (!data) {
        co_return failed(data.why);
    }
    const auto released = wire::decode_count(*data.value);
    if (!released) {
        co_return failure(FailureReason::BAD_ANSWER, answer_cut_short());
    }
    if (*released == 0) {
        co_return api_error(NOT_FOUND, name + " is not forced");
    }
    co_return co_await symbol_now(name, by);
}

net::awaitable<ApiAnswer> WebApi::unforce_all(Deadline by) const {
    const auto data = co_await accepted_call(*link_, wire::Kind::UNFORCE, name_body(""), by);
    if (!data) {
        co_return failed(data.why);
    }
    const auto released = wire::decode_count(*data.value);
    if (!released) {
        co_return failure(FailureReason::BAD_ANSWER, answer_cut_short());
    }
    watch_->forced_now({});
    ApiAnswer answer;
    JsonWriter(answer.body).begin_object().key("released").number(*released).end_object();
    co_return answer;
}

net::awaitable<ApiAnswer> WebApi::status(Deadline by) const {
    const std::vector<RouterAnswer> answers = co_await link_->ask(status_asks(), by);
    const auto counts = accepted_answer(answers[0]);
    const auto faults = counts ? accepted_answer(answers[1]) : counts;
    const auto forced = faults ? accepted_answer(answers[2]) : faults;
    if (!forced) {
        co_return failed(forced.why);
    }
    const auto decodedCounts = wire::decode_router_counts(*counts.value);
    const auto decodedFaults = wire::decode_pending_faults(*faults.value);
    const auto names = wire::decode_names(*forced.value);
    if (!decodedCounts || !decodedFaults || !names) {
        co_return failure(FailureReason::BAD_ANSWER, answer_cut_short());
    }
    const std::vector<std::string> forcedNames(names->begin(), names->end());
    watch_->forced_now(forcedNames);
    std::vector<TypedValue> forcedValues;
    if (!forcedNames.empty()) {
        const std::vector<RouterAnswer> values = co_await link_->ask(value_asks(forcedNames), by);
        for (std::size_t i = 0; i < forcedNames.size(); ++i) {
            const auto data = accepted_answer(values[i], forcedNames[i]);
            if (!data) {
                co_return failed(data.why);
            }
            auto value = typed_value_of(*data.value);
            if (!value) {
                co_return failure(FailureReason::BAD_ANSWER, unfit_value(forcedNames[i]));
            }
            forcedValues.push_back(std::move(*value));
        }
    }

    co_return status_answer(*decodedCounts, *decodedFaults, forcedNames, forcedValues,
                            link_->socket_path());
}

net::awaitable<ApiAnswer> WebApi::fail(const std::string &body, Deadline by) const {
    std::string why;
    const auto request = object_of(body, why);
    if (!request) {
        co_return api_error(BAD_REQUEST, why);
    }
    if (!request->contains("group") || !request->contains("status")) {
        co_return api_error(BAD_REQUEST,
                            "a failure needs a group and a status (and a count, 1 if not)");
    }
    const auto order =
        parse_failure(field_text((*request)["group"]), field_text((*request)["status"]),
                      field_text(request->value("count", Json(1))));
    if (!order) {
        co_return api_error(BAD_REQUEST, order.error());
    }
    std::vector<std::uint8_t> asked;
    wire::Writer w(asked);
    wire::encode_failure(w, *order);
    const auto done = co_await accepted_call(*link_, wire::Kind::INJECT_FAILURE, asked, by);
    if (!done) {
        co_return failed(done.why);
    }
    ApiAnswer answer;
    JsonWriter(answer.body)
        .begin_object()
        .key("group")
        .number(order->group)
        .key("status")
        .number(order->status)
        .key("count")
        .number(order->count)
        .end_object();
    co_return answer;
}

net::awaitable<ApiAnswer> WebApi::delay(const std::string &body, Deadline by) const {
    std::string why;
    const auto request = object_of(body, why);
    if (!request) {
        co_return api_error(BAD_REQUEST, why);
    }
    if (!request->contains("group") || !request->contains("ms")) {
        co_return api_error(BAD_REQUEST,
                            "a delay needs a group and its ms (and a count or all, 1 if not)");
    }
    const auto order = parse_delay(field_text((*request)["group"]), field_text((*request)["ms"]),
                                   field_text(request->value("count", Json(1))));
    if (!order) {
        co_return api_error(BAD_REQUEST, order.error());
    }
    std::vector<std::uint8_t> asked;
    wire::Writer w(asked);
    wire::encode_delay(w, *order);
    const auto done = co_await accepted_call(*link_, wire::Kind::INJECT_DELAY, asked, by);
    if (!done) {
        co_return failed(done.why);
    }
    ApiAnswer answer;
    JsonWriter json(answer.body);
    json.begin_object().key("group").number(order->group).key("ms").number(order->ms);
    write_count(json, order->count);
    json.end_object();
    co_return answer;
}

net::awaitable<ApiAnswer> WebApi::fault(const std::string &body, Deadline by) const {
    std::string why;
    const auto request = object_of(body, why);
    if (!request) {
        co_return api_error(BAD_REQUEST, why);
    }
    const std::string kind = field_text(request->value("kind", Json("")));
    std::optional<wire::FaultKind> known;
    for (const wire::FaultKind k :
         {wire::FaultKind::CUT, wire::FaultKind::DROP, wire::FaultKind::GARBLE}) {
        if (kind == wire::fault_word(k)) {
            known = k;
        }
    }
    if (!known || !request->contains("group") || !request->contains("count")) {
        co_return api_error(BAD_REQUEST,
                            "a fault needs a kind (cut, drop or garble), a group and a count "
                            "(and a chance, N in M, if not every request)");
    }
    // The words a command is given, so that page and command read them alike.
    std::vector<std::string> words{field_text((*request)["group"]),
                                   field_text((*request)["count"])};
    if (request->contains("chance")) {
        const std::string chance = field_text((*request)["chance"]);
        std::size_t at = 0;
        for (std::size_t space = chance.find(' '); words.size() < 5; space = chance.find(' ', at)) {
            words.push_back(chance.substr(at, space - at));
            if (space == std::string::npos) {
                break;
            }
            at = space + 1;
        }
    }
    const auto order = parse_fault(*known, std::span<const std::string>(words));
    if (!order) {
        co_return api_error(BAD_REQUEST, order.error());
    }
    std::vector<std::uint8_t> asked;
    wire::Writer w(asked);
    wire::encode_fault(w, *order);
    const auto done = co_await accepted_call(*link_, wire::Kind::INJECT_FAULT, asked, by);
    if (!done) {
        co_return failed(done.why);
    }
    ApiAnswer answer;
    JsonWriter json(answer.body);
    json.begin_object().key("kind").string(kind).key("group").number(order->group);
    write_count(json, order->count);
    json.key("chance").number(order->chance).key("out_of").number(order->outOf).end_object();
    co_return answer;
}

net::awaitable<ApiAnswer> WebApi::start_recording(const std::string &body, Deadline) const {
    if (recording_ == nullptr) {
        co_return api_error(NOT_FOUND, "this web offers no recording");
    }
    std::string why;
    const auto request = object_of(body.empty() ? std::string("{}") : body, why);
    if (!request) {
        co_return api_error(BAD_REQUEST, why);
    }
    std::optional<std::int64_t> expected;
    if (request->contains("expect") && !(*request)["expect"].is_null()) {
        const auto number = number_text<std::uint32_t>(field_text((*request)["expect"]));
        if (!number || *number == 0) {
            co_return api_error(BAD_REQUEST, "expect is a client's process id or port number");
        }
        expected = *number;
    }
    recording_->start(expected);
    ApiAnswer answer;
    JsonWriter(answer.body).begin_object().key("recording").boolean(true).end_object();
    co_return answer;
}

net::awaitable<ApiAnswer> WebApi::stop_recording(Deadline by) const {
    if (recording_ == nullptr) {
        co_return api_error(NOT_FOUND, "this web offers no recording");
    }
    const auto scenario = co_await recording_->stop(*link_, by);
    if (!scenario) {
        co_return api_error(CONFLICT, "no recording is running");
    }
    ApiAnswer answer;
    JsonWriter(answer.body).begin_object().key("scenario").string(*scenario).end_object();
    co_return answer;
}

}  // namespace plcsim
