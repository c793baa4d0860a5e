// Where plcsim web listens: a loopback address and a port, so that only
// this machine can reach the page (and the token keeps other users out).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plcsim/plc/plc_types.h"

namespace plcsim {

struct ListenAddress {
    std::string host = "127.0.0.1";  // as given: 127.x.y.z, localhost or ::1
    std::uint16_t port = 0;          // 0: a free one, chosen when it binds

    // The host as it stands in a URL and a Host header: [::1] in brackets.
    std::string url_host() const;
    // The addresses to listen on: localhost is both 127.0.0.1 and ::1, as a
    // browser may try either, so that no other user can take the one left.
    std::vector<std::string> numeric_hosts() const;
    // What a request's Host may say: HOST:PORT for each numeric host, and
    // localhost:PORT.
    std::vector<std::string> host_headers() const;
};

// HOST:PORT, [::1]:PORT; the host a loopback address, the port 0..65535
// (0, or none given: a free one).
Parsed<ListenAddress> parse_listen_address(std::string_view text);

}  // namespace plcsim
