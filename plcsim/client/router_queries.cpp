/*
 * Builds a request body, sends it over the caller's client and turns the answer into a struct, a
 * bool or an outcome. Apart from the read of a symbol's type, requests pass through accepted,
 * which checks the leading status and hands back the whole payload, so a query must step over the
 * status before its own fields. Reasons found here go to client.complain. set_typed_value needs
 * two round trips, as the type has to be known before the text can be encoded.
 */
#include "plcsim/client/router_queries.h"

#include <algorithm>

#include "plcsim/client/typed_value.h"
#include "plcsim/plc/plc_types.h"
#include "wire/kiv_status.h"

namespace plcsim {

namespace {

// The order of the list is the layout of the request, four bytes a field: {group, ms, count} makes
// 12 bytes.
std::vector<std::uint8_t> u32_body(std::initializer_list<std::uint32_t> fields) {
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    for (const std::uint32_t f : fields) {
        w.u32(f);
    }
    return body;
}

// The answer's payload once its status says success.
std::optional<std::vector<std::uint8_t>> accepted(RouterClient &client, wire::Kind kind,
                                                  const std::vector<std::uint8_t> &body,
                                                  const std::string &name = {}) {
    auto answer = client.request(kind, body);
    if (!answer) {
        return std::nullopt;
    }
    wire::Reader r(*answer);
    const std::int32_t status = r.i32();
    // Checked before the status is used: a payload under four bytes holds no whole status.
    if (r.failed()) {
        client.complain("the router's answer is cut short");
        return std::nullopt;
    }
    if (status != KIV_OK) {
        client.complain(refusal(status, name));
        return std::nullopt;
    }
    // The status is still at the front, which is why the queries below call r.i32() once and drop
    // the result.
    return answer;
}

}  // namespace

std::optional<SymbolListing> query_symbols(RouterClient &client) {
    const auto answer = accepted(client, wire::Kind::SYMBOL_LIST, {});
    if (!answer) {
        return std::nullopt;
    }
    wire::Reader r(*answer);
    r.i32();
    SymbolListing listing;
    listing.total = r.u32();
    // What follows the total is a run of entries: a four-byte size, then a name and a type, both
    // ended by a zero byte.
    auto rest = r.rest();
    // Takes one text off the front of rest. With "ab", a zero and more behind it, s is "ab" and
    // rest moves on by 3. If no zero is left, s takes the remainder and the min keeps size + 1
    // from stepping past the end.
    const auto text_at = [&rest]() {
        const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
        std::string s(rest.begin(), zero);
        rest = rest.subspan(std::min(rest.size(), s.size() + 1));
        return s;
    };
    // first(4) needs four bytes to be there; a shorter tail cannot start another entry and ends
    // the loop.
    while (rest.size() >= 4) {
        wire::Reader size(rest.first(4));
        rest = rest.subspan(4);
        SymbolEntry entry;
        entry.size = size.u32();
        entry.name = text_at();
        entry.type = text_at();
        listing.symbols.push_back(std::move(entry));
    }
    return listing;
}

std::optional<RouterCounts> query_counts(RouterClient &client) {
    const auto answer = accepted(client, wire::Kind::ROUTER_STATUS, {});
    if (!answer) {
        return std::nullopt;
    }
    wire::Reader r(*answer);
    r.i32();
    RouterCounts counts;
    counts.ports = r.u32();
    counts.handles = r.u32();
    if (r.failed()) {
        client.complain("the router's answer is cut short");
        return std::nullopt;
    }
    return counts;
}

std::optional<PendingFaults> query_pending_faults(RouterClient &client) {
    const auto answer = accepted(client, wire::Kind::PENDING_FAULTS, {});
    if (!answer) {
        return std::nullopt;
    }
    wire::Reader r(*answer);
    r.i32();
    PendingFaults faults;
    const std::uint32_t failures = std::min(r.u32(), wire::MAX_PENDING_SHOWN);
    // A read that runs short stops the loop. The row being filled is still added, but the check
    // after both loops then discards the whole result.
    for (std::uint32_t i = 0; i < failures && !r.failed(); ++i) {
        PendingFailure f;
        f.group = r.u32();
        f.status = r.i32();
        f.count = r.u32();
        faults.failures.push_back(f);
    }
    const std::uint32_t delays = std::min(r.u32(), wire::MAX_PENDING_SHOWN);
    for (std::uint32_t i = 0; i < delays && !r.failed(); ++i) {
        PendingDelay d;
        d.group = r.u32();
        d.ms = r.u32();
        d.count = r.u32();
        faults.delays.push_back(d);
    }
    if (r.failed()) {
        client.complain("the router's answer is cut short");
        return std::nullopt;
    }
    return faults;
}

bool request_failure(RouterClient &client, std::uint32_t group, std::int32_t status,
                     std::uint32_t count) {
    // The cast keeps the bits of a negative status: -1 travels as 0xFFFFFFFF.
    return accepted(client, wire::Kind::INJECT_FAILURE,
                    u32_body({group, static_cast<std::uint32_t>(status), count}))
        .has_value();
}

bool request_delay(RouterClient &client, std::uint32_t group, std::uint32_t ms,
                   std::uint32_t count) {
    return accepted(client, wire::Kind::INJECT_DELAY, u32_body({group, ms, count})).has_value();
}

SetOutcome set_typed_value(RouterClient &client, const std::string &name, const std::string &text) {
    // The router holds the type; the text is read as a value of it here.
    const auto current = read_typed_value(client, name);
    if (!current) {
        return SetOutcome::FAILED;
    }
    const auto bytes = parse_value(current->type, text);
    if (!bytes) {
        client.complain("cannot set " + name + ": " + bytes.error());
        return SetOutcome::NO_VALUE;
    }
    // The body is the name's length, the name and the value, so a name of 10 bytes with a value of
    // 4 takes 4 + 10 + 4 = 18.
    if (sizeof(std::uint32_t) + name.size() + bytes->size() > wire::MAX_PAYLOAD) {
        client.complain("cannot set " + name + ": the name and the value do not fit one request");
        return SetOutcome::NO_VALUE;
    }
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    // The length goes first because nothing else marks where the name ends; the value needs none,
    // as it fills the rest.
    w.u32(static_cast<std::uint32_t>(name.size()));
    w.bytes({reinterpret_cast<const std::uint8_t *>(name.data()), name.size()});
    w.bytes(*bytes);
    return accepted(client, wire::Kind::SET_VALUE, body, name) ? SetOutcome::DONE
                                                               : SetOutcome::FAILED;
}

}  // namespace plcsim
