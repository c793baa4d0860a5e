// Feeds any bytes to the symbol file's reader as a file's text. Whatever
// they are, it must not crash; a file it takes must serve every part a
// listing shows by that part's name, at the same place, inside its
// symbol's bytes, each value's text must read back as a value that shows
// the same, and each type's description must read back as the same type.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/symbol_table.h"

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto table = plcsim::SymbolTable::parse(text, "fuzz.sym");
    if (!table) {
        require(table.error().starts_with("fuzz.sym:"));
        return 0;
    }
    std::uint64_t listed = 0;
    table->visit_listed(0, [&](const plcsim::SymbolPart &part) {
        ++listed;
        const auto found = table->resolve(part.name);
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
    require(listed == table->listed_count());
    return 0;
}
