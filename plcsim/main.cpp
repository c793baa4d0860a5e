// plcsim: the simulated router of the local node with its PLC runtime at
// port 801, and the commands that steer it while it runs.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plcsim/commands.h"
#include "plcsim/serve.h"
#include "wire/socket_path.h"

namespace {

constexpr int USAGE_ERROR = 2;

constexpr const char *USAGE =
    "usage: plcsim serve [--socket PATH] [--cycle-ms N]\n"
    "       plcsim get NAME\n"
    "       plcsim set NAME VALUE\n"
    "       plcsim status\n"
    "       plcsim fail GROUP STATUS [COUNT]\n"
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
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--socket" || arg == "--cycle-ms") && i + 1 < argc) {
            (arg == "--socket" ? socketPath : cycleText) = argv[++i];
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
        return plcsim::serve(socketPath, std::chrono::milliseconds(*cycle));
    }
    if (command == "get" && operands == 1) {
        return plcsim::get_value(socketPath, words[1]);
    }
    if (command == "set" && operands == 2) {
        const auto value = number<std::uint32_t>(words[2]);
        if (!value) {
            return bad_number("4-byte unsigned value", words[2]);
        }
        return plcsim::set_value(socketPath, words[1], *value);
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
