// plcsim watch: a line each time a watched value changes, as the router
// pushes the entries of the table that hold the values.
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>

#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"
#include "plcsim/commands/router_commands.h"
#include "plcsim/plc/symbol_table.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace plcsim {

namespace {

using Clock = std::chrono::steady_clock;

std::string now_text() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm parts{};
    localtime_r(&seconds, &parts);
    std::array<char, 32> buf{};
    const std::size_t n = strftime(buf.data(), buf.size(), "%H:%M:%S", &parts);
    std::snprintf(buf.data() + n, buf.size() - n, ".%03d", static_cast<int>(ms % 1000));
    return buf.data();
}

void show(const std::string &name, const TypedValue &value) {
    std::printf("%s %s = %s\n", now_text().c_str(), name.c_str(),
                format_value(value.type, value.bytes).c_str());
    std::fflush(stdout);  // a line as it happens, also into a pipe
}

bool same_letters(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// A name watched, and where its value lies in the entry of the table the
// router pushes it in.
struct Watched {
    std::string name;  // as the user wrote it
    TypedValue last;   // shown last
    std::uint32_t entry = 0;
    std::uint32_t offset = 0;                          // in the entry's bytes
    std::optional<std::vector<std::uint8_t>> waiting;  // changed, its line not due yet
    std::optional<Clock::time_point> shown;            // its last line of a change

    // When a line of its next change may be shown.
    Clock::time_point due(std::chrono::milliseconds interval) const {
        return shown ? *shown + interval : Clock::time_point{};
    }
};

// The listed entry that holds the name, the longest such: the name itself,
// or the part of a structure or array it names an element or member of.
std::optional<std::uint32_t> entry_holding(const std::vector<SymbolEntry> &listed,
                                           std::string_view name) {
    std::optional<std::uint32_t> found;
    std::size_t longest = 0;
    for (std::uint32_t i = 0; i < listed.size(); ++i) {
        const std::string_view entry = listed[i].name;
        if (entry.size() > name.size() || entry.size() <= longest ||
            !same_letters(entry, name.substr(0, entry.size()))) {
            continue;
        }
        if (entry.size() == name.size() || name[entry.size()] == '.' || name[entry.size()] == '[') {
            found = i;
            longest = entry.size();
        }
    }
    return found;
}

// Where in its entry the name's value lies; false, having said why, when
// the router's table does not say.
bool place(RouterClient &client, const std::vector<SymbolEntry> &listed, Watched &w) {
    const auto entry = entry_holding(listed, w.name);
    if (!entry) {
        fail_line("the router lists no symbol that holds " + w.name);
        return false;
    }
    w.entry = *entry;
    const std::string entryName(listed[*entry].name);
    if (entryName.size() == w.name.size()) {
        return true;
    }
    const auto whole = read_typed_value(client, std::string(entryName));
    if (!whole) {
        return false;
    }
    Symbol symbol{std::string(entryName), whole->type, whole->bytes, false,
                  std::nullopt,           {},          false,        {}};
    const auto part = part_of(symbol, std::string_view(w.name).substr(entryName.size()));
    if (!part || part->type.size() != w.last.bytes.size()) {
        fail_line("the router's table does not say where " + w.name + " lies");
        return false;
    }
    w.offset = part->offset;
    return true;
}

// Waits for the router's next frame, as long as timeout (nullopt: for
// ever); whether one came.
bool news_within(RouterClient &client, std::optional<Clock::duration> timeout) {
    if (!timeout || client.holds_unread()) {
        return true;
    }
    pollfd ready{client.descriptor(), POLLIN, 0};
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*timeout).count();
    return poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(ms, 0))) > 0;
}

}  // namespace

// A change comes as the router pushes it, at once; one within interval of
// the name's last line of a change is shown once that time is up, at the
// value it has then: a value that moves fast prints at most a line an
// interval, and its last change is never left unshown.
int watch_values(const std::string &socketPath, const std::vector<std::string> &names,
                 std::chrono::milliseconds interval) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    // Every name is read before any value is shown: a name that is wrong
    // ends the watch before it has printed anything.
    std::vector<Watched> watched;
    for (const std::string &name : names) {
        auto value = read_typed_value(client, name);
        if (!value) {
            return 1;
        }
        watched.push_back({name, std::move(*value), 0, 0, std::nullopt, {}});
    }
    const auto listing = query_symbols(client);
    if (!listing) {
        return 1;
    }
    std::uint32_t first = UINT32_MAX;
    std::uint32_t last = 0;
    for (Watched &w : watched) {
        if (!place(client, listing->symbols, w)) {
            return 1;
        }
        first = std::min(first, w.entry);
        last = std::max(last, w.entry);
    }
    for (const Watched &w : watched) {
        show(w.name, w.last);
    }
    // One range of the table, from the first entry watched to the last:
    // what the router sends of those between is passed over.
    if (!watch_entries(client, first, last - first + 1)) {
        return 1;
    }
    for (;;) {
        std::optional<Clock::time_point> due;
        for (const Watched &w : watched) {
            if (w.waiting && (!due || w.due(interval) < *due)) {
                due = w.due(interval);
            }
        }
        if (news_within(client, due ? std::optional(*due - Clock::now()) : std::nullopt)) {
            const auto frame = client.next_frame_view(wire::Kind::VALUES_CHANGED);
            const auto news = frame ? wire::decode_values_changed(*frame) : std::nullopt;
            if (!news) {
                fail_line(router_gone(socketPath));
                return 1;
            }
            for (const wire::ChangedValue &v : news->values) {
                for (Watched &w : watched) {
                    if (v.entry != w.entry || v.status != KIV_OK ||
                        v.value.size() < w.offset + w.last.bytes.size()) {
                        continue;
                    }
                    const auto value = v.value.subspan(w.offset, w.last.bytes.size());
                    const bool same =
                        std::equal(value.begin(), value.end(),
                                   w.waiting ? w.waiting->begin() : w.last.bytes.begin());
                    if (!same) {
                        w.waiting.emplace(value.begin(), value.end());
                    }
                }
            }
        }
        const auto now = Clock::now();
        for (Watched &w : watched) {
            if (w.waiting && now >= w.due(interval)) {
                if (*w.waiting != w.last.bytes) {
                    w.last.bytes = std::move(*w.waiting);
                    show(w.name, w.last);
                    w.shown = now;
                }
                w.waiting.reset();
            }
        }
    }
}

}  // namespace plcsim
