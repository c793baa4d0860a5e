// plcsim web as the tests run it: beside a router of the test's own, on a
// free loopback port, with the address and the token it printed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <httplib.h>

#include "tests/background_command.h"

namespace testing_support {

class WorkbenchWeb {
public:
    // Starts `plcsim web --socket socket` and waits for its line.
    explicit WorkbenchWeb(const std::string &socket);

    bool ready() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    const std::string &token() const { return token_; }
    // http://127.0.0.1:PORT/?token=TOKEN, as printed.
    const std::string &address() const { return address_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    // A client that sends the token as a bearer (or none).
    std::unique_ptr<httplib::Client> client(bool withToken = true) const;

    BackgroundCommand &process() { return web_; }

private:
    BackgroundCommand web_;
    std::uint16_t port_ = 0;
    std::string token_;
    std::string address_;
};

}  // namespace testing_support
