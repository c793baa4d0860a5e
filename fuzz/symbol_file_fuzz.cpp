// Feeds any bytes to the symbol file's reader as a file's text. Whatever
// they are, it must not crash; a file it takes must hold what
// table_checks.h checks.
#include <cstdint>
#include <string_view>

#include "fuzz/table_checks.h"
#include "plcsim/plc/symbol_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto table = plcsim::SymbolTable::parse(text, "fuzz.sym");
    if (!table) {
        fuzz_checks::require(table.error().starts_with("fuzz.sym:"));
        return 0;
    }
    fuzz_checks::check_table(*table);
    return 0;
}
