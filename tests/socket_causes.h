// The causes for refusing a socket path, one table for every suite that
// meets them: the commands and the router (plcsim_command_line_test) and
// the library (standin_library_test) each say why in one line, by the
// same words, with a safe way on.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/router_process.h"

namespace testing_support {

struct SocketCause {
    const char *name;
    // Makes the cause in the test's own folder; the socket path to use.
    std::string (*socket)(const std::string &dir);
    // What every line about it says; {socket} and {dir} stand for the paths.
    std::vector<std::string> says;
    // What a client's line says besides (the library's, and a command's
    // before it connects); the router's own does not.
    std::vector<std::string> clientSays;
    bool chmodAdvised = false;
    // A cause that stops plcsim serve too; one that only a client meets
    // (no router there) does not.
    bool refusedByServe = true;
};

const std::vector<SocketCause> &socket_causes();
// The causes that stop plcsim serve.
std::vector<SocketCause> serve_refusals();

// A test of one cause: the folder the cause is made in, given back its
// mode after the test.
class SocketCauseTest : public testing::TestWithParam<SocketCause> {
protected:
    void TearDown() override;
    // The text with {socket} and {dir} filled in.
    std::string filled(std::string text, const std::string &socket) const;
    TempDir dir_;
};

}  // namespace testing_support
