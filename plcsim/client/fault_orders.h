// The failures and the delays a user orders, from the command line or from
// the page: each field as the user wrote it, read and checked by the one
// set of rules both share, in the same words when one is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// GROUP COUNT|all [N in M], the operands of cut, drop and garble: the next
// COUNT requests of GROUP (all: every one until lifted; 0 lifts it) meet
// the fault, each with a chance of N in M (1 <= N <= M), every one when no
// chance is given.
Parsed<wire::Fault> parse_fault(wire::FaultKind kind, std::span<const std::string_view> operands);
Parsed<wire::Fault> parse_fault(wire::FaultKind kind, std::span<const std::string> operands);

// Why a fault on the group would never come due (the PLC answers no
// request of it), naming the groups it answers; nothing for one it answers.
// The command line refuses such a fault; the API takes it, as a script
// that fills the router's room for pending faults needs.
std::optional<std::string> unanswered_group(std::uint32_t group);

}  // namespace plcsim
