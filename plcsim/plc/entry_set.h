// A set of the entries of a listing of the table (SymbolTable's, in its
// order), added one at a time and taken in the order they came: what it
// costs is the entries in it, whatever the table's size, and an entry added
// again before it was taken is in it once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plcsim {

class EntrySet {
public:
    // Entries from first up to, not including, end.
    explicit EntrySet(std::uint32_t first = 0, std::uint32_t end = 0)
        : first_(first), end_(std::max(first, end)), in_((end_ - first_ + 63) / 64, 0) {}

    std::uint32_t first() const { return first_; }
    std::uint32_t end() const { return end_; }
    // Whether the set may hold the entry at all.
    bool covers(std::uint32_t entry) const { return entry >= first_ && entry < end_; }

    // entry is covered.
    void add(std::uint32_t entry) {
        const std::uint32_t at = entry - first_;
        std::uint64_t &word = in_[at / 64];
        const std::uint64_t bit = std::uint64_t{1} << (at % 64);
        if ((word & bit) == 0) {
            word |= bit;
            order_.push_back(entry);
        }
    }
    bool empty() const { return next_ == order_.size(); }
    std::size_t size() const { return order_.size() - next_; }
    // Those in it, as they came.
    std::span<const std::uint32_t> entries() const { return std::span(order_).subspan(next_); }
    // The places it holds, those taken among them (for a test of its bound).
    std::size_t held() const { return order_.size(); }
    // The one that came first of those in it; the set is not empty.
    std::uint32_t front() const { return order_[next_]; }
    void pop() {
        const std::uint32_t at = order_[next_++] - first_;
        in_[at / 64] &= ~(std::uint64_t{1} << (at % 64));
        // Those taken are let go once they are half of what is held, so
        // that a set taken from as fast as it is added to, and so never
        // empty, holds no more than twice what is in it.
        if (empty()) {
            order_.clear();
            next_ = 0;
        } else if (next_ >= KEPT_TAKEN && next_ * 2 >= order_.size()) {
            order_.erase(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(next_));
            next_ = 0;
        }
    }
    void clear() {
        while (!empty()) {
            pop();
        }
    }

    // Taken entries held at most before they are let go, beside twice what
    // is in the set.
    static constexpr std::size_t KEPT_TAKEN = 1024;

private:
    std::uint32_t first_;
    std::uint32_t end_;
    std::vector<std::uint64_t> in_;     // a bit an entry
    std::vector<std::uint32_t> order_;  // those in it from next_ on, as they came
    std::size_t next_ = 0;
};

}  // namespace plcsim
