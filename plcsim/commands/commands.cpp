#include "plcsim/commands/commands.h"

#include <cinttypes>
#include <cstdio>

#include "plcsim/client/router_client.h"
#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"

namespace plcsim {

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
    std::printf("ports: %" PRIu32 "\nhandles: %" PRIu32 "\n", counts->ports, counts->handles);
    for (const std::string &name : *forced) {
        const auto value = read_typed_value(client, name);
        if (!value) {
            return 1;
        }
        std::printf("forced: %s = %s\n", name.c_str(),
                    format_value(value->type, value->bytes).c_str());
    }
    return 0;
}

int inject_failure(const std::string &socketPath, std::uint32_t group, std::int32_t status,
                   std::uint32_t count) {
    RouterClient client(socketPath);
    return client.connect() && request_failure(client, group, status, count) ? 0 : 1;
}

}  // namespace plcsim
