#include "plcsim/web/body_framing.h"

#include "plcsim/web/header_text.h"

namespace plcsim {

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
