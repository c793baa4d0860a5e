// Where each entry of a listing of the table (SymbolTable::visit_listed)
// lies in its symbol's bytes, found once when the table is ready: the
// entries a write to some of a symbol's bytes touches, and the bytes of an
// entry, each at the cost of the symbol's own entries, whatever the size
// of the table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "plcsim/plc/symbol_table.h"

namespace plcsim {

class EntryLayout {
public:
    // The table's symbols stay where they are as long as the layout.
    explicit EntryLayout(SymbolTable &table);

    std::uint32_t count() const { return count_; }
    // Each entry whose bytes overlap size bytes at offset in symbol's, to
    // touched (the symbol's own entry among them).
    template <typename Touched>
    void entries_in(const Symbol &symbol, std::uint32_t offset, std::uint32_t size,
                    Touched touched) const {
        const auto s = static_cast<std::size_t>(&symbol - symbols_);
        const std::uint32_t first = firstEntry_[s];
        if (partsFrom_[s] == partsFrom_[s + 1]) {
            touched(first);  // a symbol listed whole: the usual case
            return;
        }
        const std::uint32_t end = offset + size;
        for (std::uint32_t p = partsFrom_[s]; p < partsFrom_[s + 1]; ++p) {
            if (parts_[p].offset < end && offset < parts_[p].offset + parts_[p].size) {
                touched(first + (p - partsFrom_[s]));
            }
        }
    }
    // The bytes of an entry below count().
    std::span<const std::uint8_t> value_of(std::uint32_t entry) const;

private:
    struct Part {
        std::uint32_t offset = 0;  // in its symbol's bytes
        std::uint32_t size = 0;
    };
    const Symbol *symbols_ = nullptr;
    std::uint32_t count_ = 0;
    std::vector<std::uint32_t> firstEntry_;  // a symbol's first entry
    // A symbol listed in parts has its parts, from its own entry on, from
    // partsFrom_[s] up to partsFrom_[s + 1]; one listed whole has none.
    std::vector<std::uint32_t> partsFrom_;
    std::vector<Part> parts_;
};

}  // namespace plcsim
