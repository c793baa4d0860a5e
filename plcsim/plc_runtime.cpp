#include "plcsim/plc_runtime.h"

namespace plcsim {

namespace {

constexpr const char *WATCHED_VARIABLE = "MAIN.PLCVar";

}  // namespace

PlcRuntime::PlcRuntime() { symbols_.emplace(WATCHED_VARIABLE, 0); }

std::uint32_t *PlcRuntime::find(std::string_view name) {
    const auto it = symbols_.find(name);
    return it == symbols_.end() ? nullptr : &it->second;
}

void PlcRuntime::cycle() { ++symbols_.find(WATCHED_VARIABLE)->second; }

std::uint32_t PlcRuntime::next_handle() {
    // Numbers run up to 2^32 - 1 before they come round again, so a handle
    // still held by then is the only one that could be met twice; the
    // router skips those.
    if (++lastHandle_ == 0) {
        lastHandle_ = 1;
    }
    return lastHandle_;
}

void PlcRuntime::inject_failure(std::uint32_t group, std::int32_t status, std::uint32_t count) {
    if (count == 0) {
        failures_.erase(group);
    } else {
        failures_[group] = {status, count};
    }
}

std::optional<std::int32_t> PlcRuntime::take_failure(std::uint32_t group) {
    const auto it = failures_.find(group);
    if (it == failures_.end()) {
        return std::nullopt;
    }
    const std::int32_t status = it->second.first;
    if (--it->second.second == 0) {
        failures_.erase(it);
    }
    return status;
}

}  // namespace plcsim
