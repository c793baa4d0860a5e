#include "plcsim/client/router_queries.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <new>
#include <stdexcept>

#include "plcsim/client/typed_value.h"
#include "plcsim/client/unknown_name_hint.h"
#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/type_tables.h"
#include "wire/kiv_status.h"

namespace plcsim {

namespace {

// The data of the answer to a request of this kind and body, once its
// status says success; its layout is the caller's to read.
std::optional<std::vector<std::uint8_t>> accepted(RouterClient &client, wire::Kind kind,
                                                  std::span<const std::uint8_t> body,
                                                  const std::string &name = {}) {
    auto answer = client.request(kind, body);
    if (!answer) {
        return std::nullopt;
    }
    Refusal why{FailureReason::NONE, {}};
    const auto data = accepted_data(*answer, why, name);
    if (!data) {
        client.complain(why.reason, why.line);
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(data->begin(), data->end());
}

// The answer's data read by its kind's decoder, or a complaint that it is
// no answer of that kind.
template <typename Decode>
auto accepted_as(RouterClient &client, wire::Kind kind, std::span<const std::uint8_t> body,
                 Decode decode) -> decltype(decode(std::span<const std::uint8_t>{})) {
    const auto data = accepted(client, kind, body);
    if (!data) {
        return std::nullopt;
    }
    auto decoded = decode(*data);
    if (!decoded) {
        client.complain(FailureReason::BAD_ANSWER, answer_cut_short());
    }
    return decoded;
}

template <typename Encode, typename Message>
std::vector<std::uint8_t> body_of(Encode encode, const Message &message) {
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    encode(w, message);
    return body;
}

// Room for the whole table at its first answer, so that a million entries
// are not moved again each time the listing doubles; a total the machine
// will not promise room for leaves the room to grow as the entries come.
void reserve_for_total(std::vector<wire::SymbolEntry> &symbols, std::uint32_t total) {
    if (symbols.capacity() >= total) {
        return;
    }
    try {
        symbols.reserve(total);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
}

}  // namespace

std::optional<std::span<const std::uint8_t>> accepted_data(std::span<const std::uint8_t> payload,
                                                           Refusal &why, const std::string &name) {
    const auto answer = wire::decode_answer(payload);
    if (!answer) {
        why = {FailureReason::BAD_ANSWER, answer_cut_short()};
        return std::nullopt;
    }
    if (answer->status != KIV_OK) {
        why = refusal_of(answer->status, name);
        return std::nullopt;
    }
    return answer->data;
}

namespace {

// One SYMBOL_LIST answer's data read, its table of types read into the
// model's types; nothing, with why, when the answer is cut short or its
// table holds no type.
std::optional<wire::SymbolList> read_symbol_answer(std::span<const std::uint8_t> data,
                                                   std::vector<PlcType> &types, Refusal &why) {
    auto list = wire::decode_symbol_list(data);
    if (!list) {
        why = {FailureReason::BAD_ANSWER, answer_cut_short()};
        return std::nullopt;
    }
    auto read = types_of(list->types);
    if (!read) {
        why = {FailureReason::BAD_ANSWER,
               "the router's table of types holds no type: " + read.error()};
        return std::nullopt;
    }
    types = std::move(*read);
    return list;
}

// The table asked for an answer at a time, each from where the last
// ended, until it is whole; one that brings nothing more ends it too (a
// table that shrank meanwhile: its router was started anew). take is
// handed each answer's data, and says how many entries it brought and the
// table's total, or nothing, with why.
template <typename Take>
bool each_symbol_answer(RouterClient &client, Take take) {
    std::uint32_t listed = 0;
    std::uint32_t total = 0;
    do {
        auto data = accepted(client, wire::Kind::SYMBOL_LIST,
                             body_of(wire::encode_symbol_list_from, listed));
        if (!data) {
            return false;
        }
        Refusal why{};
        const auto added = take(std::move(*data), total, why);
        if (!added) {
            client.complain(why.reason, why.line);
            return false;
        }
        if (*added == 0) {
            break;
        }
        listed += static_cast<std::uint32_t>(*added);
    } while (listed < total);
    return true;
}

}  // namespace

std::optional<std::size_t> add_symbol_answer(SymbolListing &listing, std::vector<std::uint8_t> data,
                                             Refusal &why) {
    std::vector<PlcType> types;
    const auto list = read_symbol_answer(listing.answers.emplace_back(std::move(data)), types, why);
    if (!list) {
        return std::nullopt;
    }
    // Each answer's table numbers its own nodes: kept after those before.
    const auto known = static_cast<std::uint32_t>(listing.types.size());
    listing.types.insert(listing.types.end(), std::make_move_iterator(types.begin()),
                         std::make_move_iterator(types.end()));
    listing.total = list->total;
    reserve_for_total(listing.symbols, list->total);
    for (wire::SymbolEntry entry : list->entries) {
        entry.node = entry.node == wire::NO_NODE ? wire::NO_NODE : known + entry.node;
        listing.symbols.push_back(entry);
    }
    return list->entries.size();
}

std::optional<SymbolListing> query_symbols(RouterClient &client) {
    SymbolListing listing;
    const bool whole = each_symbol_answer(
        client, [&](std::vector<std::uint8_t> data, std::uint32_t &total, Refusal &why) {
            const auto added = add_symbol_answer(listing, std::move(data), why);
            total = listing.total;
            return added;
        });
    return whole ? std::optional<SymbolListing>(std::move(listing)) : std::nullopt;
}

std::optional<std::vector<std::vector<std::uint8_t>>> query_symbol_answers(RouterClient &client) {
    std::vector<std::vector<std::uint8_t>> answers;
    const bool whole = each_symbol_answer(
        client,
        [&](std::vector<std::uint8_t> data, std::uint32_t &total,
            Refusal &why) -> std::optional<std::size_t> {
            std::vector<PlcType> types;
            const auto list = read_symbol_answer(answers.emplace_back(std::move(data)), types, why);
            if (!list) {
                return std::nullopt;
            }
            total = list->total;
            return list->entries.size();
        });
    return whole ? std::optional(std::move(answers)) : std::nullopt;
}

std::string unknown_symbol_hint(RouterClient &client, std::string_view name) {
    const Complaints before = client.keep_complaints(Complaints::FOR_THE_CALLER);
    const auto listing = query_symbols(client);
    client.keep_complaints(before);
    return listing ? unknown_name_hint(name, listing->symbols) : std::string();
}

std::optional<TableValues> read_values(RouterClient &client, std::uint32_t first,
                                       std::uint32_t count) {
    TableValues read;
    read.values.reserve(count);
    bool firstAnswer = true;
    do {
        const auto done = static_cast<std::uint32_t>(read.values.size());
        std::vector<std::uint8_t> body;
        wire::Writer w(body);
        wire::encode_values_of_entries(
            w, first + done, std::min<std::uint32_t>(count - done, wire::MAX_VALUES_ASKED));
        auto data = accepted(client, wire::Kind::READ_VALUES, body);
        if (!data) {
            return std::nullopt;
        }
        const auto answer = wire::decode_values_read(read.answers.emplace_back(std::move(*data)));
        if (!answer || (count > done && answer->values.empty())) {
            client.complain(FailureReason::BAD_ANSWER, answer_cut_short());
            return std::nullopt;
        }
        if (firstAnswer) {
            read.writes = answer->writes;
            firstAnswer = false;
        }
        read.values.insert(read.values.end(), answer->values.begin(), answer->values.end());
    } while (read.values.size() < count);
    return read;
}

std::optional<RouterCounts> query_counts(RouterClient &client) {
    return accepted_as(client, wire::Kind::ROUTER_STATUS, {}, wire::decode_router_counts);
}

std::optional<PendingFaults> query_pending_faults(RouterClient &client) {
    return accepted_as(client, wire::Kind::PENDING_FAULTS, {}, wire::decode_pending_faults);
}

bool request_failure(RouterClient &client, std::uint32_t group, std::int32_t status,
                     std::uint32_t count) {
    return accepted(client, wire::Kind::INJECT_FAILURE,
                    body_of(wire::encode_failure, wire::Failure{group, status, count}))
        .has_value();
}

bool request_delay(RouterClient &client, std::uint32_t group, std::uint32_t ms,
                   std::uint32_t count) {
    return accepted(client, wire::Kind::INJECT_DELAY,
                    body_of(wire::encode_delay, wire::Delay{group, ms, count}))
        .has_value();
}

bool request_fault(RouterClient &client, const wire::Fault &fault) {
    return accepted(client, wire::Kind::INJECT_FAULT, body_of(wire::encode_fault, fault))
        .has_value();
}

namespace {

// The value the text gives, read by the symbol's type, sent as kind
// (SET_VALUE or FORCE); verb names the deed in a complaint.
SetOutcome send_typed_value(RouterClient &client, wire::Kind kind, const char *verb,
                            const std::string &name, const std::string &text) {
    // The router holds the type; the text is read as a value of it here,
    // over the value as it is, which keeps the members it leaves out.
    const auto current = read_typed_value(client, name);
    if (!current) {
        return SetOutcome::FAILED;
    }
    const auto body = new_value_body(*current, name, text, verb);
    if (!body) {
        client.complain(FailureReason::NOT_A_VALUE, body.error());
        return SetOutcome::NO_VALUE;
    }
    return accepted(client, kind, *body, name) ? SetOutcome::DONE : SetOutcome::FAILED;
}

}  // namespace

SetOutcome set_typed_value(RouterClient &client, const std::string &name, const std::string &text) {
    return send_typed_value(client, wire::Kind::SET_VALUE, "set", name, text);
}

SetOutcome force_typed_value(RouterClient &client, const std::string &name,
                             const std::string &text) {
    return send_typed_value(client, wire::Kind::FORCE, "force", name, text);
}

std::optional<std::uint32_t> request_unforce(RouterClient &client, const std::string &name) {
    const auto data = accepted(client, wire::Kind::UNFORCE,
                               body_of(wire::encode_value_name, std::string_view(name)), name);
    if (!data) {
        return std::nullopt;
    }
    const auto count = wire::decode_count(*data);
    if (!count) {
        client.complain(FailureReason::BAD_ANSWER, answer_cut_short());
    }
    return count;
}

std::optional<std::uint64_t> watch_writes(RouterClient &client) {
    client.keep_frames_of(wire::Kind::WRITES_MOVED);
    return accepted_as(client, wire::Kind::WATCH_WRITES, {}, wire::decode_writes);
}

std::optional<std::uint64_t> watch_entries(RouterClient &client, std::uint32_t first,
                                           std::uint32_t count) {
    client.keep_frames_of(wire::Kind::VALUES_CHANGED);
    return accepted_as(client, wire::Kind::WATCH_VALUES,
                       body_of(wire::encode_watched_range, wire::WatchedRange{first, count}),
                       wire::decode_writes);
}

std::optional<std::uint64_t> next_writes(RouterClient &client) {
    const auto frame = client.next_frame_view(wire::Kind::WRITES_MOVED);
    if (!frame) {
        client.complain(FailureReason::ROUTER_SILENT, "the router is gone");
        return std::nullopt;
    }
    const auto writes = wire::decode_writes(*frame);
    if (!writes) {
        client.complain(FailureReason::BAD_ANSWER, "the router's news of writes is cut short");
    }
    return writes;
}

std::optional<std::vector<std::string>> query_forced(RouterClient &client) {
    const auto data = accepted(client, wire::Kind::FORCED_SYMBOLS, {});
    if (!data) {
        return std::nullopt;
    }
    // The names view the answer: copied while it lives.
    const auto names = wire::decode_names(*data);
    if (!names) {
        client.complain(FailureReason::BAD_ANSWER, answer_cut_short());
        return std::nullopt;
    }
    return std::vector<std::string>(names->begin(), names->end());
}

}  // namespace plcsim
