#include "plcsim/plc/plc_runtime.h"

#include <cstring>

namespace plcsim {

namespace {

constexpr const char *WATCHED_VARIABLE = "MAIN.PLCVar";

template <typename T>
void count_up(std::vector<std::uint8_t> &value) {
    T v{};
    std::memcpy(&v, value.data(), sizeof v);
    ++v;
    std::memcpy(value.data(), &v, sizeof v);
}

// Whole numbers wrap around, as they do in the PLC.
Symbol *countable(Symbol *s) {
    if (s == nullptr || s->type.array) {
        return nullptr;
    }
    switch (s->type.element) {
    case Elementary::BOOL:
    case Elementary::REAL:
    case Elementary::LREAL:
    case Elementary::STRING:
        return nullptr;
    default:
        return s;
    }
}

}  // namespace

PlcRuntime::PlcRuntime(SymbolTable symbols)
    : symbols_(std::move(symbols)), watched_(countable(symbols_.find(WATCHED_VARIABLE))) {}

void PlcRuntime::cycle() {
    if (watched_ == nullptr) {
        return;
    }
    wrote();
    switch (watched_->value.size()) {
    case 1:
        count_up<std::uint8_t>(watched_->value);
        break;
    case 2:
        count_up<std::uint16_t>(watched_->value);
        break;
    case 4:
        count_up<std::uint32_t>(watched_->value);
        break;
    default:
        count_up<std::uint64_t>(watched_->value);
    }
}

std::uint32_t PlcRuntime::next_handle() {
    // Numbers run up to 2^32 - 1 before they come round again, so a handle
    // still held by then is the only one that could be met twice; the
    // router skips those.
    if (++lastHandle_ == 0) {
        lastHandle_ = 1;
    }
    return lastHandle_;
}

bool PlcRuntime::inject_failure(std::uint32_t group, std::int32_t status, std::uint32_t count,
                                std::size_t maxGroups) {
    if (count == 0) {
        failures_.erase(group);
        return true;
    }
    if (failures_.size() >= maxGroups && !failures_.contains(group)) {
        return false;
    }
    failures_[group] = {status, count};
    return true;
}

std::optional<std::int32_t> PlcRuntime::take_failure(std::uint32_t group) {
    const auto it = failures_.find(group);
    if (it == failures_.end()) {
        return std::nullopt;
    }
    const std::int32_t status = it->second.status;
    if (--it->second.count == 0) {
        failures_.erase(it);
    }
    return status;
}

bool PlcRuntime::inject_delay(std::uint32_t group, std::chrono::milliseconds delay,
                              std::uint32_t count, std::size_t maxGroups) {
    if (delay.count() <= 0 || count == 0) {
        delays_.erase(group);
        return true;
    }
    if (delays_.size() >= maxGroups && !delays_.contains(group)) {
        return false;
    }
    delays_[group] = {delay, count};
    return true;
}

std::optional<std::chrono::milliseconds> PlcRuntime::take_delay(std::uint32_t group) {
    if (delays_.empty()) {
        return std::nullopt;  // the usual case costs no lookup
    }
    const auto it = delays_.find(group);
    if (it == delays_.end()) {
        return std::nullopt;
    }
    const auto delay = it->second.delay;
    if (it->second.count != EVERY_REQUEST && --it->second.count == 0) {
        delays_.erase(it);
    }
    return delay;
}

}  // namespace plcsim
