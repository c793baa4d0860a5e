// plcsim watch: a line each time a watched value changes, polled through
// one connection at an interval.
#include <time.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "plcsim/client/typed_value.h"
#include "plcsim/commands/router_commands.h"

namespace plcsim {

namespace {

std::string now_text() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm parts{};
    localtime_r(&seconds, &parts);
    std::array<char, 32> buf{};
    const std::size_t n = strftime(buf.data(), buf.size(), "%H:%M:%S", &parts);
    std::snprintf(buf.data() + n, buf.size() - n, ".%03d", static_cast<int>(ms % 1000));
    return buf.data();
}

void show(const std::string &name, const TypedValue &value) {
    std::printf("%s %s = %s\n", now_text().c_str(), name.c_str(),
                format_value(value.type, value.bytes).c_str());
    std::fflush(stdout);  // a line as it happens, also into a pipe
}

}  // namespace

int watch_values(const std::string &socketPath, const std::vector<std::string> &names,
                 std::chrono::milliseconds interval) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    // Every name is read before any value is shown: a name that is wrong
    // ends the watch before it has printed anything.
    std::vector<TypedValue> last;
    for (const std::string &name : names) {
        auto value = read_typed_value(client, name);
        if (!value) {
            return 1;
        }
        last.push_back(std::move(*value));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        show(names[i], last[i]);
    }
    for (;;) {
        std::this_thread::sleep_for(interval);
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto value = read_typed_value(client, names[i]);
            if (!value) {
                return 1;
            }
            if (value->bytes != last[i].bytes) {
                show(names[i], *value);
                last[i] = std::move(*value);
            }
        }
    }
}

}  // namespace plcsim
