// The news of values a watcher of them is sent (WATCH_VALUES): the entries
// written and not yet sent it, kept as a set, so that however long it does
// not read, what waits for it is bounded by the table and each entry is
// sent once, with its value as it is when the news is made.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "plcsim/plc/entry_layout.h"
#include "plcsim/plc/entry_set.h"

namespace plcsim {

struct ValueNews {
    EntrySet unsent;   // of the entries watched
    bool owed = true;  // a batch is owed even with nothing unsent: the first

    bool has_news() const { return owed || !unsent.empty(); }
};

// The watch of the entries from first, count of them (past the table's
// end: up to it), with every one of them unsent.
ValueNews watch_of(const EntryLayout &entries, std::uint32_t first, std::uint32_t count);

// Writes the watch's news as VALUES_CHANGED frames at the end of out, a
// frame while room() holds before it: the batch's last frame (without MORE)
// once nothing is left unsent; otherwise its frames so far, with MORE, and
// the rest when it is called again.
void write_news(ValueNews &watch, const EntryLayout &entries, std::uint64_t writes,
                std::vector<std::uint8_t> &out, const std::function<bool()> &room);

}  // namespace plcsim
