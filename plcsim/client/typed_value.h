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

// The request's body that makes text the new value of the symbol name,
// read as a value of current's type over current's bytes (so that the
// members it leaves out keep theirs) and checked to fit one request; or
// why not, as "cannot VERB NAME: ...".
Parsed<std::vector<std::uint8_t>> new_value_body(const TypedValue &current, const std::string &name,
                                                 const std::string &text, const char *verb);

// Asks the router for the symbol's value; nullopt after a line on standard
// error when it cannot.
std::optional<TypedValue> read_typed_value(RouterClient &client, const std::string &name);

}  // namespace plcsim
