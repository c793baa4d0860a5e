#include "plcsim/plc/behaviour.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "plcsim/plc/number_bytes.h"
#include "plcsim/plc/text.h"

namespace plcsim {

namespace {

using text::trim;

const char *kind_name(BehaviourKind kind) {
    switch (kind) {
    case BehaviourKind::SINE:
        return "a sine";
    case BehaviourKind::COUNT:
        return "a count";
    case BehaviourKind::RAMP:
        return "a ramp";
    case BehaviourKind::RANDOM:
        return "a random";
    case BehaviourKind::SQUARE:
        return "a square";
    case BehaviourKind::UPTIME:
        return "an uptime";
    }
    return "a behaviour";
}

constexpr const char *FORMS =
    "a behaviour is one of {sine LO..HI PERIOD}, {count STEP every PERIOD}, {ramp LO..HI "
    "PERIOD}, {random LO..HI every PERIOD}, {square PERIOD}, {uptime}";

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    for (;;) {
        text = trim(text);
        if (text.empty()) {
            return words;
        }
        std::size_t end = 0;
        while (end < text.size() && !text::is_blank(text[end])) {
            ++end;
        }
        words.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
}

// 100ms, 1s, 1.5s, 2min: at least a millisecond, at most a day.
Parsed<std::chrono::milliseconds> parse_period(std::string_view text) {
    using Result = Parsed<std::chrono::milliseconds>;
    const auto wrong = [&text] {
        return Result::failure(
            "a period is written as a number and ms, s or min (100ms, 1.5s), "
            "from 1ms to a day, not '" +
            std::string(text) + "'");
    };
    std::size_t unitAt = 0;
    while (unitAt < text.size() &&
           ((text[unitAt] >= '0' && text[unitAt] <= '9') || text[unitAt] == '.')) {
        ++unitAt;
    }
    const std::string_view unit = text.substr(unitAt);
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + unitAt, number);
    if (unitAt == 0 || error != std::errc{} || end != text.data() + unitAt) {
        return wrong();
    }
    double ms = 0;
    if (unit == "ms") {
        ms = number;
    } else if (unit == "s") {
        ms = number * 1000;
    } else if (unit == "min") {
        ms = number * 60000;
    } else {
        return wrong();
    }
    constexpr double DAY_MS = 24.0 * 3600 * 1000;
    if (ms < 1 || ms > DAY_MS) {
        return wrong();
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(ms)));
}

// A number the type can hold, as its values are written.
Parsed<double> parse_number(std::string_view text, const PlcType &type, const NumberKind &kind) {
    const auto bytes = parse_value(type, text);
    if (!bytes) {
        return Parsed<double>::failure(bytes.error());
    }
    return number_of(kind, *bytes);
}

// LO..HI, each a value of the type, LO at most HI.
std::optional<std::string> parse_range(std::string_view text, const PlcType &type,
                                       const NumberKind &kind, Behaviour &b) {
    const auto dots = text.find("..");
    if (dots == std::string_view::npos) {
        return "a range is written LO..HI, not '" + std::string(text) + "'";
    }
    const auto low = parse_number(text.substr(0, dots), type, kind);
    if (!low) {
        return low.error();
    }
    const auto high = parse_number(text.substr(dots + 2), type, kind);
    if (!high) {
        return high.error();
    }
    if (*high < *low) {
        return "the upper end " + std::string(text.substr(dots + 2)) + " is below the lower end " +
               std::string(text.substr(0, dots));
    }
    b.low = *low;
    b.high = *high;
    return std::nullopt;
}

std::optional<std::string> fill(Behaviour &b, const std::vector<std::string_view> &w,
                                const PlcType &type) {
    const auto number = number_kind(type);
    const bool isBool = type.elementary() && type.element == Elementary::BOOL;
    if (b.kind == BehaviourKind::SQUARE ? !isBool : !number) {
        return std::string(kind_name(b.kind)) + " moves " +
               (b.kind == BehaviourKind::SQUARE ? "a BOOL" : "a number") + ", not " + type.name();
    }
    const auto period_at = [&](std::size_t i) -> std::optional<std::string> {
        auto period = parse_period(w[i]);
        if (!period) {
            return period.error();
        }
        b.period = *period;
        return std::nullopt;
    };
    switch (b.kind) {
    case BehaviourKind::SINE:
    case BehaviourKind::RAMP:
        if (w.size() != 3) {
            return std::string(FORMS);
        }
        if (auto why = parse_range(w[1], type, *number, b)) {
            return why;
        }
        return period_at(2);
    case BehaviourKind::RANDOM:
        if (w.size() != 4 || w[2] != "every") {
            return std::string(FORMS);
        }
        if (auto why = parse_range(w[1], type, *number, b)) {
            return why;
        }
        return period_at(3);
    case BehaviourKind::COUNT: {
        if (w.size() != 4 || w[2] != "every") {
            return std::string(FORMS);
        }
        const auto bytes = parse_value(type, w[1]);
        if (!bytes) {
            return bytes.error();
        }
        b.step = number_of(*number, *bytes);
        b.wholeStep = static_cast<std::int64_t>(raw_bits(*number, *bytes));
        return period_at(3);
    }
    case BehaviourKind::SQUARE:
        if (w.size() != 2) {
            return std::string(FORMS);
        }
        return period_at(1);
    case BehaviourKind::UPTIME:
        if (w.size() != 1) {
            return std::string(FORMS);
        }
        b.period = std::chrono::seconds(1);
        return std::nullopt;
    }
    return std::string(FORMS);
}

}  // namespace

std::chrono::milliseconds Behaviour::interval() const {
    using std::chrono::milliseconds;
    switch (kind) {
    case BehaviourKind::SINE:
    case BehaviourKind::RAMP:
        return std::max(period / 100, std::min(period, milliseconds(50)));
    case BehaviourKind::SQUARE:
        return std::max(period / 2, milliseconds(1));
    case BehaviourKind::UPTIME:
        return std::chrono::seconds(1);
    case BehaviourKind::COUNT:
    case BehaviourKind::RANDOM:
        break;
    }
    return period;
}

Parsed<Behaviour> parse_behaviour(std::string_view text, const PlcType &type) {
    const auto words = words_of(text);
    if (words.empty()) {
        return Parsed<Behaviour>::failure(FORMS);
    }
    Behaviour b;
    const std::string_view name = words[0];
    if (name == "sine") {
        b.kind = BehaviourKind::SINE;
    } else if (name == "count") {
        b.kind = BehaviourKind::COUNT;
    } else if (name == "ramp") {
        b.kind = BehaviourKind::RAMP;
    } else if (name == "random") {
        b.kind = BehaviourKind::RANDOM;
    } else if (name == "square") {
        b.kind = BehaviourKind::SQUARE;
    } else if (name == "uptime") {
        b.kind = BehaviourKind::UPTIME;
    } else {
        return Parsed<Behaviour>::failure(FORMS);
    }
    if (const auto why = fill(b, words, type)) {
        return Parsed<Behaviour>::failure(*why);
    }
    for (const std::string_view word : words) {
        b.text += (b.text.empty() ? "" : " ") + std::string(word);
    }
    return b;
}

}  // namespace plcsim
