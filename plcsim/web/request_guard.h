// Who may use the workbench: each request is let through only with the
// token, sent to the address listened on, and, when it changes anything,
// from the page's own origin. A browser visiting another site meanwhile
// can neither read the page (no token, no cookie: SameSite=Strict) nor
// reach it under a name of its own (DNS rebinding: the Host is checked).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plcsim/web/listen_address.h"

namespace plcsim {

// What a request shows of itself; absent headers are empty.
struct RequestFacts {
    std::string method;
    std::string host;
    std::string origin;
    std::string authorization;
    std::string cookie;
    std::string queryToken;  // ?token=
};

struct GuardVerdict {
    int status = 0;             // 0: let through; else 401 or 403
    std::string error;          // why not, in words
    bool tokenInQuery = false;  // then the answer sets the cookie
};

class RequestGuard {
public:
    RequestGuard(std::string token, const ListenAddress &bound);

    GuardVerdict check(const RequestFacts &request) const;

    // The cookie that lets a reload in after ?token= was used once; named
    // by the port, as a browser keeps cookies by host alone.
    std::string set_cookie() const;
    const std::string &cookie_name() const { return cookieName_; }

private:
    bool host_allowed(std::string_view host) const;
    bool origin_allowed(std::string_view origin) const;
    std::string cookie_token(std::string_view cookies) const;

    std::string token_;
    std::string hostAsBound_;  // 127.0.0.1:PORT
    std::string localhost_;    // localhost:PORT
    std::string cookieName_;
};

}  // namespace plcsim
