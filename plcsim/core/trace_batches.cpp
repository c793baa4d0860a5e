/*
 * Hands out the readers waiting on a batch once it is due, and ends the batch.
 */
#include "plcsim/core/trace_batches.h"

namespace plcsim {

std::vector<ClientId> TraceBatches::take_due(Clock::time_point now) {
    if (!due_ || now < *due_) {
        return {};
    }
    due_.reset();
    std::vector<ClientId> due(waiting_.begin(), waiting_.end());
    waiting_.clear();
    return due;
}

}  // namespace plcsim
