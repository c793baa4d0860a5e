/*
 * Starts the web process, parses the one line it prints into address, port and token, and makes
 * HTTP clients from the last two.
 */
#include "tests/workbench_web.h"

#include <regex>

namespace testing_support {

WorkbenchWeb::WorkbenchWeb(const std::string &socket)
    : web_(PLCSIM_PROGRAM, {"web", "--socket", socket}) {
    // If no line comes, or the line does not match as a whole, port_ stays 0 and ready() returns
    // false.
    if (!web_.wait_for("\n")) {
        return;
    }
    const std::string out = web_.out();
    std::smatch m;
    static const std::regex LINE(
        "^plcsim: workbench at (http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{64}))\n$");
    if (std::regex_match(out, m, LINE)) {
        address_ = m[1];
        port_ = static_cast<std::uint16_t>(std::stoi(m[2]));
        token_ = m[3];
    }
}

std::unique_ptr<httplib::Client> WorkbenchWeb::client(bool withToken) const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_connection_timeout(5);
    c->set_read_timeout(10);
    if (withToken) {
        c->set_bearer_token_auth(token_);
    }
    return c;
}

}  // namespace testing_support
