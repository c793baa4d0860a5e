// plcsim: the simulated router of the local node with its PLC runtime at
// port 801, and the commands that steer it while it runs.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "plcsim/commands/commands.h"
#include "plcsim/commands/workbench_commands.h"
#include "plcsim/plc/plc_runtime.h"
#include "plcsim/plc/symbol_table.h"
#include "plcsim/plc/text.h"
#include "plcsim/serve/serve.h"
#include "wire/frame.h"
#include "wire/socket_path.h"

namespace {

// The exit status of a command line that makes no sense, apart from the 1 that run() gives when
// the symbols cannot be had.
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
    "       plcsim --help\n"
    "       plcsim --version\n"
    "Every command takes --socket PATH; the default is KIV_ROUTER_SOCKET, else\n"
    "$XDG_RUNTIME_DIR/kivrouter/router.sock, else /tmp/kivrouter-UID/router.sock.\n";

// A usage mistake: what is wrong in one line, and where to look.
int usage_error(const std::string &what) {
    std::fprintf(stderr, "plcsim: %s (see plcsim --help)\n", plcsim::text::visible(what).c_str());
    return USAGE_ERROR;
}

// The longest cycle: a day. Longer ones are surely a mistake, and every
// cycle stays far within what a poll() time-out can hold.
constexpr std::uint32_t MAX_CYCLE_MS = 24U * 3600U * 1000U;
// The same bound for a delay and a watch's interval.
constexpr std::uint32_t MAX_DELAY_MS = MAX_CYCLE_MS;

// A whole number in decimal, or in hex digits after 0x (no sign there);
// nothing else may follow. A signed one may have its sign, + or -.
template <typename T>
std::optional<T> number(std::string_view text) {
    int base = 10;
    // The prefix counts only with something after it. A bare 0x stays decimal, where from_chars
    // stops at the x and the end test below refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
        // from_chars would take a minus sign for a signed T, so 0x-1 would read as -1.
        if (text.front() == '-') {
            return std::nullopt;
        }
    } else if (std::is_signed_v<T> && text.size() > 1 && text[0] == '+' && text[1] != '-') {
        // The test for a second sign keeps +-5 from turning into -5. An unsigned T keeps its plus,
        // which from_chars then refuses.
        text.remove_prefix(1);  // from_chars takes a minus sign only
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end test refuses text left over, as in 10ms; error covers both missing digits and
    // overflow. Hex digits are a magnitude, not a bit pattern: as a std::int32_t, 0x7FFFFFFF is
    // taken and 0xFFFFFFFF is out of range.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

int bad_number(const std::string &what, const std::string &text) {
    // Hands on the exit status, so that a caller can report and return in one statement.
    return usage_error(text + " is not a valid " + what);
}

// What parse() gathers for run(). Numbers stay text here and are read only by the command that
// uses them, so get takes no notice of a malformed --cycle-ms.
struct Arguments {
    std::vector<std::string> words;
    // Unset means that main() asks wire::router_socket_path() for the default.
    std::optional<std::string> socketPath;
    std::string cycleText = "0";
    std::optional<std::string> symbolFile;
    std::string intervalText = "100";
    bool json = false;
    bool help = false;
    bool version = false;
    bool verbose = false;
};

// Whether the word at this place is set's VALUE, which is taken as it is
// even when it looks like an option: set NAME -h sets "-h".
bool is_set_value(const Arguments &args) {
    // With two words gathered, set and NAME, the next one is VALUE. Once that is stored there are
    // three words and options are recognized again, so set NAME -h --socket PATH still finds its
    // socket.
    return args.words.size() == 2 && args.words[0] == "set";
}

// The options and the words between them; a usage error's exit status
// when they make no sense. After --, every word is a word.
std::optional<int> parse(int argc, char **argv, Arguments &args) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Only the first -- ends the options. It is tested before set's VALUE is, so storing two
        // dashes takes set NAME -- --, where the second pair is a plain word.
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
                   arg == "--interval-ms") {
            // The word after the option is its value whatever it looks like: --socket --json makes
            // --json the path. Only the end of the line leaves an option without one.
            if (i + 1 >= argc) {
                return usage_error(arg + " needs a value");
            }
            if (arg == "--socket") {
                // Stepping i here keeps the loop from meeting the value again as a word. An option
                // given twice keeps its last value.
                args.socketPath = argv[++i];
            } else if (arg == "--symbols") {
                args.symbolFile = argv[++i];
            } else if (arg == "--interval-ms") {
                args.intervalText = argv[++i];
            } else {
                args.cycleText = argv[++i];
            }
        } else if (arg.starts_with("--")) {
            // A single dash does not make an option, -h aside, so fail's STATUS can be -1 without
            // a -- before it.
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
    // Counted in bytes, not characters, and a name of exactly MAX_DATA bytes still fits.
    if (name.size() <= wire::MAX_DATA) {
        return true;
    }
    // The message is printed here, so a caller that gets false only has to return USAGE_ERROR.
    usage_error("name too long: " + std::to_string(name.size()) + " bytes, at most " +
                std::to_string(wire::MAX_DATA));
    return false;
}

int run(const Arguments &args, const std::string &socketPath) {
    // There must be at least one word, which main() checks before it calls. Each branch below
    // matches the command together with its number of operands; a known command with the wrong
    // number falls through to the end.
    const std::string &command = args.words[0];
    const std::size_t operands = args.words.size() - 1;
    const auto &words = args.words;
    if (args.verbose && command != "serve") {
        return usage_error("--verbose is an option of serve only");
    }
    if (command == "serve" && operands == 0) {
        const auto cycle = number<std::uint32_t>(args.cycleText);
        // 0 is a valid cycle and the default, unlike watch's interval, which starts at 1.
        if (!cycle || *cycle > MAX_CYCLE_MS) {
            return usage_error("--cycle-ms " + args.cycleText +
                               " is not a whole number from 0 to " + std::to_string(MAX_CYCLE_MS));
        }
        auto symbols = args.symbolFile ? plcsim::SymbolTable::load(*args.symbolFile)
                                       : plcsim::SymbolTable::builtin();
        // A table that cannot be loaded is no usage mistake, so it ends with 1 and without the
        // hint at --help. Nothing is served by then.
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
        const auto group = number<std::uint32_t>(words[1]);
        const auto ms = number<std::uint32_t>(words[2]);
        const bool every = operands == 3 && words[3] == "all";
        // Without COUNT the delay holds for one request. The word all becomes EVERY_REQUEST
        // without passing through number(), which would refuse it.
        const auto count = operands == 2 ? 1U
                           : every       ? plcsim::EVERY_REQUEST
                                         : number<std::uint32_t>(words[3]);
        if (!group) {
            return bad_number("group", words[1]);
        }
        if (!ms || *ms > MAX_DELAY_MS) {
            return bad_number("delay (0 to " + std::to_string(MAX_DELAY_MS) + " ms)", words[2]);
        }
        // 4294967295 is the value of EVERY_REQUEST, so typed as a number it is refused: an endless
        // delay has to be asked for as all.
        if (!count || (!every && *count == plcsim::EVERY_REQUEST)) {
            return bad_number("count (a number or all)", words[3]);
        }
        return plcsim::inject_delay(socketPath, *group, *ms, *count);
    }
    if (command == "watch" && operands >= 1) {
        const auto interval = number<std::uint32_t>(args.intervalText);
        if (!interval || *interval == 0 || *interval > MAX_DELAY_MS) {
            return bad_number("interval (1 to " + std::to_string(MAX_DELAY_MS) + " ms)",
                              args.intervalText);
        }
        // Every name is checked before the watch starts, so one that is too long stops the command
        // before anything is watched.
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
    if (command == "status" && operands == 0) {
        return plcsim::print_status(socketPath);
    }
    if (command == "fail" && (operands == 2 || operands == 3)) {
        const auto group = number<std::uint32_t>(words[1]);
        const auto status = number<std::int32_t>(words[2]);
        // A COUNT of 0 passes, and PlcRuntime::inject_failure() takes 0 as the end of a failure.
        const auto count = operands == 3 ? number<std::uint32_t>(words[3]) : 1U;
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
    // Tells a wrong number of operands from a word that is no command. A command added above
    // belongs in this list too, or its misuse is reported as an unknown command.
    for (const char *known :
         {"serve", "get", "set", "symbols", "status", "fail", "delay", "watch", "trace"}) {
        if (command == known) {
            return usage_error("wrong number of arguments for " + command);
        }
    }
    return usage_error("unknown command " + command);
}

}  // namespace

int main(int argc, char **argv) {
    Arguments args;
    // A value here is an exit status whose message is already printed; an empty optional means the
    // arguments are complete.
    if (const auto error = parse(argc, argv, args)) {
        return *error;
    }
    // Help comes before the version and before the test for a command, so it needs no command and
    // overrides one. A mistake found by parse() still comes first.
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
