// plcsim's own control messages: values got, set, forced and read in bulk,
// the listing of the table, the faults injected, the trace and the news of
// writes.
#include "plcsim/core/router.h"

#include <algorithm>
#include <string_view>

#include "plcsim/plc/type_tables.h"
#include "wire/kiv_status.h"

namespace plcsim {

void Router::tell_of_writes() {
    if (runtime_.writes() == writesTold_) {
        return;  // the usual case: one comparison
    }
    writesTold_ = runtime_.writes();
    for (const ClientId watcher : untold_) {
        Session &session = sessions_.at(watcher);
        const std::size_t start = wire::begin_frame(session.output, wire::Kind::WRITES_MOVED, 0);
        wire::Writer w(session.output);
        wire::encode_writes(w, writesTold_);
        wire::finish_frame(session.output, start);
        session.told = true;
        mark_for_sending(watcher);
        toldOfWrites_.push_back(watcher);
    }
    untold_.clear();
}

void Router::read_by(Session &session, ClientId client) {
    if (session.watchesWrites && session.told) {
        session.told = false;
        untold_.push_back(client);
    }
}

Router::Handled Router::watch_writes(Session &session, ClientId client,
                                     std::span<const std::uint8_t> payload, wire::Writer &w) {
    if (!wire::decode_empty(payload)) {
        return MALFORMED;
    }
    if (!session.watchesWrites) {
        session.watchesWrites = true;
        untold_.push_back(client);
    }
    read_by(session, client);
    w.i32(KIV_OK);
    wire::encode_writes(w, runtime_.writes());
    return {};
}

Router::Handled Router::get_value(std::span<const std::uint8_t> payload, wire::Writer &w) {
    const auto part = runtime_.find(wire::decode_value_name(payload));
    if (!part) {
        w.i32(KIV_STATUS_UNKNOWN_SYMBOL);
        return {};
    }
    // Laid out whole, so that a client that knows no declaration reads it.
    TypeTableMaker layout;
    const std::string type = part->type.name();
    if (layout.node_of(part->type) == wire::NO_NODE ||
        type.size() + 1 + layout.bytes() + part->value().size() > wire::MAX_DATA) {
        w.i32(KIV_STATUS_TOO_LARGE);
        return {};
    }
    w.i32(KIV_OK);
    const auto nodes = layout.nodes();
    wire::encode_typed_bytes(
        w, {type, part->value(), std::vector<wire::TypeNode>(nodes.begin(), nodes.end())});
    return {};
}

// SET_VALUE and FORCE alike: the part named, given exactly its size of
// bytes, is stored as store does; the answer is store's status.
Router::Handled Router::store_named(std::span<const std::uint8_t> payload, wire::Writer &w,
                                    Store store) {
    const auto request = wire::decode_new_value(payload);
    if (!request) {
        return MALFORMED;
    }
    const auto part = runtime_.find(request->name);
    if (!part) {
        w.i32(KIV_STATUS_UNKNOWN_SYMBOL);
    } else if (request->value.size() != part->type.size()) {
        w.i32(KIV_STATUS_WRONG_SIZE);
    } else {
        w.i32((runtime_.*store)(*part, request->value));
    }
    return {};
}

Router::Handled Router::set_value(std::span<const std::uint8_t> payload, wire::Writer &w) {
    return store_named(payload, w, &PlcRuntime::write);
}

Router::Handled Router::force(std::span<const std::uint8_t> payload, wire::Writer &w) {
    return store_named(payload, w, &PlcRuntime::force);
}

Router::Handled Router::unforce(std::span<const std::uint8_t> payload, wire::Writer &w) {
    const std::string_view name = wire::decode_value_name(payload);
    std::size_t released = 0;
    if (name.empty()) {
        released = runtime_.unforce_all();
    } else if (!runtime_.find(name)) {
        w.i32(KIV_STATUS_UNKNOWN_SYMBOL);
        return {};
    } else {
        released = runtime_.unforce(name) ? 1 : 0;
    }
    w.i32(KIV_OK);
    wire::encode_count(w, static_cast<std::uint32_t>(released));
    return {};
}

Router::Handled Router::forced_symbols(std::span<const std::uint8_t> payload,
                                       wire::Writer &w) const {
    if (!wire::decode_empty(payload)) {
        return MALFORMED;
    }
    std::vector<std::string_view> names;
    for (const PlcRuntime::Force &f : runtime_.forces()) {
        names.push_back(f.part.name);
    }
    w.i32(KIV_OK);
    wire::encode_names(w, names);
    return {};
}

Router::Handled Router::symbol_list(std::span<const std::uint8_t> payload, wire::Writer &w) {
    const auto first = wire::decode_symbol_list_from(payload);
    if (!first) {
        return MALFORMED;
    }
    // The parts a listing shows from the one asked for, as many as one
    // answer holds with the table of their types, each laid out as it is
    // visited: nothing of a part is kept but its bytes.
    std::vector<std::uint8_t> laidOut;
    laidOut.reserve(wire::MAX_DATA);  // an answer's worth, not grown to it
    wire::Writer entryWriter(laidOut);
    std::size_t listed = 0;
    TypeTableMaker types;
    runtime_.symbols().visit_listed(*first, [&](const SymbolPart &part) {
        wire::SymbolEntry entry;
        entry.size = part.type.size();
        entry.name = part.name;
        const std::string type = part.type.name();
        entry.type = type;
        entry.marks = (part.constant() ? wire::SYMBOL_CONSTANT : 0U) |
                      (runtime_.forced(part) ? wire::SYMBOL_FORCED : 0U) |
                      (part.symbol->retain ? wire::SYMBOL_RETAINED : 0U);
        if (const Behaviour *moves = SymbolTable::behaviour_of(part)) {
            entry.behaviour = moves->text;
        }
        if (part.name.size() == part.symbol->name.size()) {
            entry.address = part.symbol->address;
        }
        const std::size_t nodesBefore = types.nodes().size();
        entry.node = types.node_of(part.type);
        const std::size_t cost = wire::encoded_size(entry);
        if (laidOut.size() + cost + types.bytes() > wire::MAX_DATA) {
            types.cut_back(nodesBefore);
            if (listed > 0) {
                return false;  // the next answer starts with it
            }
            // Its type alone passes an answer: it is listed without it.
            entry.node = wire::NO_NODE;
            if (laidOut.size() + wire::encoded_size(entry) + types.bytes() > wire::MAX_DATA) {
                return false;  // nor does it fit without: the answer says how many there are
            }
        }
        wire::encode_symbol_entry(entryWriter, entry);
        ++listed;
        return true;
    });
    w.i32(KIV_OK);
    wire::encode_symbol_list(w,
                             static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                 runtime_.symbols().listed_count(), UINT32_MAX)),
                             laidOut, types.nodes());
    return {};
}

