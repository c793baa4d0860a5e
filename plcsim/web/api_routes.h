// The API's routes: one table of method, path and handler. A path that no
// route has is 404, a path some route has with a method none of them takes
// is 405, both found in the table; nothing else knows the API's paths.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>

#include "plcsim/web/router_calls.h"
#include "plcsim/web/web_api.h"

namespace plcsim {

// A call as its head asks it: what its route read of its path and query,
// judged before a byte of its body is read; then its body, and its time.
struct ApiCall {
    std::string query;              // after the ?
    std::string name;               // of a route with a name after its path, decoded
    std::uint64_t numbers[2] = {};  // what the route's judge read of the query
    std::string body;
    Deadline by{};
};

struct ApiRoute {
    boost::beast::http::verb method;
    // The path; with named, what comes before the name that follows it.
    std::string_view path;
    bool named = false;
    // From the head alone: the refusal of a query that is none, or nothing.
    std::optional<ApiAnswer> (*judge)(ApiCall &call) = nullptr;
    // The answer, once the body is in; none for the trace's stream, which
    // the connection serves itself.
    boost::asio::awaitable<ApiAnswer> (*answer)(const WebApi &api, const ApiCall &call) = nullptr;
};

// The route of a request, its call as the head asks it, or its refusal.
struct Routed {
    const ApiRoute *route = nullptr;
    ApiAnswer refusal;
    ApiCall call;
};
Routed route_of(boost::beast::http::verb method, std::string_view path, std::string_view query);

}  // namespace plcsim
