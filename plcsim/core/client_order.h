// How the router's per-client indexes compare client ids, in order or for
// equality. Each can count the comparisons it makes, so that a test can
// tell a lookup of one client from a walk over all of them.
#pragma once

#include <cstddef>

#include "plcsim/core/trace_event.h"

namespace plcsim {

struct ClientOrder {
    std::size_t *comparisons = nullptr;  // counted when set

    bool operator()(ClientId a, ClientId b) const {
        if (comparisons != nullptr) {
            ++*comparisons;
        }
        return a < b;
    }
};

struct ClientEquality {
    std::size_t *comparisons = nullptr;  // counted when set

    bool operator()(ClientId a, ClientId b) const {
        if (comparisons != nullptr) {
            ++*comparisons;
        }
        return a == b;
    }
};

}  // namespace plcsim
