// The JSON API under the page, each call a coroutine on the server's one
// thread: the table and its values come from the value watch, every other
// call asks the router on plcsim web's one connection to it (router_link.h)
// as one of plcsim's commands would, until the call's own time. Each
// answers an HTTP status and a JSON body; a failure is {"error": TEXT} in
// the words the commands use.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "plcsim/client/router_client.h"
#include "plcsim/web/router_calls.h"

namespace plcsim {

class RouterLink;
class TableWatch;
class WebRecording;

struct ApiAnswer {
    int status = 200;
    std::string body;  // JSON
};

class WebApi {
public:
    WebApi(RouterLink &link, TableWatch &watch, WebRecording *recording = nullptr)
        : link_(&link), watch_(&watch), recording_(recording) {}

    // GET /api/symbols?first=N&count=M: the table's rows from the Nth (0),
    // M of them (all): {"generation", "version", "total", "first",
    // "symbols": [{"name", "type", "value", "constant", "forced", "moves",
    // "parent"}...]}; a structure's members and an array of structures'
    // elements follow it, each naming it as parent
    boost::asio::awaitable<ApiAnswer> symbols(std::uint32_t first, std::uint32_t count,
                                              Deadline by) const;
    // GET /api/values?generation=G&version=V: what changed since version V
    // of generation G: {"generation", "version", "changed": [[INDEX, VALUE]...]},
    // or {"generation", "version", "reload": true} for another table.
    boost::asio::awaitable<ApiAnswer> values(std::uint64_t generation, std::uint64_t version,
                                             Deadline by) const;
    // GET /api/symbols/NAME: the symbol (or the element, or the member) as
    // it is now, {"name", "type", "value", "forced"}, as a PUT answers it.
    boost::asio::awaitable<ApiAnswer> get_symbol(const std::string &name, Deadline by) const;
    // PUT /api/symbols/NAME with {"value": TEXT}: the symbol as it is now,
    // answered once the watch has the write (it came on the same
    // connection, before the write's answer).
    boost::asio::awaitable<ApiAnswer> set_symbol(const std::string &name, const std::string &body,
                                                 Deadline by) const;
    // PUT /api/forces/NAME with {"value": TEXT}: forces it; the symbol as
    // it is now.
    boost::asio::awaitable<ApiAnswer> force(const std::string &name, const std::string &body,
                                            Deadline by) const;
    // DELETE /api/forces/NAME: lets it go. DELETE /api/forces: lets every
    // forced symbol go, {"released": N}.
    boost::asio::awaitable<ApiAnswer> unforce(const std::string &name, Deadline by) const;
    boost::asio::awaitable<ApiAnswer> unforce_all(Deadline by) const;
    // GET /api/status: {"ports", "handles", "failures": [...], "delays": [...],
    // "faults": [{"kind", "group", "count", "chance", "out_of"}...],
    // "forced": [{"name", "type", "value"}...], "socket"}: the counts,
    // pending faults and what is forced in one round trip, the forced
    // values in another when there are any.
    boost::asio::awaitable<ApiAnswer> status(Deadline by) const;
    // POST /api/fail with {"group", "status", "count"}
    boost::asio::awaitable<ApiAnswer> fail(const std::string &body, Deadline by) const;
    // POST /api/delay with {"group", "ms", "count"}, count a number or "all"
    boost::asio::awaitable<ApiAnswer> delay(const std::string &body, Deadline by) const;
    // POST /api/fault with {"kind": "cut"|"drop"|"garble", "group", "count",
    // "chance": "N in M" (none: every request)}, count a number or "all"
    boost::asio::awaitable<ApiAnswer> fault(const std::string &body, Deadline by) const;
    // POST /api/record with {"expect": PID or PORT (none: no client)} starts
    // recording the session: {"recording": true}. DELETE /api/record stops
    // it: {"scenario": TEXT}, the file to offer.
    boost::asio::awaitable<ApiAnswer> start_recording(const std::string &body, Deadline by) const;
    boost::asio::awaitable<ApiAnswer> stop_recording(Deadline by) const;

    // A call that failed for that reason, in those words.
    static ApiAnswer failure(FailureReason reason, const std::string &complaint);

private:
    boost::asio::awaitable<ApiAnswer> put_value(const std::string &name, const std::string &body,
                                                wire::Kind kind, Deadline by) const;
    boost::asio::awaitable<ApiAnswer> symbol_now(const std::string &name, Deadline by) const;

    RouterLink *link_;
    TableWatch *watch_;
    WebRecording *recording_;  // null: no recording is offered
};

// {"error": text} with status.
ApiAnswer api_error(int status, const std::string &text);

}  // namespace plcsim
