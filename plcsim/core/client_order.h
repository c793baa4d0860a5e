// How the router's per-client indexes compare client ids, in order or for
// equality. Each can count the comparisons it makes, so that a test can
// tell a lookup of one client from a walk over all of them.
#pragma once

#include <cstddef>
#include <functional>

#include "plcsim/trace/trace_event.h"

namespace plcsim {

template <typename Compare>
struct CountedComparison {
    std::size_t *comparisons = nullptr;  // counted when set

    bool operator()(ClientId a, ClientId b) const {
        if (comparisons != nullptr) {
            ++*comparisons;
        }
        return Compare{}(a, b);
    }
};

using ClientOrder = CountedComparison<std::less<>>;
using ClientEquality = CountedComparison<std::equal_to<>>;

}  // namespace plcsim
