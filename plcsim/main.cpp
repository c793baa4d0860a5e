// plcsim: the simulated router of the local node with its PLC runtime at
// port 801, and the commands that steer it while it runs.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "plcsim/client/number_text.h"
#include "plcsim/commands/commands.h"
#include "plcsim/commands/workbench_commands.h"
#include "plcsim/plc/plc_runtime.h"
#include "plcsim/plc/symbol_table.h"
#include "plcsim/plc/text.h"
#include "plcsim/serve/serve.h"
#include "plcsim/web/listen_address.h"
#include "plcsim/web/workbench_server.h"
#include "wire/frame.h"
#include "wire/socket_path.h"

namespace {

constexpr int USAGE_ERROR = 2;

constexpr const char *USAGE =
    "usage: plcsim serve [--socket PATH] [--cycle-ms N] [--symbols FILE] [--verbose]\n"
    "       plcsim get NAME\n"
    "       plcsim set NAME VALUE\n"
    "       plcsim symbols\n"
    "       plcsim status\n"
    "       plcsim fail GROUP STATUS [COUNT]\n"
    "       plcsim delay GROUP MS [COUNT|all]\n"
    "       plcsim watch NAME... [--interval-ms N]\n"
    "       plcsim trace [--json]\n"
    "       plcsim web [--listen HOST:PORT]\n"
    "       plcsim --help\n"
    "       plcsim --version\n"
    "Every command takes --socket PATH; the default is KIV_ROUTER_SOCKET, else\n"
    "$XDG_RUNTIME_DIR/kivrouter/router.sock, else /tmp/kivrouter-UID/router.sock.\n";

// A usage mistake: what is wrong in one line, and where to look.
int usage_error(const std::string &what) {
    std::fprintf(stderr, "plcsim: %s (see plcsim --help)\n", plcsim::text::visible(what).c_str());
    return USAGE_ERROR;
}

// The longest cycle, delay and watch interval: a day.
constexpr std::uint32_t MAX_CYCLE_MS = plcsim::MAX_DELAY_MS;
using plcsim::MAX_DELAY_MS;

int bad_number(const std::string &what, const std::string &text) {
    return usage_error(text + " is not a valid " + what);
}

struct Arguments {
    std::vector<std::string> words;
    std::optional<std::string> socketPath;
    std::string cycleText = "0";
    std::optional<std::string> symbolFile;
    std::string intervalText = "100";
    std::string listenText = "127.0.0.1:0";
    bool json = false;
    bool help = false;
    bool version = false;
    bool verbose = false;
};

// Whether the word at this place is set's VALUE, which is taken as it is
// even when it looks like an option: set NAME -h sets "-h".
bool is_set_value(const Arguments &args) {
    return args.words.size() == 2 && args.words[0] == "set";
}

// The options and the words between them; a usage error's exit status
// when they make no sense. After --, every word is a word.
std::optional<int> parse(int argc, char **argv, Arguments &args) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (!options || is_set_value(args)) {
            args.words.emplace_back(arg);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            args.help = true;
        } else if (arg == "--json") {
            args.json = true;
        } else if (arg == "--version") {
            args.version = true;
        } else if (arg == "--verbose") {
            args.verbose = true;
        } else if (arg == "--socket" || arg == "--cycle-ms" || arg == "--symbols" ||
                   arg == "--interval-ms" || arg == "--listen") {
            if (i + 1 >= argc) {
                return usage_error(arg + " needs a value");
            }
            if (arg == "--socket") {
                args.socketPath = argv[++i];
            } else if (arg == "--symbols") {
                args.symbolFile = argv[++i];
            } else if (arg == "--interval-ms") {
                args.intervalText = argv[++i];
            } else if (arg == "--listen") {
                args.listenText = argv[++i];
            } else {
                args.cycleText = argv[++i];
            }
        } else if (arg.starts_with("--")) {
            return usage_error("unknown option " + arg);
        } else {
            args.words.emplace_back(arg);
        }
    }
    if (args.socketPath && args.socketPath->empty()) {
        return usage_error("--socket needs a path, not an empty word");
    }
    return std::nullopt;
}

// A name the router could not be sent whole is refused before it is sent.
bool name_fits(const std::string &name) {
    if (name.size() <= wire::MAX_DATA) {
        return true;
    }
    usage_error("name too long: " + std::to_string(name.size()) + " bytes, at most " +
                std::to_string(wire::MAX_DATA));
    return false;
}

