// What every table a reader takes must hold, for the fuzz targets of the
// symbol file's reader and the IEC source's alike: every part a listing
// shows is served by that part's name, at the same place, inside its
// symbol's bytes; each value's text reads back as a value that shows the
// same; each type's description reads back as the same type; and each
// type laid out in a table of nodes, as the router sends it, reads back as
// the same type once the table has travelled.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/symbol_table.h"
#include "plcsim/plc/type_tables.h"
#include "wire/frame.h"
#include "wire/type_table.h"

namespace fuzz_checks {

inline void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// A type too deep to travel has no node; any other reads back whole.
inline void check_travels(const plcsim::PlcType &type) {
    plcsim::TypeTableMaker maker;
    const std::uint32_t node = maker.node_of(type);
    if (node == wire::NO_NODE) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    wire::Writer w(bytes);
    wire::encode_type_table(w, maker.nodes());
    require(bytes.size() == maker.bytes());
    wire::Reader r(bytes);
    const auto nodes = wire::decode_type_table(r);
    require(nodes && r.remaining().empty());
    const auto types = plcsim::types_of(*nodes);
    require(types && node < types->size() && (*types)[node] == type &&
            (*types)[node].size() == type.size());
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
        check_travels(part.type);
        return true;
    });
    require(listed == table.listed_count());
}

}  // namespace fuzz_checks
