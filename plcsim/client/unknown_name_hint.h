// What to say of a name the router knows no symbol by, from the table it
// does know: the symbol meant when only the case of its letters differs,
// or the bounds of the array an index lies outside of.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plcsim/client/router_queries.h"

namespace plcsim {

// "did you mean MAIN.PLCVar?", "GVL.aStations is ARRAY[1..4] OF ST_Station:
// index 5 lies outside 1..4", or empty when the table says nothing of it.
std::string unknown_name_hint(std::string_view name, const std::vector<SymbolEntry> &symbols);

}  // namespace plcsim
