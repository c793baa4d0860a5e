#include "plcsim/web/body_framing.h"

#include <algorithm>
#include <cctype>

namespace plcsim {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

bool same_text_any_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> untrusted_framing(const BodyFraming &framing) {
    if (framing.transferEncodings.empty()) {
        return std::nullopt;
    }
    if (framing.contentLengths != 0) {
        return "a request's body has a Content-Length or a Transfer-Encoding, not both";
    }
    // One header naming one coding: the chunks this server reads. Any other
    // coding, or chunked with another or twice, leaves the body's end in doubt.
    if (framing.transferEncodings.size() != 1 ||
        !same_text_any_case(trimmed(framing.transferEncodings.front()), "chunked")) {
        return "a request's body is sent as it is or in chunks (Transfer-Encoding: chunked), "
               "in no other coding";
    }
    return std::nullopt;
}

bool expects_continue(std::string_view expect) {
    return same_text_any_case(trimmed(expect), "100-continue");
}

}  // namespace plcsim
