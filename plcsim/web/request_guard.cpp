/*
 * Decides from a request's method, headers and query token whether it may pass. The Host is tested
 * first, then the Origin of a request that changes state, and then the token is looked for in the
 * Authorization header, the query and the cookie, where the first match lets the request in. The
 * names compared against are built once in the constructor, so the address given there must
 * already hold the port really bound, not 0.
 */
#include "plcsim/web/request_guard.h"

#include <algorithm>
#include <cctype>

#include "plcsim/web/access_token.h"

namespace plcsim {

namespace {

bool same_text_any_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The casts keep a negative char from std::tolower, which is undefined for it.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Reading is all a page may do from anywhere; everything else changes the
// router's state.
bool changes_state(std::string_view method) {
    // Compared in exact case, so a method such as get counts as a change and meets the stricter
    // test.
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

RequestGuard::RequestGuard(std::string token, const ListenAddress &bound)
    : token_(std::move(token)),
      hostAsBound_(bound.url_host() + ":" + std::to_string(bound.port)),
      localhost_("localhost:" + std::to_string(bound.port)),
      cookieName_("plcsim_workbench_" + std::to_string(bound.port)) {}

bool RequestGuard::host_allowed(std::string_view host) const {
    return same_text_any_case(host, hostAsBound_) || same_text_any_case(host, localhost_);
}

bool RequestGuard::origin_allowed(std::string_view origin) const {
    constexpr std::string_view SCHEME = "http://";
    if (origin.size() <= SCHEME.size() ||
        !same_text_any_case(origin.substr(0, SCHEME.size()), SCHEME)) {
        return false;
    }
    return host_allowed(origin.substr(SCHEME.size()));
}

std::string RequestGuard::cookie_token(std::string_view cookies) const {
    while (!cookies.empty()) {
        const std::size_t end = std::min(cookies.find(';'), cookies.size());
        const std::string_view pair = trimmed(cookies.substr(0, end));
        // Steps over the semicolon too; the last pair has none, and min keeps the step within the
        // text. For a=1; b=2 it removes 4 characters, then the remaining 4.
        cookies.remove_prefix(std::min(end + 1, cookies.size()));
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == cookieName_) {
            return std::string(pair.substr(equals + 1));
        }
    }
    return {};
}

GuardVerdict RequestGuard::check(const RequestFacts &request) const {
    if (!host_allowed(request.host)) {
        return {403, "this workbench answers only at " + hostAsBound_ + " or " + localhost_, false};
    }
    // A request without an Origin passes this step and depends on the token alone.
    if (changes_state(request.method) && !request.origin.empty() &&
        !origin_allowed(request.origin)) {
        return {403, "a change must come from the workbench's own page, not from " + request.origin,
                false};
    }
    constexpr std::string_view BEARER = "Bearer ";
    const std::string_view authorization = request.authorization;
    if (authorization.starts_with(BEARER) &&
        same_token(trimmed(authorization.substr(BEARER.size())), token_)) {
        return {};
    }
    // Only this way in sets tokenInQuery; a request that also carries a valid bearer token has
    // returned before and gets no cookie.
    if (!request.queryToken.empty() && same_token(request.queryToken, token_)) {
        return {0, {}, true};
    }
    if (const std::string cookie = cookie_token(request.cookie);
        !cookie.empty() && same_token(cookie, token_)) {
        return {};
    }
    return {401, "the workbench needs its token: open the address plcsim web printed", false};
}

std::string RequestGuard::set_cookie() const {
    // With no Expires or Max-Age this is a session cookie, which the browser keeps no longer than
    // its session.
    return cookieName_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace plcsim
