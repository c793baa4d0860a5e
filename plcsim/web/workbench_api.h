// The JSON API under the page: each call reaches the router through a
// connection of its own, as one of plcsim's commands would, and answers an
// HTTP status and a JSON body; a failure is {"error": TEXT} in the words
// the commands use.
#pragma once

#include <string>

namespace plcsim {

struct ApiAnswer {
    int status = 200;
    std::string body;  // JSON
};

class WorkbenchApi {
public:
    explicit WorkbenchApi(std::string socketPath) : socketPath_(std::move(socketPath)) {}

    // GET /api/symbols: {"symbols": [{"name", "type", "value", "constant",
    // "forced", "moves", "parent"}...], "total"}; a structure's members and
    // an array of structures' elements follow it, each naming it as parent.
    ApiAnswer symbols() const;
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
    // "forced": [{"name", "type", "value"}...]}
    ApiAnswer status() const;
    // POST /api/fail with {"group", "status", "count"}
    ApiAnswer fail(const std::string &body) const;
    // POST /api/delay with {"group", "ms", "count"}, count a number or "all"
    ApiAnswer delay(const std::string &body) const;

    const std::string &socket_path() const { return socketPath_; }

private:
    std::string socketPath_;
};

// {"error": text} with status.
ApiAnswer api_error(int status, const std::string &text);

}  // namespace plcsim
