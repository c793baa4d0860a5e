#include "plcsim/plc/iec_model.h"

namespace plcsim::iec {

void name_type(TypeNames &names, const std::string &name, const PlcType &type) {
    if (type.structure && !type.array) {
        names.emplace(name, type.structure);
    }
}

std::string type_reference(const std::string &name, const PlcType &type) {
    return type.structure && !type.array ? name : type.name();
}

Parsed<PlcType> enumeration(std::string /*name*/, Elementary base,
                            std::vector<Enumerator> /*values*/, std::size_t /*start*/) {
    PlcType type;
    type.element = base;
    return type;
}

Parsed<std::vector<std::uint8_t>> initial_value(const PlcType &type, std::string_view text) {
    return parse_value(type, text);
}

Parsed<PlcType> reference_to(std::string_view typeText, const TypeNames &names) {
    const auto target = parse_type(typeText, names);
    if (!target) {
        return target;
    }
    PlcType address;
    address.element = Elementary::ULINT;
    return address;
}

std::optional<PlcType> standard_block(std::string_view /*name*/) { return std::nullopt; }

}  // namespace plcsim::iec
