#include "plcsim/scenario/client_record.h"

#include <array>
#include <cstdio>

#include "wire/groups.h"

namespace plcsim::scenario {

namespace {

std::string hex_group(std::uint32_t group) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%04X", group);
    return hex.data();
}

}  // namespace

std::string Record::line() const {
    std::string text = duration_text(at) + " client " + std::to_string(client) + " ";
    const std::string failed = status != 0 ? " (status " + std::to_string(status) + ")" : "";
    switch (kind) {
    case TraceKind::OPEN_PORT:
        return text + "opened its port";
    case TraceKind::LOCAL_ADDRESS:
        return text + "asked for the local address";
    case TraceKind::DISCONNECT:
        if (freed.empty() && freedUnnamed == 0) {
            return text + "ended, every handle it took released";
        } else {
            std::string names;
            for (const std::string &name : freed) {
                names += (names.empty() ? "" : ", ") + name;
            }
            if (freedUnnamed > 0) {
                names += (names.empty() ? "" : " and ") + std::to_string(freedUnnamed) + " more";
            }
            return text + "ended holding the handles of " + names + ", left to the router";
        }
    case TraceKind::CHANGE:
        // What the scenario, or another of plcsim's clients, changed.
        return duration_text(at) + " " +
               (byScenario ? "scenario" : "client " + std::to_string(client)) + ": " + change +
               failed;
    case TraceKind::REQUEST:
        break;
    }
    switch (group) {
    case KIV_GROUP_HANDLE_BY_NAME:
        return text + "took a handle of " + symbol + failed;
    case KIV_GROUP_RELEASE_HANDLE:
        return text + "released the handle of " + symbol + failed;
    case KIV_GROUP_VALUE_BY_HANDLE:
        if (writes) {
            return text + "wrote " + symbol + " " + (value.empty() ? "(a part)" : value) + failed;
        }
        return text + "read " + symbol + (value.empty() ? "" : ": " + value) + failed;
    default:
        return text + "asked group " + hex_group(group) + failed;
    }
}

}  // namespace plcsim::scenario
