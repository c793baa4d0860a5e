// get, set, symbols and delay: one request each through a connection of
// their own.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string_view>

#include "plcsim/client/router_client.h"
#include "plcsim/client/typed_value.h"
#include "plcsim/commands/workbench_commands.h"
#include "plcsim/plc/plc_types.h"
#include "wire/kiv_status.h"

namespace plcsim {

namespace {

// The exit status of set_value when the fault lies in what the user typed, found before a write is
// sent; 1 is left for trouble with the router.
constexpr int VALUE_ERROR = 2;

// Packs the fields in the order given, four bytes each, so the caller's list is the layout of the
// request.
std::vector<std::uint8_t> u32_body(std::initializer_list<std::uint32_t> fields) {
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    for (const std::uint32_t f : fields) {
        w.u32(f);
    }
    return body;
}

}  // namespace

int get_value(const std::string &socketPath, const std::string &name) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    const auto value = read_typed_value(client, name);
    if (!value) {
        return 1;
    }
    // The type that came with the value decides how its bytes are printed, so no second request is
    // needed.
    std::printf("%s\n", format_value(value->type, value->bytes).c_str());
    return 0;
}

int set_value(const std::string &socketPath, const std::string &name, const std::string &text) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    // The router holds the type; the text is read as a value of it here.
    const auto current = read_typed_value(client, name);
    if (!current) {
        return 1;
    }
    // Parsing against the type just read means a text that does not fit never reaches the router
    // as a write.
    const auto bytes = parse_value(current->type, text);
    if (!bytes) {
        fail_line("cannot set " + name + ": " + bytes.error());
        return VALUE_ERROR;
    }
    // Counts the body as it is built below: 4 bytes of length, the name and the value. A name of
    // 20 bytes with a value of 8 makes 32.
    if (sizeof(std::uint32_t) + name.size() + bytes->size() > wire::MAX_PAYLOAD) {
        fail_line("cannot set " + name + ": the name and the value do not fit one request");
        return VALUE_ERROR;
    }
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    // The name's length tells where the name stops; the value is whatever follows it.
    w.u32(static_cast<std::uint32_t>(name.size()));
    w.bytes({reinterpret_cast<const std::uint8_t *>(name.data()), name.size()});
    w.bytes(*bytes);
    const auto answer = client.request(wire::Kind::SET_VALUE, body);
    if (!answer) {
        return 1;
    }
    wire::Reader r(*answer);
    return verdict(r.i32(), name);
}

int list_symbols(const std::string &socketPath) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    const auto answer = client.request(wire::Kind::SYMBOL_LIST, {});
    if (!answer) {
        return 1;
    }
    wire::Reader r(*answer);
    const std::int32_t status = r.i32();
    const std::uint32_t total = r.u32();
    if (r.failed() || verdict(status, "") != 0) {
        return 1;
    }
    struct Row {
        std::uint32_t size;
        std::string name;
        std::string type;
    };
    // Rows are collected before anything is printed, because the column widths depend on the
    // longest entry.
    std::vector<Row> rows;
    // Both widths start at 4, the length of the headings NAME and TYPE. With a longest name of 9
    // the heading is padded by 5 spaces.
    std::size_t nameWidth = 4;
    std::size_t typeWidth = 4;
    auto rest = r.rest();
    // Cuts the next zero-ended text off rest and moves past the zero. If the zero is missing, the
    // text is all that remains, and the min stops rest from moving beyond its end.
    const auto text_at = [&rest]() {
        const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
        std::string s(rest.begin(), zero);
        rest = rest.subspan(std::min(rest.size(), s.size() + 1));
        return s;
    };
    while (rest.size() >= 4) {
        wire::Reader size(rest.first(4));
        rest = rest.subspan(4);
        // Initialisers in braces run from left to right, so the name is taken before the type, as
        // they lie in the answer. Parentheses would not promise that order.
        Row row{size.u32(), text_at(), text_at()};
        nameWidth = std::max(nameWidth, row.name.size());
        typeWidth = std::max(typeWidth, row.type.size());
        rows.push_back(std::move(row));
    }
    // The * in the format takes its width as an int, hence the casts from size_t.
    std::printf("%-*s  %-*s  %s\n", static_cast<int>(nameWidth), "NAME",
                static_cast<int>(typeWidth), "TYPE", "BYTES");
    for (const Row &row : rows) {
        std::printf("%-*s  %-*s  %" PRIu32 "\n", static_cast<int>(nameWidth), row.name.c_str(),
                    static_cast<int>(typeWidth), row.type.c_str(), row.size);
    }
    // With 50 in the table and 40 rows received this reports 10 more. The test also keeps the
    // unsigned subtraction from wrapping.
    if (rows.size() < total) {
        std::printf("(and %zu more that one answer cannot hold)\n", total - rows.size());
    }
    return 0;
}

int inject_delay(const std::string &socketPath, std::uint32_t group, std::uint32_t ms,
                 std::uint32_t count) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    const auto answer = client.request(wire::Kind::INJECT_DELAY, u32_body({group, ms, count}));
    if (!answer) {
        return 1;
    }
    wire::Reader r(*answer);
    return verdict(r.i32(), "");
}

}  // namespace plcsim
