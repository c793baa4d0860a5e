// Who may use plcsim web, told from a request's head alone, before its
// body is read. The page's own files are public: they hold nothing of the
// router's. Everything under /api/ needs the token as
// `Authorization: Bearer TOKEN`, a header no browser sends by itself, so a
// page of another site or of another port of this host (one site to a
// cookie) has no credential to borrow. Besides: exactly one Host, naming
// the address listened on (a foreign name made to resolve here, DNS
// rebinding, is refused); no request that the browser marks as coming
// from another site or port (Sec-Fetch-Site), nor with a foreign Origin;
// and a change only as JSON, which no form and no simple request sends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "plcsim/web/listen_address.h"

namespace plcsim {

// What a request's head shows of itself; absent headers are empty.
struct RequestFacts {
    std::string_view method;
    std::string_view path;  // the target without its query
    std::size_t hostHeaders = 0;
    std::string_view host;
    std::string_view origin;
    std::string_view fetchSite;  // Sec-Fetch-Site
    std::string_view authorization;
    std::string_view contentType;
};

struct GuardVerdict {
    int status = 0;     // 0: let through; else 400, 401, 403 or 415
    std::string error;  // why not, in words
};

class RequestGuard {
public:
    RequestGuard(std::string token, const ListenAddress &bound);

    GuardVerdict check(const RequestFacts &request) const;

private:
    bool host_allowed(std::string_view host) const;
    bool origin_allowed(std::string_view origin) const;

    std::string token_;
    std::vector<std::string> hosts_;  // what a Host may say
};

// Whether path is one of the API's, which need the token.
bool api_path(std::string_view path);

}  // namespace plcsim
