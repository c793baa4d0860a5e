#include "plcsim/trace/trace_format.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plcsim/trace/trace_record.h"
#include "wire/groups.h"

namespace plcsim {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::system_clock;

// The whole of what printf makes of format and args: a field that fits
// the buffer on the stack, as every field of a line does, costs one
// formatting; a longer one is formatted again at its length, never cut.
std::string printf_string(const char *format, auto... args) {
    std::array<char, 128> buf{};
    const int n = std::snprintf(buf.data(), buf.size(), format, args...);
    if (n < 0) {
        return {};
    }
    const auto length = static_cast<std::size_t>(n);
    if (length < buf.size()) {
        return {buf.data(), length};
    }
    std::string whole(length, '\0');
    std::snprintf(whole.data(), length + 1, format, args...);
    return whole;
}

// Local wall-clock time to the microsecond, as a person compares it with a
// clock; JSON gets UTC in ISO 8601.
std::string clock_time(system_clock::time_point at, bool iso) {
    const auto sinceEpoch = duration_cast<microseconds>(at.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(sinceEpoch / 1000000);
    const auto micros = static_cast<long>(sinceEpoch % 1000000);
    tm parts{};
    if (iso) {
        gmtime_r(&seconds, &parts);
        return printf_string("%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", parts.tm_year + 1900,
                             parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                             parts.tm_sec, micros);
    }
    localtime_r(&seconds, &parts);
    return printf_string("%02d:%02d:%02d.%06ld", parts.tm_hour, parts.tm_min, parts.tm_sec, micros);
}

// A line's fields, added in the order a reader expects them. Each key is
// new, so none is looked for first, and room for all of them is made at
// once: the keys of an ordered object are const, so each growth of it would
// copy them all. plcsim web makes thousands of lines a second.
class JsonFields {
public:
    JsonFields() : object_(nlohmann::ordered_json::object()) {
        constexpr std::size_t MOST_FIELDS = 16;
        fields().reserve(MOST_FIELDS);
    }
    template <typename Value>
    nlohmann::ordered_json &add(const char *key, Value &&value) {
        return fields().emplace_back(key, std::forward<Value>(value)).second;
    }
    const nlohmann::ordered_json &object() const { return object_; }

private:
    nlohmann::ordered_json::object_t &fields() {
        return object_.get_ref<nlohmann::ordered_json::object_t &>();
    }
    nlohmann::ordered_json object_;
};

// One line however the strings look: invalid UTF-8 is replaced, not thrown
// at (a symbol's name comes from a file of any bytes).
std::string dump(const nlohmann::ordered_json &object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// By table, not a printf a byte: a line shows up to 128 bytes, and
// plcsim web makes thousands of lines a second.
std::string hex(std::span<const std::uint8_t> bytes, std::string_view separator) {
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            out += separator;
        }
        out += DIGITS[bytes[i] >> 4U];
        out += DIGITS[bytes[i] & 0xFU];
    }
    return out;
}

bool printable(std::uint8_t b) { return b >= 0x20 && b < 0x7F; }

// The bytes as text when that is what they are: printable characters and
// zero bytes only, at least one character. Empty otherwise.
std::string text_of(std::span<const std::uint8_t> bytes, bool zerosShown) {
    if (std::none_of(bytes.begin(), bytes.end(), printable) ||
        !std::all_of(bytes.begin(), bytes.end(),
                     [](std::uint8_t b) { return b == 0 || printable(b); })) {
        return {};
    }
    std::string out;
    for (const std::uint8_t b : bytes) {
        if (b != 0) {
            out += static_cast<char>(b);
        } else if (zerosShown) {
            out += "\\0";
        }
    }
    return out;
}

const char *kind_name(TraceKind kind) {
    switch (kind) {
    case TraceKind::OPEN_PORT:
        return "open";
    case TraceKind::LOCAL_ADDRESS:
        return "address";
    case TraceKind::REQUEST:
        return "request";
    case TraceKind::DISCONNECT:
        return "disconnect";
    case TraceKind::CHANGE:
        return "change";
    }
    return "";
}

// What a fault made of the answer, as the line's last words.
const char *fault_text(wire::FaultKind kind, bool wrongSequence) {
    switch (kind) {
    case wire::FaultKind::CUT:
        return ", cut by a fault: half of it sent, then the connection closed";
    case wire::FaultKind::DROP:
        return ", dropped by a fault: never sent";
    case wire::FaultKind::GARBLE:
        return wrongSequence ? ", garbled by a fault: sent with a wrong sequence number"
                             : ", garbled by a fault: sent a byte off its length";
    }
    return "";
}

std::string took_text(std::chrono::nanoseconds took) {
    const double us = static_cast<double>(took.count()) / 1000.0;
    return us < 1000.0 ? printf_string("%.1f us", us) : printf_string("%.1f ms", us / 1000.0);
}

std::string bytes_text(std::span<const std::uint8_t> bytes, std::uint32_t total) {
    std::string out = "[" + hex(bytes, " ");
    if (total > bytes.size()) {
        out += printf_string(" ...%" PRIu32 " bytes", total);
    }
    out += "]";
    if (const std::string text = text_of(bytes, true); !text.empty()) {
        out += " \"" + text + "\"";
    }
    return out;
}

// The handle a request names or obtained, and the symbol it stands for,
// whose place in the line is noted.
void append_handle(TraceText &text, const TraceEvent &e) {
    text.line += printf_string(" handle 0x%" PRIx32, e.handle);
    if (!e.symbol.empty()) {
        text.line += " = ";
        text.symbolAt = text.line.size();
        text.symbolLength = e.symbol.size();
        text.line += e.symbol;
    }
    if (e.forced) {
        text.line += " (forced)";
    }
}

void append_request(TraceText &text, const TraceEvent &e) {
    std::string &line = text.line;
    const char *name = group_name(e.group);
    line += printf_string("request 0x%04" PRIX32, e.group);
    if (*name != '\0') {
        line += std::string(" (") + name + ")";
    }
    if (e.group == KIV_GROUP_VALUE_BY_HANDLE) {
        append_handle(text, e);
    } else {
        line += printf_string(" offset 0x%" PRIx32, e.offset);
    }
    line += printf_string(" read %" PRIu32 " write %" PRIu32, e.readLength, e.writeLength);
    if (e.writeLength != 0) {
        line += " " + bytes_text(e.written.view(), e.writeLength);
    }
    if (e.group == KIV_GROUP_RELEASE_HANDLE && e.handle != 0) {
        append_handle(text, e);
    }
}

std::string disconnect_text(const TraceEvent &e) {
    const std::size_t freed = e.freed.size() + e.freedUnnamed;
    std::string text = printf_string("disconnect: port closed, %zu %s freed", freed,
                                     freed == 1 ? "handle" : "handles");
    if (!e.freed.empty()) {
        std::string names;
        const std::size_t shown = std::min(e.freed.size(), TRACE_NAMES_SHOWN);
        for (std::size_t i = 0; i < shown; ++i) {
            names += (i == 0 ? "" : ", ") + e.freed[i];
        }
        if (shown < freed) {
            names += printf_string(" and %zu more", freed - shown);
        }
        text += " (" + names + ")";
    }
    return text;
}

// Whose change it was comes first, so that a reader of a run tells the
// scenario's own steps from what a client did at a glance; the symbol's
// name is the word after the step's first.
void append_change(TraceText &text, const TraceEvent &e) {
    text.line += e.byScenario ? "scenario: " : "change: ";
    const std::size_t start = text.line.size();
    text.line += e.change;
    const std::size_t name = e.change.find(' ');
    if (!e.symbol.empty() && name != std::string::npos &&
        e.change.compare(name + 1, e.symbol.size(), e.symbol) == 0) {
        text.symbolAt = start + name + 1;
        text.symbolLength = e.symbol.size();
    }
    text.line += printf_string(" -> %" PRId32, e.status);
}

// The fields in the order a reader of the line expects them; the library
// escapes the strings (a name or written text may hold any byte).
JsonFields json_fields(const TraceEvent &e, std::int64_t pid) {
    JsonFields line;
    line.add("time", clock_time(e.at, true));
    line.add("pid", pid);
    line.add("port", e.port);
    line.add("event", kind_name(e.kind));
    if (e.kind == TraceKind::DISCONNECT) {
        line.add("handles_freed", e.freed.size() + e.freedUnnamed);
        auto &freed = line.add("freed", nlohmann::ordered_json::array());
        for (std::size_t i = 0; i < std::min(e.freed.size(), TRACE_NAMES_SHOWN); ++i) {
            freed.push_back(e.freed[i]);
        }
        return line;
    }
    if (e.kind == TraceKind::CHANGE) {
        line.add("change", e.change);
        line.add("by_scenario", e.byScenario);
        if (!e.symbol.empty()) {
            line.add("symbol", e.symbol);
        }
        line.add("status", e.status);
        return line;
    }
    if (e.kind == TraceKind::REQUEST) {
        line.add("group", e.group);
        line.add("offset", e.offset);
        line.add("read_length", e.readLength);
        line.add("write_length", e.writeLength);
        line.add("written", hex(e.written.view(), ""));
        if (const std::string text = text_of(e.written.view(), false); !text.empty()) {
            line.add("written_text", text);
        }
        if (e.handle != 0) {
            line.add("handle", e.handle);
        }
        if (!e.symbol.empty()) {
            line.add("symbol", e.symbol);
        }
        if (e.forced) {
            line.add("forced", true);
        }
    }
    line.add("status", e.status);
    line.add("answered", hex(e.answered.view(), ""));
    // To a tenth of a microsecond, as the text line has it.
    line.add("took_us", std::round(static_cast<double>(e.took.count()) / 100.0) / 10.0);
    line.add("held_ms", static_cast<long long>(e.held.count()));
    line.add("sent", !e.dropped);
    if (e.fault) {
        line.add("fault", wire::fault_word(*e.fault));
        if (*e.fault == wire::FaultKind::GARBLE) {
            line.add("garbled", e.wrongSequence ? "sequence" : "length");
        }
    }
    return line;
}

}  // namespace

