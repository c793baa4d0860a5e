#include "plcsim/plc/entry_layout.h"

#include <algorithm>

namespace plcsim {

EntryLayout::EntryLayout(SymbolTable &table) : symbols_(table.symbols().data()) {
    const std::vector<Symbol> &symbols = table.symbols();
    firstEntry_.reserve(symbols.size());
    partsFrom_.reserve(symbols.size() + 1);
    std::uint64_t entry = 0;
    for (const Symbol &s : symbols) {
        firstEntry_.push_back(static_cast<std::uint32_t>(entry));
        partsFrom_.push_back(static_cast<std::uint32_t>(parts_.size()));
        const std::uint64_t listed = listed_part_count(s.type);
        if (listed > 1) {
            table.visit_listed_values(entry, [&](std::span<const std::uint8_t> value) {
                parts_.push_back({static_cast<std::uint32_t>(value.data() - s.value.data()),
                                  static_cast<std::uint32_t>(value.size())});
                return parts_.size() - partsFrom_.back() < listed;
            });
        }
        entry += listed;
    }
    partsFrom_.push_back(static_cast<std::uint32_t>(parts_.size()));
    count_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(entry, UINT32_MAX));
}

std::span<const std::uint8_t> EntryLayout::value_of(std::uint32_t entry) const {
    // In a table of symbols listed whole, as most are, an entry is its symbol.
    const auto s = parts_.empty()
                       ? std::size_t{entry}
                       : static_cast<std::size_t>(
                             std::upper_bound(firstEntry_.begin(), firstEntry_.end(), entry) -
                             firstEntry_.begin() - 1);
    const Symbol &symbol = symbols_[s];
    if (partsFrom_[s] == partsFrom_[s + 1]) {
        return symbol.value;
    }
    const Part &part = parts_[partsFrom_[s] + (entry - firstEntry_[s])];
    return std::span<const std::uint8_t>(symbol.value).subspan(part.offset, part.size);
}

}  // namespace plcsim
