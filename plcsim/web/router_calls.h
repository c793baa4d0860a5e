// The requests plcsim web makes of the router, on its kept connection
// (router_link.h), with their answers read into values as plcsim's
// commands read them (plcsim/client/router_queries.h): each waits until
// the call's time and fails, saying why in the commands' words, as a
// command would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "plcsim/client/router_client.h"
#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"
#include "plcsim/web/router_link.h"

namespace plcsim {

// A value the router answered, or why there is none.
template <typename T>
struct Fetched {
    std::optional<T> value;
    Refusal why{FailureReason::NONE, {}};

    explicit operator bool() const { return value.has_value(); }
};

using Deadline = RouterLink::Clock::time_point;

// The data of the answer to a request of this kind and body, once its
// status says success (a refusal names the symbol name, if any).
boost::asio::awaitable<Fetched<std::vector<std::uint8_t>>> accepted_call(
    RouterLink &link, wire::Kind kind, std::vector<std::uint8_t> body, Deadline by,
    const std::string &name = {});

// The data of answer once its status says success, or why not.
Fetched<std::vector<std::uint8_t>> accepted_answer(const RouterAnswer &answer,
                                                   const std::string &name = {});

// The whole table, an answer's worth at a time.
boost::asio::awaitable<Fetched<SymbolListing>> symbol_listing(RouterLink &link, Deadline by);
// The symbol's value with its type; of a name unknown to the router, what
// the table says of it besides.
boost::asio::awaitable<Fetched<TypedValue>> typed_value(RouterLink &link, const std::string &name,
                                                        Deadline by);
// The names forced, in the order they were.
boost::asio::awaitable<Fetched<std::vector<std::string>>> forced_names(RouterLink &link,
                                                                       Deadline by);
// Writes (SET_VALUE) or forces (FORCE) the symbol at the value text gives,
// read as plcsim set reads it; a text that is no value is NOT_A_VALUE, and
// nothing is sent.
boost::asio::awaitable<Fetched<bool>> send_typed(RouterLink &link, wire::Kind kind,
                                                 const std::string &name, const std::string &text,
                                                 Deadline by);

}  // namespace plcsim
