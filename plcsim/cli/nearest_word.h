// The word a mistyped one was most likely meant to be, for a suggestion
// such as "did you mean serve?".
#pragma once

#include <algorithm>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace plcsim::cli {

// How many letters to insert, delete, change or swap with their neighbour
// to make one word of the other (stauts is one from status).
inline std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Three rows of the table: two back, one back, this one.
    std::vector<std::size_t> before(b.size() + 1);
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        before.swap(previous);
        previous.swap(row);
    }
    return previous[b.size()];
}

// The candidate nearest to word, when it is near enough to be meant: at
// most two edits away, and fewer than the word has letters (so that "x"
// suggests nothing), the first of equally near ones; else the one
// candidate the word begins (--interval for --interval-ms), when only
// one does.
inline std::optional<std::string_view> nearest_word(std::string_view word,
                                                    std::span<const std::string_view> candidates) {
    std::optional<std::string_view> nearest;
    std::size_t best = std::min<std::size_t>(3, word.size());
    std::size_t begun = 0;
    std::optional<std::string_view> begunBy;
    for (const std::string_view candidate : candidates) {
        const std::size_t distance = edit_distance(word, candidate);
        if (distance < best) {
            best = distance;
            nearest = candidate;
        }
        if (word.size() >= 2 && candidate.starts_with(word)) {
            ++begun;
            begunBy = candidate;
        }
    }
    return nearest ? nearest : begun == 1 ? begunBy : std::nullopt;
}

}  // namespace plcsim::cli
