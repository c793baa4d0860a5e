/*
 * Turns the text of --listen into a host and a port, and that pair into the forms used for
 * binding, URLs and Host headers. Parsing keeps the host without brackets, and url_host puts them
 * back where a colon shows IPv6. host_headers is of use only once port is the one bound, not the 0
 * that asks for a free one.
 */
#include "plcsim/web/listen_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace plcsim {

namespace {

bool loopback(const std::string &host) {
    if (host == "localhost") {
        return true;
    }
    std::array<unsigned char, 16> address{};
    if (inet_pton(AF_INET, host.c_str(), address.data()) == 1) {
        return address[0] == 127;
    }
    return host == "::1";
}

// A host given without a port (127.0.0.1, localhost, [::1], or ::1 bare,
// whose colons are all its own) listens on a free port, as no --listen does.
bool host_alone(std::string_view text) {
    if (text.starts_with('[')) {
        return text.ends_with(']');
    }
    const std::size_t colons = std::count(text.begin(), text.end(), ':');
    return colons != 1;
}

}  // namespace

std::string ListenAddress::url_host() const {
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

std::vector<std::string> ListenAddress::numeric_hosts() const {
    if (host == "localhost") {
        return {"127.0.0.1", "::1"};
    }
    return {host};
}

std::vector<std::string> ListenAddress::host_headers() const {
    const std::string suffix = ":" + std::to_string(port);
    std::vector<std::string> hosts;
    for (const std::string &numeric : numeric_hosts()) {
        hosts.push_back(ListenAddress{numeric, port}.url_host() + suffix);
    }
    hosts.push_back("localhost" + suffix);
    return hosts;
}

Parsed<ListenAddress> parse_listen_address(std::string_view text) {
    const bool alone = host_alone(text);
    // The last colon parts host and port: [::1]:80 gives [::1] and 80, while a host alone gets
    // port 0.
    const std::size_t colon = alone ? text.size() : text.rfind(':');
    std::string_view host = text.substr(0, colon);
    const std::string_view port = alone ? std::string_view("0") : text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    ListenAddress address;
    address.host = std::string(host);
    if (!loopback(address.host)) {
        return Parsed<ListenAddress>::failure(
            "--listen " + std::string(text) +
            ": plcsim web listens on a loopback address only (127.0.0.1, ::1, localhost)");
    }
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    // The whole text must be the number: 80x stops early, 65536 does not fit 16 bits, and nothing
    // after the colon is refused too.
    if (port.empty() || error != std::errc{} || end != port.data() + port.size()) {
        return Parsed<ListenAddress>::failure("--listen " + std::string(text) +
                                              ": the port is not a number from 0 to 65535");
    }
    return address;
}

}  // namespace plcsim