int run(const Arguments &args, const std::string &socketPath) {
    const std::string &command = args.words[0];
    const std::size_t operands = args.words.size() - 1;
    const auto &words = args.words;
    if (args.verbose && command != "serve") {
        return usage_error("--verbose is an option of serve only");
    }
    if (command == "serve" && operands == 0) {
        const auto cycle = plcsim::number_text<std::uint32_t>(args.cycleText);
        if (!cycle || *cycle > MAX_CYCLE_MS) {
            return usage_error("--cycle-ms " + args.cycleText +
                               " is not a whole number from 0 to " + std::to_string(MAX_CYCLE_MS));
        }
        auto symbols = args.symbolFile ? plcsim::SymbolTable::load(*args.symbolFile)
                                       : plcsim::SymbolTable::builtin();
        if (!symbols) {
            std::fprintf(stderr, "plcsim: %s\n", symbols.error().c_str());
            return 1;
        }
        return plcsim::serve(
            socketPath, std::chrono::milliseconds(*cycle), std::move(*symbols),
            args.verbose ? plcsim::ClientLog::EVERY_CLIENT : plcsim::ClientLog::LIBRARY_CLIENTS);
    }
    if (command == "get" && operands == 1) {
        return name_fits(words[1]) ? plcsim::get_value(socketPath, words[1]) : USAGE_ERROR;
    }
    if (command == "set" && operands == 2) {
        // The text is read by the symbol's type, which the router knows.
        return name_fits(words[1]) ? plcsim::set_value(socketPath, words[1], words[2])
                                   : USAGE_ERROR;
    }
    if (command == "symbols" && operands == 0) {
        return plcsim::list_symbols(socketPath);
    }
    if (command == "delay" && (operands == 2 || operands == 3)) {
        const auto group = plcsim::number_text<std::uint32_t>(words[1]);
        const auto ms = plcsim::number_text<std::uint32_t>(words[2]);
        const bool every = operands == 3 && words[3] == "all";
        const auto count = operands == 2 ? 1U
                           : every       ? plcsim::EVERY_REQUEST
                                         : plcsim::number_text<std::uint32_t>(words[3]);
        if (!group) {
            return bad_number("group", words[1]);
        }
        if (!ms || *ms > MAX_DELAY_MS) {
            return bad_number("delay (0 to " + std::to_string(MAX_DELAY_MS) + " ms)", words[2]);
        }
        if (!count || (!every && *count == plcsim::EVERY_REQUEST)) {
            return bad_number("count (a number or all)", words[3]);
        }
        return plcsim::inject_delay(socketPath, *group, *ms, *count);
    }
    if (command == "watch" && operands >= 1) {
        const auto interval = plcsim::number_text<std::uint32_t>(args.intervalText);
        if (!interval || *interval == 0 || *interval > MAX_DELAY_MS) {
            return bad_number("interval (1 to " + std::to_string(MAX_DELAY_MS) + " ms)",
                              args.intervalText);
        }
        for (auto name = words.begin() + 1; name != words.end(); ++name) {
            if (!name_fits(*name)) {
                return USAGE_ERROR;
            }
        }
        return plcsim::watch_values(socketPath, {words.begin() + 1, words.end()},
                                    std::chrono::milliseconds(*interval));
    }
    if (command == "trace" && operands == 0) {
        return plcsim::print_trace(socketPath,
                                   args.json ? wire::TraceFormat::JSON : wire::TraceFormat::TEXT);
    }
    if (command == "web" && operands == 0) {
        const auto address = plcsim::parse_listen_address(args.listenText);
        if (!address) {
            return usage_error(address.error());
        }
        return plcsim::serve_workbench(socketPath, *address);
    }
    if (command == "status" && operands == 0) {
        return plcsim::print_status(socketPath);
    }
    if (command == "fail" && (operands == 2 || operands == 3)) {
        const auto group = plcsim::number_text<std::uint32_t>(words[1]);
        const auto status = plcsim::number_text<std::int32_t>(words[2]);
        const auto count = operands == 3 ? plcsim::number_text<std::uint32_t>(words[3]) : 1U;
        if (!group) {
            return bad_number("group", words[1]);
        }
        if (!status) {
            return bad_number("status (decimal or 0x hex, 32-bit signed)", words[2]);
        }
        if (!count) {
            return bad_number("count", words[3]);
        }
        return plcsim::inject_failure(socketPath, *group, *status, *count);
    }
    for (const char *known :
         {"serve", "get", "set", "symbols", "status", "fail", "delay", "watch", "trace", "web"}) {
        if (command == known) {
            return usage_error("wrong number of arguments for " + command);
        }
    }
    return usage_error("unknown command " + command);
}

}  // namespace

int main(int argc, char **argv) {
    Arguments args;
    if (const auto error = parse(argc, argv, args)) {
        return *error;
    }
    if (args.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (args.version) {
        std::puts("plcsim " PROJECT_VERSION);
        return 0;
    }
    if (args.words.empty()) {
        return usage_error("no command given");
    }
    return run(args, args.socketPath ? *args.socketPath : wire::router_socket_path());
}
