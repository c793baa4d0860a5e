/*
 * Passes the reader's requests on to the PLC type model, so that the reader need not name the
 * model's own functions.
 */
#include "plcsim/iec/model.h"

#include "plcsim/plc/standard_blocks.h"

namespace plcsim::iec {

void name_type(TypeNames &names, const std::string &name, const PlcType &type) {
    names.emplace(name, type);
}

Parsed<PlcType> enumeration(std::string name, Elementary base, std::vector<EnumValue> values,
                            std::size_t start) {
    return make_enum(std::move(name), base, std::move(values), start);
}

Parsed<std::vector<std::uint8_t>> initial_value(const PlcType &type, std::string_view text) {
    return parse_start_value(type, text);
}

// The words are put before the type's text, so INT is parsed as REFERENCE TO INT and names serves
// the same lookup.
Parsed<PlcType> reference_to(std::string_view typeText, const TypeNames &names) {
    return parse_type("REFERENCE TO " + std::string(typeText), names);
}

std::optional<PlcType> standard_block(std::string_view name) { return standard_block_type(name); }

}  // namespace plcsim::iec
