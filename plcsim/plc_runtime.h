// The PLC runtime at port 801: its symbols and their values, the numbering
// of handles, and the failures it has been told to answer with.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "router/requests.h"

namespace plcsim {

// The port and request groups the program uses, from the one place that
// names them.
using router::GROUP_HANDLE_BY_NAME;
using router::GROUP_RELEASE_HANDLE;
using router::GROUP_VALUE_BY_HANDLE;
using router::PLC_RUNTIME_PORT;
inline constexpr std::uint32_t VALUE_SIZE = 4;  // every symbol is a 4-byte unsigned value

class PlcRuntime {
public:
    PlcRuntime();

    // The symbol's value, or null when there is no symbol of that name.
    std::uint32_t *find(std::string_view name);

    // One cycle of the PLC program: the watched variable counts up.
    void cycle();

    // A fresh handle number, never 0 and never one in use: 0 is what a
    // caller holds when it obtained none.
    std::uint32_t next_handle();

    // The next count requests of group answer status instead.
    void inject_failure(std::uint32_t group, std::int32_t status, std::uint32_t count);
    std::optional<std::int32_t> take_failure(std::uint32_t group);

private:
    std::map<std::string, std::uint32_t, std::less<>> symbols_;
    std::map<std::uint32_t, std::pair<std::int32_t, std::uint32_t>> failures_;  // status, count
    std::uint32_t lastHandle_ = 0x1000;
};

}  // namespace plcsim
