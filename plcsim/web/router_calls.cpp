/*
 * Turns the router's raw answers into typed values, or into the reason there is none. Each call
 * encodes a request, awaits its answer on the shared RouterLink, checks transport first, then the
 * status, then the decoding, and stops at the first of these that fails. Calls build on one
 * another: send_typed reads through typed_value, which may read the whole table for a hint. Every
 * request a call makes shares one deadline, so later ones have only the time the earlier ones
 * left.
 */
#include "plcsim/web/router_calls.h"

#include "plcsim/client/unknown_name_hint.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace plcsim {

namespace net = boost::asio;

namespace {

template <typename T>
Fetched<T> failure(FailureReason reason, std::string line) {
    Fetched<T> fetched;
    fetched.why = {reason, std::move(line)};
    return fetched;
}

// Carries only the reason across to another value type; failed must hold no value, since one would
// be dropped here.
template <typename T, typename U>
Fetched<T> failure_of(const Fetched<U> &failed) {
    Fetched<T> fetched;
    fetched.why = failed.why;
    return fetched;
}

}  // namespace

Fetched<std::vector<std::uint8_t>> accepted_answer(const RouterAnswer &answer,
                                                   const std::string &name) {
    if (!answer.ok()) {
        return failure<std::vector<std::uint8_t>>(answer.reason, answer.complaint);
    }
    Fetched<std::vector<std::uint8_t>> fetched;
    // On a refusal accepted_data fills fetched.why and the value stays unset. Success with no
    // bytes still sets an empty vector, so it tests as true.
    if (const auto data = accepted_data(answer.payload, fetched.why, name)) {
        fetched.value.emplace(data->begin(), data->end());
    }
    return fetched;
}

// link and name are held by reference across the wait. The default name is a temporary, so a call
// without one must be awaited in the expression that makes it.
net::awaitable<Fetched<std::vector<std::uint8_t>>> accepted_call(RouterLink &link, wire::Kind kind,
                                                                 std::vector<std::uint8_t> body,
                                                                 Deadline by,
                                                                 const std::string &name) {
    const RouterAnswer answer = co_await link.ask(kind, std::move(body), by);
    co_return accepted_answer(answer, name);
}

// A failure part way discards the rows already read: callers get the whole listing or a reason.
net::awaitable<Fetched<SymbolListing>> symbol_listing(RouterLink &link, Deadline by) {
    Fetched<SymbolListing> fetched;
    SymbolListing &listing = fetched.value.emplace();
    // An answer at a time, each from where the last ended, until the table
    // is whole; one that brings nothing more ends it too (a table that
    // shrank meanwhile: its router was started anew).
    do {
        std::vector<std::uint8_t> body;
        wire::Writer w(body);
        // The count held is the next index to ask for: with a total of 5 and 2 symbols an answer,
        // the requests start at 0, 2 and 4.
        wire::encode_symbol_list_from(w, static_cast<std::uint32_t>(listing.symbols.size()));
        auto data = co_await accepted_call(link, wire::Kind::SYMBOL_LIST, std::move(body), by);
        if (!data) {
            co_return failure_of<SymbolListing>(data);
        }
        Refusal why{};
        const auto added = add_symbol_answer(listing, std::move(*data.value), why);
        if (!added) {
            co_return failure<SymbolListing>(why.reason, why.line);
        }
        if (*added == 0) {
            break;
        }
    } while (listing.symbols.size() < listing.total);
    co_return fetched;
}

net::awaitable<Fetched<TypedValue>> typed_value(RouterLink &link, const std::string &name,
                                                Deadline by) {
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    wire::encode_value_name(w, name);
    // Asked directly rather than through accepted_call, because the status itself is needed below
    // to tell an unknown name from other refusals.
    const RouterAnswer answer = co_await link.ask(wire::Kind::GET_VALUE, std::move(body), by);
    if (!answer.ok()) {
        co_return failure<TypedValue>(answer.reason, answer.complaint);
    }
    const auto decoded = wire::decode_answer(answer.payload);
    if (!decoded) {
        co_return failure<TypedValue>(FailureReason::BAD_ANSWER, answer_cut_short(name));
    }
    if (decoded->status == KIV_STATUS_UNKNOWN_SYMBOL) {
        // Asked only to say more of the name: what it fails of is not said.
        const auto listing = co_await symbol_listing(link, by);
        // A listing that failed, perhaps for want of time, leaves the hint empty; the refusal is
        // still the router's own.
        const Refusal why = refusal_of(
            decoded->status, name, listing ? unknown_name_hint(name, listing.value->symbols) : "");
        co_return failure<TypedValue>(why.reason, why.line);
    }
    if (decoded->status != KIV_OK) {
        const Refusal why = refusal_of(decoded->status, name);
        co_return failure<TypedValue>(why.reason, why.line);
    }
    Fetched<TypedValue> fetched;
    fetched.value = typed_value_of(decoded->data);
    if (!fetched.value) {
        fetched.why.reason = FailureReason::BAD_ANSWER;
        fetched.why.line = unfit_value(name);
    }
    co_return fetched;
}

net::awaitable<Fetched<std::vector<std::string>>> forced_names(RouterLink &link, Deadline by) {
    const auto data = co_await accepted_call(link, wire::Kind::FORCED_SYMBOLS, {}, by);
    if (!data) {
        co_return failure_of<std::vector<std::string>>(data);
    }
    const auto names = wire::decode_names(*data.value);
    // No names forced is a success with an empty list; only data that does not decode fails.
    if (!names) {
        co_return failure<std::vector<std::string>>(FailureReason::BAD_ANSWER, answer_cut_short());
    }
    Fetched<std::vector<std::string>> fetched;
    fetched.value.emplace(names->begin(), names->end());
    co_return fetched;
}

net::awaitable<Fetched<bool>> send_typed(RouterLink &link, wire::Kind kind, const std::string &name,
                                         const std::string &text, Deadline by) {
    // The router holds the type; the text is read as a value of it here,
    // over the value as it is, which keeps the members it leaves out.
    const auto current = co_await typed_value(link, name, by);
    if (!current) {
        co_return failure_of<bool>(current);
    }
    // Any kind but FORCE is worded as "set".
    const auto body =
        new_value_body(*current.value, name, text, kind == wire::Kind::FORCE ? "force" : "set");
    if (!body) {
        co_return failure<bool>(FailureReason::NOT_A_VALUE, body.error());
    }
    const auto done = co_await accepted_call(link, kind, *body, by, name);
    if (!done) {
        co_return failure_of<bool>(done);
    }
    Fetched<bool> fetched;
    // Never false: a failure leaves the value unset, so callers test the Fetched itself.
    fetched.value = true;
    co_return fetched;
}

}  // namespace plcsim
