// The changes to the PLC that plcsim's own clients ask the router for, in
// the words of the scenario step that makes each (without its time): what
// the trace shows of them, and what a recording of a session writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plcsim/plc/plc_runtime.h"
#include "wire/frame.h"
#include "wire/messages.h"

namespace plcsim {

struct ChangeWords {
    std::string words;   // "set MAIN.nSpeed 100", "delay 0xF005 300 all"
    std::string symbol;  // the symbol it names, empty for a fault
};

// Whether a frame of this kind asks for a change to the PLC.
bool changes_plc(wire::Kind kind);

// The change a frame of such a kind asks for, its value as plcsim get
// prints it (the runtime knows the symbol's type); nullopt for a payload
// that says no change (malformed, or naming no symbol the runtime has:
// then its name stands as written).
std::optional<ChangeWords> change_words(wire::Kind kind, std::span<const std::uint8_t> payload,
                                        PlcRuntime &runtime);

// A word as a step writes it, read back whole by a scenario's reader: as
// it is, or, when it is empty or holds a blank, a quote or a backslash, or
// begins with # (a comment's mark), in "..." with each quote and backslash
// after a backslash.
std::string step_word(std::string_view text);
// A request group as a step writes it: 0xF005.
std::string group_word(std::uint32_t group);
// A count as a step writes it: all for every request until lifted.
std::string count_word(std::uint32_t count);
// A fault as a step orders it: "garble 0xF005 all 1 in 4", its chance left
// out when it is certain.
std::string fault_words(const wire::Fault &fault);

}  // namespace plcsim
