#include "plcsim/plc/behaviour.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "plcsim/plc/text.h"

namespace plcsim {

namespace {

using text::trim;

// An elementary number's place in memory: its size, and how it reads.
struct NumberKind {
    std::size_t size = 0;
    bool isSigned = false;
    bool isFloat = false;
};

std::optional<NumberKind> number_kind(const PlcType &type) {
    if (!type.elementary()) {
        return std::nullopt;
    }
    switch (type.element) {
    case Elementary::BYTE:
    case Elementary::USINT:
        return NumberKind{1, false, false};
    case Elementary::SINT:
        return NumberKind{1, true, false};
    case Elementary::WORD:
    case Elementary::UINT:
        return NumberKind{2, false, false};
    case Elementary::INT:
        return NumberKind{2, true, false};
    case Elementary::DWORD:
    case Elementary::UDINT:
    case Elementary::TIME:
    case Elementary::DATE:
    case Elementary::TIME_OF_DAY:
    case Elementary::DATE_AND_TIME:
        return NumberKind{4, false, false};
    case Elementary::DINT:
        return NumberKind{4, true, false};
    case Elementary::LINT:
        return NumberKind{8, true, false};
    case Elementary::ULINT:
    case Elementary::LWORD:
    case Elementary::LTIME:
        return NumberKind{8, false, false};
    case Elementary::REAL:
        return NumberKind{4, true, true};
    case Elementary::LREAL:
        return NumberKind{8, true, true};
    case Elementary::BOOL:
    case Elementary::STRING:
    case Elementary::WSTRING:
    case Elementary::POINTER:
        break;
    }
    return std::nullopt;
}

// A whole number's bits, sign-extended when it is signed.
std::uint64_t raw_bits(const NumberKind &kind, std::span<const std::uint8_t> bytes) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, bytes.data(), kind.size);  // the machine's order: little-endian here
    if (kind.isSigned && kind.size < 8 && (bits >> (kind.size * 8 - 1) & 1U) != 0) {
        bits |= ~std::uint64_t{0} << (kind.size * 8);
    }
    return bits;
}

double number_of(const NumberKind &kind, std::span<const std::uint8_t> bytes) {
    if (kind.isFloat) {
        if (kind.size == 4) {
            float f = 0;
            std::memcpy(&f, bytes.data(), sizeof f);
            return f;
        }
        double d = 0;
        std::memcpy(&d, bytes.data(), sizeof d);
        return d;
    }
    const std::uint64_t bits = raw_bits(kind, bytes);
    return kind.isSigned ? static_cast<double>(static_cast<std::int64_t>(bits))
                         : static_cast<double>(bits);
}

// The type's range as doubles.
std::pair<double, double> range_of(const NumberKind &kind) {
    if (kind.isFloat) {
        return {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    }
    const int bits = static_cast<int>(kind.size * 8);
    if (kind.isSigned) {
        return {-std::ldexp(1.0, bits - 1), std::ldexp(1.0, bits - 1) - 1};
    }
    return {0.0, std::ldexp(1.0, bits) - 1};
}

// Writes v, rounded to a whole number for a whole type and held within
// the type's range.
void store_number(const NumberKind &kind, double v, std::span<std::uint8_t> out) {
    if (kind.isFloat) {
        if (kind.size == 4) {
            const auto f = static_cast<float>(v);
            std::memcpy(out.data(), &f, sizeof f);
        } else {
            std::memcpy(out.data(), &v, sizeof v);
        }
        return;
    }
    const auto [low, high] = range_of(kind);
    v = std::clamp(std::round(v), low, high);
    std::uint64_t bits = 0;
    if (kind.isSigned) {
        // 2^63 - 1 rounds up to 2^63 as a double: keep within int64.
        bits = static_cast<std::uint64_t>(v >= 9.2233720368547758e18
                                              ? std::numeric_limits<std::int64_t>::max()
                                              : static_cast<std::int64_t>(v));
    } else {
        bits = v >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max()
                                          : static_cast<std::uint64_t>(v);
    }
    std::memcpy(out.data(), &bits, kind.size);
}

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

void take_steps(const Behaviour &b, const PlcType &type, std::span<std::uint8_t> value,
                std::uint64_t steps, std::chrono::nanoseconds since, Randomness &random) {
    if (steps == 0) {
        return;
    }
    const std::chrono::nanoseconds period = b.period;
    const double phase =
        static_cast<double>((since % period).count()) / static_cast<double>(period.count());
    if (b.kind == BehaviourKind::SQUARE) {
        value[0] = (since % period) * 2 < period ? 1 : 0;
        return;
    }
    const auto kind = number_kind(type);
    if (!kind) {
        return;
    }
    switch (b.kind) {
    case BehaviourKind::SINE:
        store_number(*kind,
                     b.low + (b.high - b.low) * (1 + std::sin(2 * std::numbers::pi * phase)) / 2,
                     value);
        break;
    case BehaviourKind::RAMP: {
        // The last step of a period reaches HI, the next starts at LO.
        const std::chrono::nanoseconds interval = b.interval();
        const double climb = static_cast<double>((period - interval).count());
        const double part =
            climb <= 0 ? 0.0 : std::min(1.0, static_cast<double>((since % period).count()) / climb);
        store_number(*kind, b.low + (b.high - b.low) * part, value);
        break;
    }
    case BehaviourKind::RANDOM:
        if (kind->isFloat) {
            store_number(*kind, std::uniform_real_distribution<double>(b.low, b.high)(random),
                         value);
        } else {
            const auto [low, high] = range_of(NumberKind{8, true, false});
            const auto lo = static_cast<std::int64_t>(std::clamp(b.low, low, 9.2e18));
            const auto hi = static_cast<std::int64_t>(std::clamp(b.high, low, 9.2e18));
            (void)high;
            store_number(
                *kind,
                static_cast<double>(std::uniform_int_distribution<std::int64_t>(lo, hi)(random)),
                value);
        }
        break;
    case BehaviourKind::COUNT:
        if (kind->isFloat) {
            store_number(*kind, number_of(*kind, value) + b.step * static_cast<double>(steps),
                         value);
        } else {
            const std::uint64_t bits =
                raw_bits(*kind, value) + static_cast<std::uint64_t>(b.wholeStep) * steps;
            std::memcpy(value.data(), &bits, kind->size);
        }
        break;
    case BehaviourKind::UPTIME:
        store_number(
            *kind,
            static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(since).count()),
            value);
        break;
    case BehaviourKind::SQUARE:
        break;
    }
}

}  // namespace plcsim
