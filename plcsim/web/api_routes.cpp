/*
 * Turns a request's method, path and query into one entry of a table, or into the error to answer
 * with. route_of() finds the entry, decodes the name that may follow its path and lets the entry's
 * judge read the query into ApiCall::numbers. The entry's answer function later hands what the
 * call holds to a method of WebApi. A judge and its answer function agree on numbers by position
 * alone, so they have to change together.
 */
#include "plcsim/web/api_routes.h"

#include <algorithm>
#include <array>

#include "plcsim/client/number_text.h"

namespace plcsim {

namespace net = boost::asio;
namespace http = boost::beast::http;

namespace {

// %XX decoded; nullopt for a broken escape.
std::optional<std::string> percent_decoded(std::string_view text) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only % is special here: a + stays a + and does not become a space.
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // The size is tested first, so that nothing past the end is read. In "%4" i + 2 equals the
        // size and the text is refused; "%41" gives 4 * 16 + 1 = 65, an A.
        if (i + 2 >= text.size() || digit(text[i + 1]) < 0 || digit(text[i + 2]) < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
        i += 2;
    }
    return out;
}

bool has_control_byte(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative
        // and count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// The whole number a query's field holds, fallback when it has none; a
// field that is no such number gives nullopt.
template <typename T>
std::optional<T> query_number(std::string_view query, std::string_view field, T fallback) {
    while (!query.empty()) {
        const std::string_view pair = query.substr(0, query.find('&'));
        // The last pair has no & after it, and the min keeps the removal within the query: for
        // "count=5" it takes 7 characters, not 8.
        query.remove_prefix(std::min(pair.size() + 1, query.size()));
        // The = has to follow at once, so "first" does not match "firstly=1". The first match
        // decides: "first=2&first=5" gives 2.
        if (pair.starts_with(field) && pair.size() > field.size() && pair[field.size()] == '=') {
            return number_text<T>(std::string(pair.substr(field.size() + 1)));
        }
    }
    return fallback;
}

// Here nullopt means that the query is accepted. An absent first counts as 0, an absent count as
// UINT32_MAX.
std::optional<ApiAnswer> judge_table(ApiCall &call) {
    const auto first = query_number<std::uint32_t>(call.query, "first", 0);
    const auto count = query_number<std::uint32_t>(call.query, "count", UINT32_MAX);
    if (!first || !count) {
        return api_error(400, "first and count are whole numbers");
    }
    call.numbers[0] = *first;
    call.numbers[1] = *count;
    return std::nullopt;
}

std::optional<ApiAnswer> judge_values(ApiCall &call) {
    const auto generation = query_number<std::uint64_t>(call.query, "generation", 0);
    const auto version = query_number<std::uint64_t>(call.query, "version", 0);
    if (!generation || !version) {
        return api_error(400, "generation and version are whole numbers");
    }
    call.numbers[0] = *generation;
    call.numbers[1] = *version;
    return std::nullopt;
}

// judge_table() read both numbers as 32-bit values, so the casts lose nothing. Here and in the
// coroutines below, api and call are held by reference and have to outlive the wait.
net::awaitable<ApiAnswer> table(const WebApi &api, const ApiCall &call) {
    co_return co_await api.symbols(static_cast<std::uint32_t>(call.numbers[0]),
                                   static_cast<std::uint32_t>(call.numbers[1]), call.by);
}

net::awaitable<ApiAnswer> values(const WebApi &api, const ApiCall &call) {
    co_return co_await api.values(call.numbers[0], call.numbers[1], call.by);
}

net::awaitable<ApiAnswer> get_symbol(const WebApi &api, const ApiCall &call) {
    co_return co_await api.get_symbol(call.name, call.by);
}

net::awaitable<ApiAnswer> set_symbol(const WebApi &api, const ApiCall &call) {
    co_return co_await api.set_symbol(call.name, call.body, call.by);
}

net::awaitable<ApiAnswer> force(const WebApi &api, const ApiCall &call) {
    co_return co_await api.force(call.name, call.body, call.by);
}

net::awaitable<ApiAnswer> unforce(const WebApi &api, const ApiCall &call) {
    co_return co_await api.unforce(call.name, call.by);
}

net::awaitable<ApiAnswer> unforce_all(const WebApi &api, const ApiCall &call) {
    co_return co_await api.unforce_all(call.by);
}

net::awaitable<ApiAnswer> status(const WebApi &api, const ApiCall &call) {
    co_return co_await api.status(call.by);
}

net::awaitable<ApiAnswer> fail(const WebApi &api, const ApiCall &call) {
    co_return co_await api.fail(call.body, call.by);
}

net::awaitable<ApiAnswer> delay(const WebApi &api, const ApiCall &call) {
    co_return co_await api.delay(call.body, call.by);
}

net::awaitable<ApiAnswer> fault(const WebApi &api, const ApiCall &call) {
    co_return co_await api.fault(call.body, call.by);
}

net::awaitable<ApiAnswer> start_recording(const WebApi &api, const ApiCall &call) {
    co_return co_await api.start_recording(call.body, call.by);
}

net::awaitable<ApiAnswer> stop_recording(const WebApi &api, const ApiCall &call) {
    co_return co_await api.stop_recording(call.by);
}

using enum http::verb;

// The closing slash parts a named path from the plain one: GET /api/symbols is the table, GET
// /api/symbols/x one symbol. The trace's entry has a null answer, so a caller has to test for that
// before calling it.
const std::array ROUTES{
    ApiRoute{get, "/api/symbols", false, judge_table, table},
    ApiRoute{get, "/api/values", false, judge_values, values},
    ApiRoute{get, "/api/symbols/", true, nullptr, get_symbol},
    ApiRoute{put, "/api/symbols/", true, nullptr, set_symbol},
    ApiRoute{put, "/api/forces/", true, nullptr, force},
    ApiRoute{delete_, "/api/forces/", true, nullptr, unforce},
    ApiRoute{delete_, "/api/forces", false, nullptr, unforce_all},
    ApiRoute{get, "/api/status", false, nullptr, status},
    ApiRoute{post, "/api/fail", false, nullptr, fail},
    ApiRoute{post, "/api/delay", false, nullptr, delay},
    ApiRoute{post, "/api/fault", false, nullptr, fault},
    ApiRoute{post, "/api/record", false, nullptr, start_recording},
    ApiRoute{delete_, "/api/record", false, nullptr, stop_recording},
    ApiRoute{get, "/api/trace", false, nullptr, nullptr},
};

// Whether path is the route's: its path itself, or a name after it.
bool on_route(const ApiRoute &route, std::string_view path) {
    // The name needs at least one character, so "/api/symbols/" fits no entry and gets 404. It may
    // hold slashes, as only the start of the path is compared.
    return route.named ? path.size() > route.path.size() && path.starts_with(route.path)
                       : path == route.path;
}

}  // namespace

Routed route_of(http::verb method, std::string_view path, std::string_view query) {
    Routed routed;
    // Set by an entry with this path whatever its method, which tells 405 from 404: PUT
    // /api/status finds the path but no method for it.
    bool pathKnown = false;
    for (const ApiRoute &route : ROUTES) {
        if (!on_route(route, path)) {
            continue;
        }
        pathKnown = true;
        if (route.method == method) {
            routed.route = &route;
            break;
        }
    }
    if (routed.route == nullptr) {
        routed.refusal = pathKnown ? api_error(405, "not a method of " + std::string(path))
                                   : api_error(404, "no such page or API");
        return routed;
    }
    const ApiRoute &route = *routed.route;
    routed.call.query = query;
    if (route.named) {
        // Decoded only once the route is chosen, so an escaped slash (%2F) belongs to the name and
        // cannot alter the match.
        auto name = percent_decoded(path.substr(route.path.size()));
        if (!name) {
            // Each refusal after the match clears route again, so a caller can tell a refused
            // request by its null route alone.
            routed.route = nullptr;
            routed.refusal = api_error(400, "the symbol's name in the path is not well escaped");
            return routed;
        }
        // Tested on the decoded name, since an escape such as %0A becomes a control byte only
        // there.
        if (has_control_byte(*name)) {
            routed.route = nullptr;
            routed.refusal = api_error(400, "a symbol's name holds no control characters");
            return routed;
        }
        routed.call.name = std::move(*name);
    }
    if (route.judge != nullptr) {
        if (auto refused = route.judge(routed.call)) {
            routed.route = nullptr;
            routed.refusal = std::move(*refused);
        }
    }
    return routed;
}

}  // namespace plcsim
