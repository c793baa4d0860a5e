#include "plcsim/client/unknown_name_hint.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

#include "plcsim/plc/text.h"

namespace plcsim {

namespace {

bool same_but_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    return std::ranges::equal(a, b, {}, lower, lower);
}

std::optional<std::int64_t> whole_number(std::string_view text) {
    text = text::trim(text);
    std::int64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return n;
}

std::vector<std::string_view> split_at_commas(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t comma = text.find(','); comma != std::string_view::npos;
         comma = text.find(',')) {
        parts.push_back(text.substr(0, comma));
        text.remove_prefix(comma + 1);
    }
    parts.push_back(text);
    return parts;
}

// Why the index in brackets names no element of an array of that type
// (ARRAY[1..4] OF INT, ARRAY[1..2, 0..9] OF REAL); empty when it may.
std::string outside_of(std::string_view index, std::string_view type) {
    if (!type.starts_with("ARRAY[")) {
        return "it is no array";
    }
    const std::size_t close = type.find(']');
    if (close == std::string_view::npos) {
        return {};
    }
    const auto dims = split_at_commas(type.substr(6, close - 6));
    const auto indices = split_at_commas(index);
    if (indices.size() != dims.size()) {
        return "it takes " + std::to_string(dims.size()) +
               (dims.size() == 1 ? " index" : " indices");
    }
    for (std::size_t i = 0; i < dims.size(); ++i) {
        const std::size_t dots = dims[i].find("..");
        const auto n = whole_number(indices[i]);
        if (dots == std::string_view::npos || !n) {
            continue;
        }
        const auto lower = whole_number(dims[i].substr(0, dots));
        const auto upper = whole_number(dims[i].substr(dots + 2));
        if (lower && upper && (*n < *lower || *n > *upper)) {
            return "index " + std::to_string(*n) + " lies outside " +
                   std::string(text::trim(dims[i]));
        }
    }
    return {};
}

}  // namespace

std::string unknown_name_hint(std::string_view name, const std::vector<SymbolEntry> &symbols) {
    for (const SymbolEntry &symbol : symbols) {
        if (symbol.name != name && same_but_case(symbol.name, name)) {
            return "did you mean " + std::string(symbol.name) + "?";
        }
    }
    // Each index of the name in turn, and the array it indexes: the first
    // that lies outside says so (GVL.aStations[0].bOn of an array 1..4).
    for (std::size_t open = name.find('['); open != std::string_view::npos && open != 0;
         open = name.find('[', open + 1)) {
        const std::size_t close = name.find(']', open);
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view array = name.substr(0, open);
        const auto it = std::ranges::find_if(
            symbols, [array](const SymbolEntry &s) { return same_but_case(s.name, array); });
        if (it == symbols.end()) {
            continue;
        }
        const std::string why = outside_of(name.substr(open + 1, close - open - 1), it->type);
        if (!why.empty()) {
            return std::string(it->name) + " is " + std::string(it->type) + ": " + why;
        }
    }
    return {};
}

}  // namespace plcsim