// As many of the values asked for as fit one answer, in their order; an
// unknown name, or an entry past the listing's end, is
// KIV_STATUS_UNKNOWN_SYMBOL.
Router::Handled Router::read_values(Session &session, ClientId client,
                                    std::span<const std::uint8_t> payload, wire::Writer &w) {
    const auto asked = wire::decode_values_asked(payload);
    if (!asked) {
        return MALFORMED;
    }
    read_by(session, client);
    const std::size_t count = asked->byName ? asked->names.size() : asked->count;
    // The values view the symbols' bytes, which stay where they are.
    std::vector<std::optional<std::span<const std::uint8_t>>> found;
    found.reserve(count);
    if (asked->byName) {
        for (const std::string_view name : asked->names) {
            const auto part = runtime_.find(name);
            found.push_back(part ? std::optional<std::span<const std::uint8_t>>(part->value())
                                 : std::nullopt);
        }
    } else {
        // Each entry's bytes where the layout found them once: no visit of
        // the table, no call made for a row.
        const EntryLayout &entries = runtime_.entries();
        for (std::uint64_t entry = asked->first; found.size() < count; ++entry) {
            found.push_back(entry < entries.count()
                                ? std::optional(entries.value_of(static_cast<std::uint32_t>(entry)))
                                : std::nullopt);  // past the listing's end: none
        }
    }
    std::vector<wire::ValueRead> values;
    values.reserve(count);
    std::size_t room = wire::MAX_DATA - 4;
    for (const auto &value : found) {
        wire::ValueRead read{KIV_STATUS_UNKNOWN_SYMBOL, {}};
        if (value) {
            read = {KIV_OK, *value};
        }
        if (wire::value_read_size(read.value.size()) > room) {
            if (!values.empty()) {
                break;  // the client asks for the rest again
            }
            read = {KIV_STATUS_TOO_LARGE, {}};
        }
        room -= wire::value_read_size(read.value.size());
        values.push_back(read);
    }
    w.i32(KIV_OK);
    wire::encode_values_read(w, runtime_.writes(), values);
    return {};
}

