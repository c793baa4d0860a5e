// The requests plcsim's front ends make of a running router, each through
// a connection the caller holds, with their answers read into values. On
// failure each returns nothing (or false) and the client's complaint()
// says why, in the commands' words.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plcsim/client/router_client.h"
#include "plcsim/plc/plc_types.h"
#include "wire/messages.h"

namespace plcsim {

// A symbol and a value as they travel: read out of the answers they came
// in, which whatever holds them keeps beside them (and so is moved, never
// copied: a copy's views would be of the answers it was copied from).
using SymbolEntry = wire::SymbolEntry;
using ValueRead = wire::ValueRead;

struct SymbolListing {
    SymbolListing() = default;
    SymbolListing(SymbolListing &&) = default;
    SymbolListing &operator=(SymbolListing &&) = default;

    std::vector<SymbolEntry> symbols;                // the whole table, in its order
    std::uint32_t total = 0;                         // in the table
    std::vector<std::vector<std::uint8_t>> answers;  // the data symbols view
    // The symbols' types, as the router laid them out: a symbol's node
    // names its place here (wire::NO_NODE: none came), each answer's table
    // kept after those before it.
    std::vector<PlcType> types;
    // The entry's type, or nullptr when none came.
    const PlcType *type_of(const SymbolEntry &entry) const {
        return entry.node < types.size() ? &types[entry.node] : nullptr;
    }
};

// What ROUTER_STATUS and PENDING_FAULTS answer, as they travel.
using RouterCounts = wire::RouterCounts;  // of the other clients
using PendingFailure = wire::Failure;
using PendingDelay = wire::Delay;  // count EVERY_REQUEST: all, until lifted
using PendingFaults = wire::PendingFaults;

// The data of an answer's payload once its status says success; else
// nullopt, and why: a refusal (of the symbol named, if any) or an answer
// cut short.
std::optional<std::span<const std::uint8_t>> accepted_data(std::span<const std::uint8_t> payload,
                                                           Refusal &why,
                                                           const std::string &name = {});

// The whole table, an answer's worth at a time.
// Adds one SYMBOL_LIST answer's data to the listing: its entries, kept
// with the bytes they view, and its types after those of the answers
// before; how many entries it brought, or nothing, with why, when the
// answer is cut short or its table of types holds no type.
std::optional<std::size_t> add_symbol_answer(SymbolListing &listing, std::vector<std::uint8_t> data,
                                             Refusal &why);
std::optional<SymbolListing> query_symbols(RouterClient &client);
// The same table's answers' data as they came, each read as query_symbols
// reads it (wire::decode_symbol_list reads it again), with no entry kept
// beside them: for a reader of a million entries that needs each only
// where it lies, once to measure the columns and once to write the row.
std::optional<std::vector<std::vector<std::uint8_t>>> query_symbol_answers(RouterClient &client);
// What the table says of a name the router did not know (see
// unknown_name_hint.h), empty when nothing. Asked only to say more of
// that name: it complains of nothing itself.
std::string unknown_symbol_hint(RouterClient &client, std::string_view name);
// The values of count entries of the table from first on, as few answers
// as hold them, and the count of writes the router's values had when the
// first answer was made (count 0: that count alone, at the cost of one
// small answer).
struct TableValues {
    TableValues() = default;
    TableValues(TableValues &&) = default;
    TableValues &operator=(TableValues &&) = default;

    std::uint64_t writes = 0;
    std::vector<ValueRead> values;
    std::vector<std::vector<std::uint8_t>> answers;  // the data values view
};
std::optional<TableValues> read_values(RouterClient &client, std::uint32_t first,
                                       std::uint32_t count);
// From now on the router tells the client of the first write after each
// of its reads of values (WRITES_MOVED, kept by the client while it waits
// for answers); the count of writes now.
std::optional<std::uint64_t> watch_writes(RouterClient &client);
// The count of writes the router's next news tells, waiting as long as
// it takes; nullopt once the router is gone.
std::optional<std::uint64_t> next_writes(RouterClient &client);
// From now on the router sends the client the values of count entries of
// the table from first on (TO_THE_END: the rest of it) as they are written
// (VALUES_CHANGED, kept by the client while it waits for answers), all of
// them first; the count of writes now.
std::optional<std::uint64_t> watch_entries(RouterClient &client, std::uint32_t first,
                                           std::uint32_t count);
std::optional<RouterCounts> query_counts(RouterClient &client);
std::optional<PendingFaults> query_pending_faults(RouterClient &client);
bool request_failure(RouterClient &client, std::uint32_t group, std::int32_t status,
                     std::uint32_t count);
bool request_delay(RouterClient &client, std::uint32_t group, std::uint32_t ms,
                   std::uint32_t count);
bool request_fault(RouterClient &client, const wire::Fault &fault);

enum class SetOutcome {
    DONE,
    NO_VALUE,  // the text is no value of the symbol's type: nothing was sent
    FAILED,    // the router could not be asked, or refused
};

// Writes the value the text gives as the symbol's type reads it, checked
// before it is sent as plcsim set checks it; a structure's members that
// the text leaves out keep their values.
SetOutcome set_typed_value(RouterClient &client, const std::string &name, const std::string &text);
// Forces the symbol at the value the text gives, read as set reads it.
SetOutcome force_typed_value(RouterClient &client, const std::string &name,
                             const std::string &text);
// Lets go of the symbol forced by that name (empty: of every one); how
// many were let go.
std::optional<std::uint32_t> request_unforce(RouterClient &client, const std::string &name);
// The names forced, in the order they were.
std::optional<std::vector<std::string>> query_forced(RouterClient &client);

}  // namespace plcsim
