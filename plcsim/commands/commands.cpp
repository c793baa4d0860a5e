/*
 * Sends one request to a running router, reads the status at the front of the answer and turns it
 * into an exit status. Both commands go through exchange, which opens a RouterClient for the one
 * request and drops it before the answer is read, and both leave the wording of a refusal to
 * verdict.
 */
#include "plcsim/commands/commands.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <vector>

#include "plcsim/client/router_client.h"
#include "wire/frame.h"

namespace plcsim {

namespace {

// One request through a connection of its own; its answer's payload, or
// nullopt after a line on standard error.
std::optional<std::vector<std::uint8_t>> exchange(const std::string &socketPath, wire::Kind kind,
                                                  const std::vector<std::uint8_t> &body) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return std::nullopt;
    }
    // The payload is returned by value, so it stays usable after client is gone at the end of this
    // function.
    return client.request(kind, body);
}

}  // namespace

int print_status(const std::string &socketPath) {
    const auto answer = exchange(socketPath, wire::Kind::ROUTER_STATUS, {});
    if (!answer) {
        return 1;
    }
    wire::Reader r(*answer);
    const std::int32_t status = r.i32();
    const std::uint32_t ports = r.u32();
    const std::uint32_t handles = r.u32();
    // One check covers the three reads above, since the counts are not used before it. The name is
    // empty because the request concerns no symbol.
    if (r.failed() || verdict(status, "") != 0) {
        return 1;
    }
    std::printf("ports: %" PRIu32 "\nhandles: %" PRIu32 "\n", ports, handles);
    return 0;
}

int inject_failure(const std::string &socketPath, std::uint32_t group, std::int32_t status,
                   std::uint32_t count) {
    std::vector<std::uint8_t> body;
    // The body is 12 bytes in this order: group, status, count. The status is written as signed,
    // so a negative one keeps its sign.
    wire::Writer w(body);
    w.u32(group);
    w.i32(status);
    w.u32(count);
    const auto answer = exchange(socketPath, wire::Kind::INJECT_FAILURE, body);
    if (!answer) {
        return 1;
    }
    wire::Reader r(*answer);
    return verdict(r.i32(), "");
}

}  // namespace plcsim
