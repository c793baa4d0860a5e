#include "plcsim/plc/name_index.h"

#include <cstdint>

namespace plcsim {

// FNV-1a over the letters upper-cased as same_name() compares them: in
// the C locale, the only one plcsim runs in (it never calls setlocale),
// toupper changes a to z alone, which this does without a call a letter.
std::size_t CaseHash::operator()(std::string_view name) const {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        hash ^= u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u;
        hash *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(hash);
}

}  // namespace plcsim
