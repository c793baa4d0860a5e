// How a request's head says its body is framed, judged before a byte of
// the body is read. A body is framed one way only: by one Content-Length
// (several, if they all say the same), or by Transfer-Encoding: chunked
// alone; anything else (another coding, chunked and a length, chunked
// twice) is a request whose end a proxy before this server may see
// elsewhere, so that what one takes for a body the other serves as a
// request of its own: 400, and the connection closed. Its size is judged
// from the head too, whatever its size: a declared length over the bound
// is refused at once, without waiting for what it declares.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plcsim {

// What a request's head shows of its body.
struct BodyFraming {
    std::vector<std::string_view> transferEncodings;  // each Transfer-Encoding's value
    std::size_t contentLengths = 0;                   // how many Content-Length headers
};

// Why the body's framing cannot be trusted; nullopt when it can.
std::optional<std::string> untrusted_framing(const BodyFraming &framing);

// Whether an Expect header's value asks for `100 Continue` before the
// body is sent.
bool expects_continue(std::string_view expect);

}  // namespace plcsim
