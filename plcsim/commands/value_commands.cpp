// get, set, symbols and delay: one request each through a connection of
// their own.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "plcsim/client/router_client.h"
#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"
#include "plcsim/commands/workbench_commands.h"
#include "plcsim/plc/plc_types.h"

namespace plcsim {

namespace {

constexpr int VALUE_ERROR = 2;

}  // namespace

int get_value(const std::string &socketPath, const std::string &name) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    const auto value = read_typed_value(client, name);
    if (!value) {
        return 1;
    }
    std::printf("%s\n", format_value(value->type, value->bytes).c_str());
    return 0;
}

int set_value(const std::string &socketPath, const std::string &name, const std::string &text) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    switch (set_typed_value(client, name, text)) {
    case SetOutcome::DONE:
        return 0;
    case SetOutcome::NO_VALUE:
        return VALUE_ERROR;
    case SetOutcome::FAILED:
        break;
    }
    return 1;
}

int list_symbols(const std::string &socketPath) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    const auto listing = query_symbols(client);
    if (!listing) {
        return 1;
    }
    std::size_t nameWidth = 4;
    std::size_t typeWidth = 4;
    for (const SymbolEntry &row : listing->symbols) {
        nameWidth = std::max(nameWidth, row.name.size());
        typeWidth = std::max(typeWidth, row.type.size());
    }
    std::printf("%-*s  %-*s  %s\n", static_cast<int>(nameWidth), "NAME",
                static_cast<int>(typeWidth), "TYPE", "BYTES");
    for (const SymbolEntry &row : listing->symbols) {
        std::printf("%-*s  %-*s  %" PRIu32 "\n", static_cast<int>(nameWidth), row.name.c_str(),
                    static_cast<int>(typeWidth), row.type.c_str(), row.size);
    }
    return 0;
}

int inject_delay(const std::string &socketPath, std::uint32_t group, std::uint32_t ms,
                 std::uint32_t count) {
    RouterClient client(socketPath);
    return client.connect() && request_delay(client, group, ms, count) ? 0 : 1;
}

}  // namespace plcsim