TraceText trace_text(const TraceEvent &e, std::int64_t pid) {
    TraceText text;
    text.line = clock_time(e.at, false) + printf_string(" pid %" PRId64 " port %u  ", pid, e.port);
    if (e.kind == TraceKind::DISCONNECT) {
        text.line += disconnect_text(e);
        return text;
    }
    if (e.kind == TraceKind::CHANGE) {
        append_change(text, e);
        return text;
    }
    if (e.kind == TraceKind::OPEN_PORT) {
        text.line += "open port";
    } else if (e.kind == TraceKind::LOCAL_ADDRESS) {
        text.line += "local address";
    } else {
        append_request(text, e);
    }
    text.line += printf_string(" -> %" PRId32, e.status);
    if (!e.answered.empty()) {
        text.line += " [" + hex(e.answered.view(), " ") + "]";
    }
    if (e.kind == TraceKind::REQUEST && e.group == KIV_GROUP_HANDLE_BY_NAME && e.handle != 0) {
        append_handle(text, e);
    }
    text.line += " (" + took_text(e.took);
    if (e.held.count() > 0) {
        text.line += printf_string(", held %lld ms", static_cast<long long>(e.held.count()));
    }
    if (e.fault) {
        text.line += fault_text(*e.fault, e.wrongSequence);
    } else if (e.dropped) {
        text.line += ", never sent: the client had gone";
    }
    text.line += ")";
    return text;
}

