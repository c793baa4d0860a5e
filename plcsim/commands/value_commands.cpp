// get, set, force, unforce, symbols and delay: one request each through a
// connection of their own.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "plcsim/client/router_client.h"
#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"
#include "plcsim/commands/router_commands.h"
#include "plcsim/plc/plc_types.h"

namespace plcsim {

namespace {

constexpr int VALUE_ERROR = 2;

int exit_status_of(SetOutcome outcome) {
    switch (outcome) {
    case SetOutcome::DONE:
        return 0;
    case SetOutcome::NO_VALUE:
        return VALUE_ERROR;
    case SetOutcome::FAILED:
        break;
    }
    return 1;
}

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
    return exit_status_of(set_typed_value(client, name, text));
}

int force_value(const std::string &socketPath, const std::string &name, const std::string &text) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    return exit_status_of(force_typed_value(client, name, text));
}

int unforce_value(const std::string &socketPath, const std::string &name) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    const auto released = request_unforce(client, name);
    if (!released) {
        return 1;
    }
    if (!name.empty() && *released == 0) {
        fail_line(name + " is not forced");
        return 1;
    }
    return 0;
}

namespace {

// What the listing notes of a symbol beside its type and size.
std::string notes_of(const SymbolEntry &row) {
    std::string notes;
    const auto add = [&notes](const std::string &note) {
        notes += (notes.empty() ? "" : ", ") + note;
    };
    if (row.constant()) {
        add("constant");
    }
    if (row.forced()) {
        add("forced");
    }
    if (!row.behaviour.empty()) {
        add(std::string(row.behaviour));
    }
    if (row.retained()) {
        add("retained");
    }
    if (!row.address.empty()) {
        add("at " + std::string(row.address));
    }
    return notes;
}

}  // namespace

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
    bool noted = false;  // a column of notes only when there is one
    for (const SymbolEntry &row : listing->symbols) {
        nameWidth = std::max(nameWidth, row.name.size());
        typeWidth = std::max(typeWidth, row.type.size());
        noted = noted || !notes_of(row).empty();
    }
    if (noted) {
        std::printf("%-*s  %-*s  %-5s  %s\n", static_cast<int>(nameWidth), "NAME",
                    static_cast<int>(typeWidth), "TYPE", "BYTES", "NOTES");
    } else {
        std::printf("%-*s  %-*s  %s\n", static_cast<int>(nameWidth), "NAME",
                    static_cast<int>(typeWidth), "TYPE", "BYTES");
    }
    for (const SymbolEntry &row : listing->symbols) {
        const std::string notes = notes_of(row);
        if (notes.empty()) {
            // No blanks at the end of a line without notes.
            std::printf("%-*.*s  %-*.*s  %" PRIu32 "\n", static_cast<int>(nameWidth),
                        static_cast<int>(row.name.size()), row.name.data(),
                        static_cast<int>(typeWidth), static_cast<int>(row.type.size()),
                        row.type.data(), row.size);
        } else {
            std::printf("%-*.*s  %-*.*s  %-5" PRIu32 "  %s\n", static_cast<int>(nameWidth),
                        static_cast<int>(row.name.size()), row.name.data(),
                        static_cast<int>(typeWidth), static_cast<int>(row.type.size()),
                        row.type.data(), row.size, notes.c_str());
        }
    }
    return 0;
}

int inject_delay(const std::string &socketPath, std::uint32_t group, std::uint32_t ms,
                 std::uint32_t count) {
    RouterClient client(socketPath);
    return client.connect() && request_delay(client, group, ms, count) ? 0 : 1;
}

int inject_fault(const std::string &socketPath, const wire::Fault &fault) {
    RouterClient client(socketPath);
    return client.connect() && request_fault(client, fault) ? 0 : 1;
}

}  // namespace plcsim
