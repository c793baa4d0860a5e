// Names found in any case in constant time: a hash that agrees with
// same_name(), so that a table of a million symbols finds a name at the
// cost of hashing it once, not of a comparison in every level of a tree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "plcsim/plc/plc_types.h"

namespace plcsim {

struct CaseHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const;
};

struct CaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return same_name(a, b); }
};

// Looked up by a std::string_view as well, without a string made for it.
template <typename T>
using NameMap = std::unordered_map<std::string, T, CaseHash, CaseEqual>;

}  // namespace plcsim
