// plcsim web as the tests run it: beside a router of the test's own, on a
// free loopback port, with the address and the token it printed; and the
// HTTP clients that talk to it, as a browser or a script would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/background_command.h"

namespace testing_support {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
    int status = 0;
    HttpHeaders headers;
    std::string body;

    bool has_header(const std::string &name) const;
    // The first header of that name (of any case), "" when none.
    std::string get_header_value(const std::string &name) const;
};

// One kept-alive connection to 127.0.0.1:port, made again when the server
// closed it. Each request says `Host: 127.0.0.1:PORT` unless headers name
// another, and carries the token as a bearer when the client has one.
class HttpClient {
public:
    HttpClient(std::uint16_t port, std::string token);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // The answer; nullopt when the connection failed or the answer did not
    // come within 10 s.
    std::optional<HttpAnswer> request(const std::string &method, const std::string &path,
                                      const HttpHeaders &headers = {},
                                      const std::string &body = "");
    std::optional<HttpAnswer> Get(const std::string &path, const HttpHeaders &headers = {}) {
        return request("GET", path, headers);
    }
    std::optional<HttpAnswer> Put(const std::string &path, const std::string &body,
                                  const std::string &contentType = "application/json") {
        return request("PUT", path, {{"Content-Type", contentType}}, body);
    }
    std::optional<HttpAnswer> Post(const std::string &path, const std::string &body,
                                   const std::string &contentType = "application/json") {
        return request("POST", path, {{"Content-Type", contentType}}, body);
    }

private:
    std::uint16_t port_;
    std::string token_;
    int fd_ = -1;
};

// A TCP connection to 127.0.0.1:port (or [::1]:port), blocking, with
// send and receive time-outs of 10 s and, when receiveBuffer is not 0, a
// receive buffer that small; -1 when it cannot be made.
int connect_loopback(std::uint16_t port, bool ipv6 = false, int receiveBuffer = 0);

// The chunked body's data, of the chunks received whole.
std::string dechunked(const std::string &body);

class WebProcess {
public:
    // Starts `plcsim web --socket socket [args]` and waits for its line.
    explicit WebProcess(const std::string &socket, const std::vector<std::string> &args = {});

    bool ready() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    const std::string &token() const { return token_; }
    // http://HOST:PORT/#token=TOKEN, as printed.
    const std::string &address() const { return address_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    // A client that sends the token as a bearer (or none).
    std::unique_ptr<HttpClient> client(bool withToken = true) const;

    BackgroundCommand &process() { return web_; }

private:
    BackgroundCommand web_;
    std::uint16_t port_ = 0;
    std::string token_;
    std::string address_;
};

}  // namespace testing_support
