// The failures and the delays a user orders, from the command line or from
// the page: each field as the user wrote it, read and checked by the one
// set of rules both share, in the same words when one is wrong.
#pragma once

#include <optional>
#include <string_view>

#include "plcsim/plc/plc_types.h"
#include "wire/messages.h"

namespace plcsim {

// GROUP STATUS [COUNT]: the next COUNT requests of GROUP (1 when it is not
// given) fail with STATUS, a 32-bit signed number; 0 lifts the failure.
Parsed<wire::Failure> parse_failure(std::string_view group, std::string_view status,
                                    std::optional<std::string_view> count);

// GROUP MS [COUNT|all]: the answers to the next COUNT requests of GROUP (1
// when it is not given; all: every one until lifted) wait MS milliseconds,
// at most MAX_DELAY_MS; a delay of 0 lifts it.
Parsed<wire::Delay> parse_delay(std::string_view group, std::string_view ms,
                                std::optional<std::string_view> count);

}  // namespace plcsim
