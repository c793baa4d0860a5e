/*
 * Turns time and date values into their literals and literals back into values, in one pair of
 * functions that switch on the element type. Reading strips the type's prefix, hands the remainder
 * to a duration, date or time-of-day reader, and then applies that type's limits. The date and
 * clock readers take characters off the front of a view the caller owns, so the caller must still
 * check that nothing is left over. Writing splits the number into days, hours and smaller units by
 * division. Nothing is kept between calls; the unit tables are constants.
 */
#include "plcsim/plc/time_texts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace plcsim {

namespace {

constexpr std::uint64_t NS_PER_MS = 1'000'000;

// One unit of a duration: the lower-case name written after the number, and how many nanoseconds
// it lasts. Reading ignores the case of the name.
struct Unit {
    const char *name;
    std::uint64_t ns;
};

// Longest first: "ms" is read before "m", "us" and "ns" before "s".
constexpr std::array<Unit, 7> UNITS{{{"d", 86'400'000'000'000},
                                     {"h", 3'600'000'000'000},
                                     {"ms", 1'000'000},
                                     {"us", 1'000},
                                     {"ns", 1},
                                     {"m", 60'000'000'000},
                                     {"s", 1'000'000'000}}};

// In the order a literal writes them.
constexpr std::array<Unit, 7> SHOWN{
    {UNITS[0], UNITS[1], UNITS[5], UNITS[6], UNITS[2], UNITS[3], UNITS[4]}};

// Only the text is upper-cased, so the prefix passed in must already be in capitals or it can
// never match.
bool same_prefix(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The literal's text after its type's prefix, or nullopt without one.
std::optional<std::string_view> after_prefix(Elementary element, std::string_view text) {
    std::array<std::string_view, 2> prefixes{};
    switch (element) {
    case Elementary::TIME:
        prefixes = {"TIME#", "T#"};
        break;
    case Elementary::LTIME:
        prefixes = {"LTIME#", "LT#"};
        break;
    case Elementary::DATE:
        prefixes = {"DATE#", "D#"};
        break;
    case Elementary::TIME_OF_DAY:
        prefixes = {"TIME_OF_DAY#", "TOD#"};
        break;
    case Elementary::DATE_AND_TIME:
        prefixes = {"DATE_AND_TIME#", "DT#"};
        break;
    default:
        return std::nullopt;
    }
    // Neither spelling of a type begins with the other, so the order they are tried in does not
    // matter.
    for (const std::string_view p : prefixes) {
        if (same_prefix(text, p)) {
            return text.substr(p.size());
        }
    }
    // An LTIME takes a TIME's literal too: T#5s is as long either way.
    if (element == Elementary::LTIME) {
        // The recursion goes one level deep, since a TIME has no such fallback. The caller still
        // reads the body as nanoseconds for an LTIME, so T#5s gives 5'000'000'000.
        return after_prefix(Elementary::TIME, text);
    }
    return std::nullopt;
}

// 1d2h3m4s5ms, a number before each unit, the last of them with a
// fraction; underscores between digits as IEC allows. Nanoseconds.
std::optional<std::uint64_t> read_duration(std::string_view text) {
    // Without this test a bare prefix such as T# would skip the loop and read as a duration of 0.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t total = 0;
    // Each round takes one number and its unit off the front and adds them to the total: 1d2h is
    // 86'400'000'000'000 + 7'200'000'000'000 ns. A round without digits or unit returns, so the
    // loop always shortens the text and ends.
    while (!text.empty()) {
        std::string digits;
        std::size_t i = 0;
        while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) != 0 ||
                                   text[i] == '.' || text[i] == '_')) {
            // Underscores are left out of the copy because from_chars would stop at the first one.
            if (text[i] != '_') {
                digits += text[i];
            }
            ++i;
        }
        std::size_t unitEnd = i;
        while (unitEnd < text.size() &&
               std::isalpha(static_cast<unsigned char>(text[unitEnd])) != 0) {
            ++unitEnd;
        }
        // The whole run of letters is compared with a whole unit name, so "ms" cannot be taken for
        // "m" followed by a stray "s".
        const std::string_view unitText = text.substr(i, unitEnd - i);
        const Unit *unit = nullptr;
        for (const Unit &u : UNITS) {
            if (same_name(unitText, u.name)) {
                unit = &u;
                break;
            }
        }
        // A number without a unit ends here too: its unit text is empty and matches no entry.
        if (digits.empty() || unit == nullptr || digits.size() > 30) {
            return std::nullopt;
        }
        double amount = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), amount);
        // from_chars stops at what it cannot use, so the end must be compared as well: "1.2.3s"
        // converts as 1.2 and is refused for the ".3" left behind.
        if (error != std::errc{} || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
        const bool fraction = digits.find('.') != std::string::npos;
        text.remove_prefix(unitEnd);
        if (fraction && !text.empty()) {
            return std::nullopt;  // only the last unit may have a fraction
        }
        const double ns = amount * static_cast<double>(unit->ns);
        if (ns > 1.9e19) {
            return std::nullopt;
        }
        if (__builtin_add_overflow(total, static_cast<std::uint64_t>(std::llround(ns)), &total)) {
            return std::nullopt;
        }
    }
    return total;
}

// Takes as many of each unit as fit, largest first, and carries the remainder on: 1'500'000'000 ns
// becomes 1s, then 500ms. The last unit is 1 ns, so nothing is lost. Zero needs its own text, as
// no unit would fit and the result would be empty, which read_duration() refuses.
std::string duration_text(std::uint64_t ns) {
    if (ns == 0) {
        return "0ms";
    }
    std::string out;
    for (const Unit &u : SHOWN) {
        if (ns >= u.ns) {
            out += std::to_string(ns / u.ns) + u.name;
            ns %= u.ns;
        }
    }
    return out;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (the civil-date algorithms of H. Hinnant).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, so a leap day is the last day of
    // its year and shifts no later month. 1970-01-01 is thus day 306 of the year 1969 that began
    // in March: era 4, year 369 of the era, day 135080 of the era, and 4 * 146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    // Division rounds toward zero, so a negative year is moved down first to land in the era
    // below; yoe then stays within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of days_from_civil(), by the same eras of 400 years and years starting in March. Day
// 0 becomes day 135080 of era 4, year 369, day 306, month index 10, and so 1970-01-01.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The leap days passed so far are taken out before dividing by 365; otherwise the last days of
    // an era would fall into a year too late.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Month indexes 10 and 11 are January and February, which belong to the next calendar year,
    // hence the 1 added back.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12: at() throws for anything else. read_date() checks the month before it
// asks.
unsigned days_in(std::int64_t y, unsigned m) {
    constexpr std::array<unsigned, 12> DAYS{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : DAYS.at(m - 1);
}

// A whole number of exactly width digits at the front of text, taken.
std::optional<unsigned> take_digits(std::string_view &text, std::size_t minWidth,
                                    std::size_t maxWidth) {
    // Takes as many digits as there are, up to maxWidth, and fails below minWidth with the text
    // unchanged. Digits past maxWidth stay in the text, where the caller's test for a separator
    // meets them: in "123:00" the hour is 12 and the "3" is no colon.
    std::size_t n = 0;
    while (n < text.size() && n < maxWidth &&
           std::isdigit(static_cast<unsigned char>(text[n])) != 0) {
        ++n;
    }
    if (n < minWidth) {
        return std::nullopt;
    }
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + n, value);
    text.remove_prefix(n);
    return value;
}

bool take(std::string_view &text, char c) {
    if (text.empty() || text.front() != c) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

// YYYY-MM-DD: days since 1970, from 1970 on.
std::optional<std::int64_t> read_date(std::string_view &text) {
    const auto y = take_digits(text, 4, 4);
    if (!y || !take(text, '-')) {
        return std::nullopt;
    }
    const auto m = take_digits(text, 1, 2);
    if (!m || *m < 1 || *m > 12 || !take(text, '-')) {
        return std::nullopt;
    }
    const auto d = take_digits(text, 1, 2);
    // The day is checked last because its limit depends on the year and month. Refusing years
    // before 1970 keeps the day count from going negative, which the callers rely on when they
    // cast it to unsigned.
    if (!d || *d < 1 || *d > days_in(*y, *m) || *y < 1970) {
        return std::nullopt;
    }
    return days_from_civil(*y, *m, *d);
}

// HH:MM:SS[.fff]: milliseconds since midnight.
std::optional<std::uint64_t> read_time_of_day(std::string_view &text, bool fraction) {
    const auto h = take_digits(text, 1, 2);
    if (!h || *h > 23 || !take(text, ':')) {
        return std::nullopt;
    }
    const auto m = take_digits(text, 1, 2);
    if (!m || *m > 59 || !take(text, ':')) {
        return std::nullopt;
    }
    const auto s = take_digits(text, 1, 2);
    if (!s || *s > 59) {
        return std::nullopt;
    }
    std::uint64_t ms = ((std::uint64_t{*h} * 60 + *m) * 60 + *s) * 1000;
    // When fractions are not allowed, a point stays in the text, and the caller refuses the
    // literal because something is left over.
    if (fraction && take(text, '.')) {
        std::string_view digits = text;
        const auto f = take_digits(text, 1, 3);
        if (!f) {
            return std::nullopt;
        }
        // The digits' value alone loses leading zeros, so the number of characters taken sets the
        // scale: ".5" is 500 ms, ".05" is 50 ms and ".250" is 250 ms.
        const std::size_t width = digits.size() - text.size();
        ms += std::uint64_t{*f} * (width == 1 ? 100U : width == 2 ? 10U : 1U);
    }
    return ms;
}

std::string two(unsigned v) {
    std::array<char, 8> buf{};
    std::snprintf(buf.data(), buf.size(), "%02u", v % 100);
    return buf.data();
}

std::string date_text(std::int64_t days) {
    const Civil c = civil_from_days(days);
    return std::to_string(c.year) + "-" + two(c.month) + "-" + two(c.day);
}

// The fraction appears only when there is one, always with three digits, so that 50 ms reads back
// as ".050" and not as half a second.
std::string time_of_day_text(std::uint64_t ms) {
    const std::uint64_t s = ms / 1000;
    std::string out = two(static_cast<unsigned>(s / 3600)) + ":" +
                      two(static_cast<unsigned>(s / 60 % 60)) + ":" +
                      two(static_cast<unsigned>(s % 60));
    if (ms % 1000 != 0) {
        std::array<char, 8> buf{};
        std::snprintf(buf.data(), buf.size(), ".%03u", static_cast<unsigned>(ms % 1000));
        out += buf.data();
    }
    return out;
}

constexpr std::uint64_t SECONDS_PER_DAY = 86'400;
constexpr std::uint64_t MS_PER_DAY = SECONDS_PER_DAY * 1000;
// The largest number of milliseconds or seconds accepted for a TIME, DATE or DATE_AND_TIME
// literal.
constexpr std::uint64_t MOST_32 = std::numeric_limits<std::uint32_t>::max();

}  // namespace

bool is_time_type(Elementary element) {
    switch (element) {
    case Elementary::TIME:
    case Elementary::LTIME:
    case Elementary::DATE:
    case Elementary::TIME_OF_DAY:
    case Elementary::DATE_AND_TIME:
        return true;
    default:
        return false;
    }
}

std::string time_literal(Elementary element, std::uint64_t value) {
    switch (element) {
    case Elementary::TIME:
        return "T#" + duration_text(value * NS_PER_MS);
    case Elementary::LTIME:
        return "LTIME#" + duration_text(value);
    case Elementary::DATE:
        // The division drops any seconds past midnight, so a DATE holding 86405 shows as
        // D#1970-01-02.
        return "D#" + date_text(static_cast<std::int64_t>(value / SECONDS_PER_DAY));
    case Elementary::TIME_OF_DAY:
        // A value a client wrote past midnight is shown as the number it is.
        return value < MS_PER_DAY ? "TOD#" + time_of_day_text(value) : std::to_string(value);
    case Elementary::DATE_AND_TIME:
        return "DT#" + date_text(static_cast<std::int64_t>(value / SECONDS_PER_DAY)) + "-" +
               time_of_day_text(value % SECONDS_PER_DAY * 1000);
    default:
        return std::to_string(value);
    }
}

// There are three outcomes: a value; nullopt with why untouched, when the text has no prefix of
// this type or the type is not a time type; and nullopt with why filled in, when the prefix is
// there but the rest does not read. Callers tell the last two apart by why, so it should be empty
// on entry.
std::optional<std::uint64_t> read_time_literal(Elementary element, std::string_view text,
                                               std::string &why) {
    const auto body = after_prefix(element, text);
    if (!body) {
        return std::nullopt;
    }
    std::string_view rest = *body;
    std::optional<std::uint64_t> value;
    std::string shape;
    switch (element) {
    case Elementary::TIME:
        shape = "T#1d2h3m4s5ms, at most T#49d17h2m47s295ms";
        // A TIME counts whole milliseconds, so a finer remainder is refused rather than rounded:
        // T#1.5s gives 1500, but T#1.5ms leaves 500'000 ns over and fails.
        if (const auto ns = read_duration(rest);
            ns && *ns % NS_PER_MS == 0 && *ns / NS_PER_MS <= MOST_32) {
            value = *ns / NS_PER_MS;
        }
        break;
    case Elementary::LTIME:
        shape = "LTIME#1d2h3m4s5ms6us7ns";
        value = read_duration(rest);
        break;
    case Elementary::DATE:
        shape = "D#YYYY-MM-DD, from 1970 to 2106";
        if (const auto days = read_date(rest);
            days && rest.empty() &&
            static_cast<std::uint64_t>(*days) * SECONDS_PER_DAY <= MOST_32) {
            value = static_cast<std::uint64_t>(*days) * SECONDS_PER_DAY;
        }
        break;
    case Elementary::TIME_OF_DAY:
        shape = "TOD#HH:MM:SS[.fff]";
        if (const auto ms = read_time_of_day(rest, true); ms && rest.empty()) {
            value = ms;
        }
        break;
    case Elementary::DATE_AND_TIME: {
        shape = "DT#YYYY-MM-DD-HH:MM:SS, from 1970 to 2106";
        const auto days = read_date(rest);
        // The date must be read first, since it moves rest on to the "-" that parts it from the
        // clock time. DT#1970-01-02-00:00:05 gives 1 day and 5000 ms, which is 86405 seconds.
        const auto ms = days && take(rest, '-') ? read_time_of_day(rest, false) : std::nullopt;
        if (ms && rest.empty()) {
            const std::uint64_t s =
                static_cast<std::uint64_t>(*days) * SECONDS_PER_DAY + *ms / 1000;
            if (s <= MOST_32) {
                value = s;
            }
        }
        break;
    }
    default:
        return std::nullopt;
    }
    if (!value) {
        why = "'" + std::string(text) + "' is not a literal of the form " + shape;
    }
    return value;
}

}  // namespace plcsim
