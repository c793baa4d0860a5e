#include "plcsim/core/change_words.h"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "plcsim/plc/plc_types.h"
#include "wire/messages.h"

namespace plcsim {

std::string step_word(std::string_view text) {
    const bool plain = !text.empty() && text.front() != '#' &&
                       text.find_first_of(" \t\r\n\"\\") == std::string_view::npos;
    if (plain) {
        return std::string(text);
    }
    std::string word = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            word += '\\';
        }
        word += c;
    }
    return word + "\"";
}

std::string group_word(std::uint32_t group) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%04" PRIX32, group);
    return hex.data();
}

std::string count_word(std::uint32_t count) {
    return count == wire::EVERY_REQUEST ? "all" : std::to_string(count);
}

bool changes_plc(wire::Kind kind) {
    switch (kind) {
    case wire::Kind::SET_VALUE:
    case wire::Kind::FORCE:
    case wire::Kind::UNFORCE:
    case wire::Kind::INJECT_FAILURE:
    case wire::Kind::INJECT_DELAY:
    case wire::Kind::INJECT_FAULT:
        return true;
    default:
        return false;
    }
}

namespace {

// A value stored by name: the bytes read back by the part's type; bytes
// that are not its size are no value of it, and shown as their count.
ChangeWords stored(const char *verb, std::span<const std::uint8_t> payload, PlcRuntime &runtime) {
    const auto request = wire::decode_new_value(payload);
    if (!request) {
        return {};
    }
    ChangeWords change{std::string(verb) + " " + std::string(request->name),
                       std::string(request->name)};
    const auto part = runtime.find(request->name);
    change.words += " ";
    if (part && request->value.size() == part->type.size()) {
        change.words += step_word(format_value(part->type, request->value));
    } else {
        change.words += "(" + std::to_string(request->value.size()) + " bytes)";
    }
    return change;
}

}  // namespace

std::optional<ChangeWords> change_words(wire::Kind kind, std::span<const std::uint8_t> payload,
                                        PlcRuntime &runtime) {
    switch (kind) {
    case wire::Kind::SET_VALUE:
    case wire::Kind::FORCE: {
        ChangeWords change = stored(kind == wire::Kind::FORCE ? "force" : "set", payload, runtime);
        return change.words.empty() ? std::nullopt : std::optional(change);
    }
    case wire::Kind::UNFORCE: {
        // No name lets every forced symbol go, as unforce all does.
        const std::string name(wire::decode_value_name(payload));
        return ChangeWords{"unforce " + (name.empty() ? std::string("all") : name), name};
    }
    case wire::Kind::INJECT_FAILURE: {
        const auto failure = wire::decode_failure(payload);
        if (!failure) {
            return std::nullopt;
        }
        return ChangeWords{"fail " + group_word(failure->group) + " " +
                               std::to_string(failure->status) + " " +
                               std::to_string(failure->count),
                           {}};
    }
    case wire::Kind::INJECT_DELAY: {
        const auto delay = wire::decode_delay(payload);
        if (!delay) {
            return std::nullopt;
        }
        return ChangeWords{"delay " + group_word(delay->group) + " " + std::to_string(delay->ms) +
                               " " + count_word(delay->count),
                           {}};
    }
    case wire::Kind::INJECT_FAULT: {
        const auto fault = wire::decode_fault(payload);
        if (!fault) {
            return std::nullopt;
        }
        return ChangeWords{fault_words(*fault), {}};
    }
    default:
        return std::nullopt;
    }
}

std::string fault_words(const wire::Fault &fault) {
    std::string words = std::string(wire::fault_word(fault.kind)) + " " + group_word(fault.group) +
                        " " + count_word(fault.count);
    if (fault.chance != fault.outOf) {
        words += " " + std::to_string(fault.chance) + " in " + std::to_string(fault.outOf);
    }
    return words;
}

}  // namespace plcsim
