// plcsim: the simulated router of the local node with its PLC runtime at
// port 801, and the commands that steer it while it runs.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plcsim/commands.h"
#include "plcsim/plc_runtime.h"
#include "plcsim/serve.h"
#include "plcsim/symbol_table.h"
#include "plcsim/workbench_commands.h"
#include "wire/socket_path.h"

namespace {

constexpr int USAGE_ERROR = 2;

constexpr const char *USAGE =
    "usage: plcsim serve [--socket PATH] [--cycle-ms N] [--symbols FILE]\n"
    "       plcsim get NAME\n"
    "       plcsim set NAME VALUE\n"
    "       plcsim symbols\n"
    "       plcsim status\n"
    "       plcsim fail GROUP STATUS [COUNT]\n"
    "       plcsim delay GROUP MS [COUNT|all]\n"
    "       plcsim watch NAME... [--interval-ms N]\n"
    "       plcsim trace [--json]\n"
    "Every command takes --socket PATH; the default is KIV_ROUTER_SOCKET, else\n"
    "$XDG_RUNTIME_DIR/kivrouter/router.sock, else /tmp/kivrouter-UID/router.sock.\n";

int usage() {
    std::fputs(USAGE, stderr);
    return USAGE_ERROR;
}

// A whole number in decimal, or in hex after 0x; nothing else may follow.
template <typename T>
std::optional<T> number(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

int bad_number(const std::string &what, const std::string &text) {
    std::fprintf(stderr, "plcsim: %s is not a valid %s\n", text.c_str(), what.c_str());
    return USAGE_ERROR;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> words;
    std::string socketPath;
    std::string cycleText = "0";
    std::string symbolFile;
    std::string intervalText = "100";
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--socket" || arg == "--cycle-ms") && i + 1 < argc) {
            (arg == "--socket" ? socketPath : cycleText) = argv[++i];
        } else if ((arg == "--symbols" || arg == "--interval-ms") && i + 1 < argc) {
            (arg == "--symbols" ? symbolFile : intervalText) = argv[++i];
        } else if (arg == "--json") {
            json = true;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty()) {
        return usage();
    }
    if (socketPath.empty()) {
        socketPath = wire::router_socket_path();
    }
    const std::string &command = words[0];
    const std::size_t operands = words.size() - 1;
    if (command == "serve" && operands == 0) {
        const auto cycle = number<std::uint32_t>(cycleText);
        if (!cycle) {
            return bad_number("cycle in ms", cycleText);
        }
        auto symbols = symbolFile.empty() ? plcsim::SymbolTable::builtin()
                                          : plcsim::SymbolTable::load(symbolFile);
        if (!symbols) {
            std::fprintf(stderr, "plcsim: %s\n", symbols.error().c_str());
            return 1;
        }
        return plcsim::serve(socketPath, std::chrono::milliseconds(*cycle), std::move(*symbols));
    }
    if (command == "get" && operands == 1) {
        return plcsim::get_value(socketPath, words[1]);
    }
    if (command == "set" && operands == 2) {
        return plcsim::set_value(socketPath, words[1], words[2]);
    }
    if (command == "symbols" && operands == 0) {
        return plcsim::list_symbols(socketPath);
    }
    if (command == "delay" && (operands == 2 || operands == 3)) {
        const auto group = number<std::uint32_t>(words[1]);
        const auto ms = number<std::uint32_t>(words[2]);
        const bool every = operands == 3 && words[3] == "all";
        const auto count = operands == 2 ? 1U
                           : every       ? plcsim::EVERY_REQUEST
                                         : number<std::uint32_t>(words[3]);
        if (!group) {
            return bad_number("group", words[1]);
        }
        if (!ms) {
            return bad_number("delay in ms", words[2]);
        }
        if (!count || (!every && *count == plcsim::EVERY_REQUEST)) {
            return bad_number("count (a number or all)", words[3]);
        }
        return plcsim::inject_delay(socketPath, *group, *ms, *count);
    }
    if (command == "watch" && operands >= 1) {
        const auto interval = number<std::uint32_t>(intervalText);
        if (!interval || *interval == 0) {
            return bad_number("interval in ms", intervalText);
        }
        return plcsim::watch_values(socketPath, {words.begin() + 1, words.end()},
                                    std::chrono::milliseconds(*interval));
    }
    if (command == "trace" && operands == 0) {
        return plcsim::print_trace(socketPath,
                                   json ? plcsim::TraceFormat::JSON : plcsim::TraceFormat::TEXT);
    }
    if (command == "status" && operands == 0) {
        return plcsim::print_status(socketPath);
    }
    if (command == "fail" && (operands == 2 || operands == 3)) {
        const auto group = number<std::uint32_t>(words[1]);
        const auto status = number<std::int32_t>(words[2]);
        const auto count = operands == 3 ? number<std::uint32_t>(words[3]) : 1U;
        if (!group) {
            return bad_number("group", words[1]);
        }
        if (!status) {
            return bad_number("status", words[2]);
        }
        if (!count) {
            return bad_number("count", words[3]);
        }
        return plcsim::inject_failure(socketPath, *group, *status, *count);
    }
    return usage();
}
