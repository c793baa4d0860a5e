// What every table a reader takes must hold, for the fuzz targets of the
// symbol file's reader and the IEC source's alike: every part a listing
// shows is served by that part's name, at the same place, inside its
// symbol's bytes; each value's text reads back as a value that shows the
// same; and each type's description reads back as the same type.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/symbol_table.h"

namespace fuzz_checks {

inline void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

inline void check_table(plcsim::SymbolTable &table) {
    std::uint64_t listed = 0;
    table.visit_listed(0, [&](const plcsim::SymbolPart &part) {
        ++listed;
        const auto found = table.resolve(part.name);
        require(found && found->symbol == part.symbol && found->offset == part.offset &&
                found->type == part.type);
        require(part.offset + part.type.size() <= part.symbol->value.size());
        const std::string shown = plcsim::format_value(part.type, part.value());
        const auto again = plcsim::parse_value(part.type, shown, part.value());
        require(again && plcsim::format_value(part.type, *again) == shown);
        const auto described = plcsim::parse_type_description(part.type.description());
        require(described && *described == part.type && described->size() == part.type.size());
        require(part.type.description_size() == part.type.description().size());
        return true;
    });
    require(listed == table.listed_count());
}

}  // namespace fuzz_checks