Router::Handled Router::router_status(ClientId client, std::span<const std::uint8_t> payload,
                                      wire::Writer &w) const {
    if (!wire::decode_empty(payload)) {
        return MALFORMED;
    }
    w.i32(KIV_OK);
    wire::encode_router_counts(w, status(client));
    return {};
}

Router::Handled Router::pending_faults(std::span<const std::uint8_t> payload,
                                       wire::Writer &w) const {
    if (!wire::decode_empty(payload)) {
        return MALFORMED;
    }
    // Every one: the runtime keeps no more than an answer shows.
    std::vector<wire::Failure> failures;
    for (const auto &[group, failure] : runtime_.failures()) {
        if (failures.size() == wire::MAX_PENDING_SHOWN) {
            break;
        }
        failures.push_back({group, failure.status, failure.count});
    }
    std::vector<wire::Delay> delays;
    for (const auto &[group, delay] : runtime_.delays()) {
        if (delays.size() == wire::MAX_PENDING_SHOWN) {
            break;
        }
        delays.push_back({group, static_cast<std::uint32_t>(delay.delay.count()), delay.count});
    }
    std::vector<wire::Fault> faults;
    for (const auto &[key, fault] : runtime_.faults()) {
        if (faults.size() == wire::MAX_PENDING_SHOWN) {
            break;
        }
        faults.push_back({key.second, key.first, fault.count, fault.chance, fault.outOf});
    }
    w.i32(KIV_OK);
    wire::encode_pending_faults(w, failures, delays, faults);
    return {};
}

Router::Handled Router::inject_failure(std::span<const std::uint8_t> payload, wire::Writer &w) {
    const auto failure = wire::decode_failure(payload);
    if (!failure) {
        return MALFORMED;
    }
    w.i32(runtime_.inject_failure(failure->group, failure->status, failure->count,
                                  wire::MAX_PENDING_SHOWN)
              ? KIV_OK
              : KIV_STATUS_TOO_MANY_FAULTS);
    return {};
}

Router::Handled Router::inject_delay(std::span<const std::uint8_t> payload, wire::Writer &w) {
    const auto delay = wire::decode_delay(payload);
    if (!delay) {
        return MALFORMED;
    }
    if (!runtime_.inject_delay(delay->group, std::chrono::milliseconds(delay->ms), delay->count,
                               wire::MAX_PENDING_SHOWN)) {
        w.i32(KIV_STATUS_TOO_MANY_FAULTS);
        return {};
    }
    w.i32(KIV_OK);
    Handled handled;
    handled.group = delay->group;
    handled.delayLifted = delay->ms == 0 || delay->count == 0;
    return handled;
}

Router::Handled Router::inject_fault(std::span<const std::uint8_t> payload, wire::Writer &w) {
    const auto fault = wire::decode_fault(payload);
    if (!fault) {
        return MALFORMED;
    }
    w.i32(runtime_.inject_fault(fault->group, fault->kind, fault->count, fault->chance,
                                fault->outOf, wire::MAX_PENDING_SHOWN)
              ? KIV_OK
              : KIV_STATUS_TOO_MANY_FAULTS);
    return {};
}

Router::Handled Router::subscribe_to_trace(ClientId client, std::span<const std::uint8_t> payload,
                                           wire::Writer &w) {
    const auto format = wire::decode_trace_format(payload);
    if (!format) {
        return MALFORMED;
    }
    newTraceReaders_.emplace_back(client, *format);
    w.i32(KIV_OK);
    return {};
}

}  // namespace plcsim
