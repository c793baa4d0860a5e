// The JSON API under the page: the table and its values come from the
// value watch, which reads them through one connection of its own for
// every page; each other call reaches the router through a connection of
// its own, as one of plcsim's commands would. Each answers an HTTP status
// and a JSON body; a failure is {"error": TEXT} in the words the commands
// use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"

namespace plcsim {

class ValueWatch;

struct ApiAnswer {
    int status = 200;
    std::string body;  // JSON
};

class WorkbenchApi {
public:
    WorkbenchApi(std::string socketPath, ValueWatch &watch)
        : socketPath_(std::move(socketPath)), watch_(&watch) {}

    // GET /api/symbols?first=N&count=M: the table's rows from the Nth (0),
    // M of them (all): {"generation", "version", "total", "first",
    // "symbols": [{"name", "type", "value", "constant", "forced", "moves",
    // "parent"}...]}; a structure's members and an array of structures'
    // elements follow it, each naming it as parent
    ApiAnswer symbols(std::uint32_t first, std::uint32_t count) const;
    // The same, when it can be answered at once from what the watch keeps.
    std::optional<ApiAnswer> symbols_at_once(std::uint32_t first, std::uint32_t count) const;
    // GET /api/values?generation=G&version=V: what changed since version V
    // of generation G: {"generation", "version", "changed": [[INDEX, VALUE]...]},
    // or {"generation", "version", "reload": true} for another table.
    ApiAnswer values(std::uint64_t generation, std::uint64_t version) const;
    // The same, when it can be answered at once from what the watch keeps.
    std::optional<ApiAnswer> values_at_once(std::uint64_t generation, std::uint64_t version) const;
    // GET /api/symbols/NAME: the symbol (or the element, or the member) as
    // it is now, {"name", "type", "value", "forced"}, as a PUT answers it.
    ApiAnswer get_symbol(const std::string &name) const;
    // PUT /api/symbols/NAME with {"value": TEXT}: the symbol as it is now.
    ApiAnswer set_symbol(const std::string &name, const std::string &body) const;
    // PUT /api/forces/NAME with {"value": TEXT}: forces it; the symbol as
    // it is now.
    ApiAnswer force(const std::string &name, const std::string &body) const;
    // DELETE /api/forces/NAME: lets it go. DELETE /api/forces: lets every
    // forced symbol go, {"released": N}.
    ApiAnswer unforce(const std::string &name) const;
    ApiAnswer unforce_all() const;
    // GET /api/status: {"ports", "handles", "failures": [...], "delays": [...],
    // "forced": [{"name", "type", "value"}...], "socket"}, of what the router
    // answered (plcsim/web/router_asks.h asks it).
    struct RouterState {
        RouterCounts counts;
        PendingFaults faults;
        std::vector<std::pair<std::string, TypedValue>> forced;
    };
    ApiAnswer status_answer(const RouterState &state) const;
    // A call that failed for that reason, in those words.
    static ApiAnswer failure(FailureReason reason, const std::string &complaint);
    // POST /api/fail with {"group", "status", "count"}
    ApiAnswer fail(const std::string &body) const;
    // POST /api/delay with {"group", "ms", "count"}, count a number or "all"
    ApiAnswer delay(const std::string &body) const;

    const std::string &socket_path() const { return socketPath_; }

private:
    ApiAnswer put_value(const std::string &name, const std::string &body,
                        SetOutcome (*send)(RouterClient &, const std::string &,
                                           const std::string &)) const;

    std::string socketPath_;
    ValueWatch *watch_;
};

// {"error": text} with status.
ApiAnswer api_error(int status, const std::string &text);

}  // namespace plcsim
