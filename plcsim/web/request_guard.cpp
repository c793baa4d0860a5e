#include "plcsim/web/request_guard.h"

#include <algorithm>

#include "plcsim/web/access_token.h"
#include "plcsim/web/header_text.h"

namespace plcsim {

namespace {

// Reading is all a request may do without a JSON body.
bool changes_state(std::string_view method) {
    // Compared in exact case, so a method such as get counts as a change and meets the stricter
    // test.
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// application/json, with or without parameters (`; charset=utf-8`).
bool json_content(std::string_view contentType) {
    const std::string_view media = trimmed(contentType.substr(0, contentType.find(';')));
    return same_text_any_case(media, "application/json");
}

// The token of `Bearer TOKEN`; the scheme's name is of any case.
std::string_view bearer_token(std::string_view authorization) {
    constexpr std::string_view SCHEME = "bearer ";
    if (authorization.size() < SCHEME.size() ||
        !same_text_any_case(authorization.substr(0, SCHEME.size()), SCHEME)) {
        return {};
    }
    return trimmed(authorization.substr(SCHEME.size()));
}

}  // namespace

bool api_path(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

RequestGuard::RequestGuard(std::string token, const ListenAddress &bound)
    : token_(std::move(token)), hosts_(bound.host_headers()) {}

bool RequestGuard::host_allowed(std::string_view host) const {
    return std::any_of(hosts_.begin(), hosts_.end(), [host](const std::string &allowed) {
        return same_text_any_case(host, allowed);
    });
}

bool RequestGuard::origin_allowed(std::string_view origin) const {
    constexpr std::string_view SCHEME = "http://";
    if (origin.size() <= SCHEME.size() ||
        !same_text_any_case(origin.substr(0, SCHEME.size()), SCHEME)) {
        return false;
    }
    return host_allowed(origin.substr(SCHEME.size()));
}

GuardVerdict RequestGuard::check(const RequestFacts &request) const {
    if (request.hostHeaders != 1) {
        return {400, "a request names its host once, in one Host header"};
    }
    if (!host_allowed(request.host)) {
        return {403, "plcsim web answers only at " + hosts_.front()};
    }
    // A browser says where a request comes from; `none` is the user's own
    // typing, `same-origin` the page itself. Tools that send none are
    // judged by the token alone.
    if (!request.fetchSite.empty() && request.fetchSite != "same-origin" &&
        request.fetchSite != "none") {
        return {403, "plcsim web answers its own page only, not a page of another site or port"};
    }
    if (!request.origin.empty() && !origin_allowed(request.origin)) {
        return {403, "plcsim web answers its own page only, not " + std::string(request.origin)};
    }
    if (!api_path(request.path)) {
        return {};
    }
    if (!same_token(bearer_token(request.authorization), token_)) {
        return {401, "plcsim web needs its token: open the address plcsim web printed"};
    }
    if (changes_state(request.method) && !json_content(request.contentType)) {
        return {415, "a change is sent as JSON: Content-Type: application/json"};
    }
    return {};
}

}  // namespace plcsim
