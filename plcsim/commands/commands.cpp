#include "plcsim/commands/commands.h"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "plcsim/client/router_client.h"
#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"
#include "wire/groups.h"

namespace plcsim {

namespace {

// A group as the commands take it, with the name the trace shows it by.
std::string group_text(std::uint32_t group) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%04X", group);
    const std::string name = kiv_group_name(group);
    return std::string(hex.data()) + (name.empty() ? "" : " (" + name + ")");
}

std::string requests_left(std::uint32_t count) {
    if (count == wire::EVERY_REQUEST) {
        return "every request until lifted";
    }
    return "the next " +
           (count == 1 ? std::string("request") : std::to_string(count) + " requests");
}

// The state a group's requests are in, as a status line begins.
const char *fault_state(wire::FaultKind kind) {
    switch (kind) {
    case wire::FaultKind::CUT:
        return "cutting";
    case wire::FaultKind::DROP:
        return "dropping";
    case wire::FaultKind::GARBLE:
        return "garbling";
    }
    return "";
}

std::string chance_text(const wire::Fault &f) {
    if (f.chance == f.outOf) {
        return "";
    }
    return ", each with a chance of " + std::to_string(f.chance) + " in " + std::to_string(f.outOf);
}

}  // namespace

int print_status(const std::string &socketPath) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    const auto counts = query_counts(client);
    if (!counts) {
        return 1;
    }
    const auto forced = query_forced(client);
    if (!forced) {
        return 1;
    }
    const auto pending = query_pending_faults(client);
    if (!pending) {
        return 1;
    }
    std::printf("ports: %" PRIu32 "\nhandles: %" PRIu32 "\n", counts->ports, counts->handles);
    for (const std::string &name : *forced) {
        const auto value = read_typed_value(client, name);
        if (!value) {
            return 1;
        }
        std::printf("forced: %s = %s\n", name.c_str(),
                    format_value(value->type, value->bytes).c_str());
    }
    for (const PendingFailure &f : pending->failures) {
        std::printf("failing: %s with status %" PRId32 ", %s\n", group_text(f.group).c_str(),
                    f.status, requests_left(f.count).c_str());
    }
    for (const PendingDelay &d : pending->delays) {
        std::printf("delayed: %s by %" PRIu32 " ms, %s\n", group_text(d.group).c_str(), d.ms,
                    requests_left(d.count).c_str());
    }
    for (const wire::Fault &f : pending->faults) {
        std::printf("%s: %s, %s%s\n", fault_state(f.kind), group_text(f.group).c_str(),
                    requests_left(f.count).c_str(), chance_text(f).c_str());
    }
    return 0;
}

int inject_failure(const std::string &socketPath, std::uint32_t group, std::int32_t status,
                   std::uint32_t count) {
    RouterClient client(socketPath);
    return client.connect() && request_failure(client, group, status, count) ? 0 : 1;
}

}  // namespace plcsim
