/*
 * Turns the text of a value into bytes of a symbol part's type, either by parsing it or by copying
 * what another symbol holds at the time of the call.
 */
#include "plcsim/scenario/step_values.h"

namespace plcsim::scenario {

Parsed<std::vector<std::uint8_t>> value_for(const SymbolPart &part, const std::string &text) {
    auto bytes = parse_value(part.type, text, part.value());
    if (!bytes) {
        return Parsed<std::vector<std::uint8_t>>::failure(text + " is no value of " + part.name +
                                                          " (" + part.type.name() +
                                                          "): " + bytes.error());
    }
    return bytes;
}

Parsed<std::vector<std::uint8_t>> new_value(SymbolTable &symbols, const SymbolPart &part,
                                            const std::string &text) {
    // The symbol lookup comes first: a text that both names a symbol and reads as a literal is
    // taken as the symbol. Only a text that resolves to nothing is parsed.
    if (const auto source = symbols.resolve(text)) {
        if (source->type == part.type) {
            const auto bytes = source->value();
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        }
        // Between types, by the value's text: an INT's 5 sets a REAL to 5.
        return value_for(part, format_value(source->type, source->value()));
    }
    return value_for(part, text);
}

}  // namespace plcsim::scenario
