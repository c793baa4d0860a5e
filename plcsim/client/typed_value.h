// A symbol's value as the router hands it out, with the type it is read by.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plcsim/client/router_client.h"
#include "plcsim/plc/plc_types.h"

namespace plcsim {

struct TypedValue {
    PlcType type;
    std::vector<std::uint8_t> bytes;
};

// The value a GET_VALUE answer's data holds; nullopt when it does not fit
// the type it names.
std::optional<TypedValue> typed_value_of(std::span<const std::uint8_t> data);
// What is said of such an answer for the symbol name.
std::string unfit_value(const std::string &name);

// Asks the router for the symbol's value; nullopt after a line on standard
// error when it cannot.
std::optional<TypedValue> read_typed_value(RouterClient &client, const std::string &name);

}  // namespace plcsim