std::string page_line(const TraceEvent &event, std::int64_t pid) {
    JsonFields fields = json_fields(event, pid);
    const TraceText text = trace_text(event, pid);
    fields.add("line", text.line);
    if (text.symbolLength != 0) {
        fields.add("symbol_at", nlohmann::ordered_json::array({text.symbolAt, text.symbolLength}));
    }
    return dump(fields.object());
}

const char *group_name(std::uint32_t group) { return kiv_group_name(group); }

std::string format_trace(const TraceEvent &event, std::int64_t pid, TraceFormat format) {
    switch (format) {
    case TraceFormat::JSON:
        return dump(json_fields(event, pid).object());
    case TraceFormat::RECORDS:
        return trace_record(event, pid);
    case TraceFormat::TEXT:
        break;
    }
    return trace_text(event, pid).line;
}

std::string format_lost(std::uint64_t lines, TraceFormat format) {
    if (format == TraceFormat::RECORDS) {
        return lost_record(lines);
    }
    if (format == TraceFormat::JSON) {
        nlohmann::ordered_json line;
        line["event"] = "lost";
        line["lines"] = lines;
        return dump(line);
    }
    return printf_string("-- %" PRIu64 " %s lost: this trace reader fell behind", lines,
                         lines == 1 ? "line" : "lines");
}

}  // namespace plcsim
