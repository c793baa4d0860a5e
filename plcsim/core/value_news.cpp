/*
 * Builds a watcher's set of unsent entries and drains it, front first, into frames, for as long as
 * the caller's room() allows.
 */
#include "plcsim/core/value_news.h"

#include <algorithm>

#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace plcsim {

ValueNews watch_of(const EntryLayout &entries, std::uint32_t first, std::uint32_t count) {
    const std::uint32_t from = std::min(first, entries.count());
    // In 64 bits the sum cannot wrap, however large count is.
    const std::uint32_t end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{from} + count, entries.count()));
    ValueNews watch{EntrySet(from, end)};
    for (std::uint32_t entry = from; entry < end; ++entry) {
        watch.unsent.add(entry);
    }
    return watch;
}

void write_news(ValueNews &watch, const EntryLayout &entries, std::uint64_t writes,
                std::vector<std::uint8_t> &out, const std::function<bool()> &room) {
    while (watch.has_news() && room()) {
        wire::ChangesFrame frame(out, writes);
        // Popped only once the frame has taken it: an entry add() refuses leads the next frame.
        while (!watch.unsent.empty() &&
               frame.add(watch.unsent.front(), KIV_OK, entries.value_of(watch.unsent.front()))) {
            watch.unsent.pop();
        }
        watch.owed = false;
        frame.finish(watch.unsent.empty() ? 0 : wire::CHANGES_MORE);
    }
}

}  // namespace plcsim
