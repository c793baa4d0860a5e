// get, set, force, unforce, symbols and delay: one request each through a
// connection of their own.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "plcsim/client/router_client.h"
#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"
#include "plcsim/commands/router_commands.h"
#include "plcsim/plc/plc_types.h"
#include "wire/messages.h"

namespace plcsim {

namespace {

// The exit status of set_value when the fault lies in what the user typed, found before a write is
// sent; 1 is left for trouble with the router.
constexpr int VALUE_ERROR = 2;

int exit_status_of(SetOutcome outcome) {
    switch (outcome) {
    case SetOutcome::DONE:
        return 0;
    case SetOutcome::NO_VALUE:
        return VALUE_ERROR;
    case SetOutcome::FAILED:
        break;
    }
    return 1;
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
    return exit_status_of(set_typed_value(client, name, text));
}

int force_value(const std::string &socketPath, const std::string &name, const std::string &text) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    return exit_status_of(force_typed_value(client, name, text));
}

int unforce_value(const std::string &socketPath, const std::string &name) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    const auto released = request_unforce(client, name);
    if (!released) {
        return 1;
    }
    if (!name.empty() && *released == 0) {
        fail_line(name + " is not forced");
        return 1;
    }
    return 0;
}

namespace {

bool noted(const SymbolEntry &row) {
    return row.constant() || row.forced() || row.retained() || !row.behaviour.empty() ||
           !row.address.empty();
}

// The listing's lines, made in one buffer and written a large piece at a
// time: a table of a million entries is a million lines, and a printf and
// a string made for each cost several times what moving their bytes does.
class Lines {
public:
    ~Lines() { flush(); }
    Lines() = default;
    Lines(const Lines &) = delete;
    Lines &operator=(const Lines &) = delete;

    // text, then blanks up to width, then the two that part the columns.
    void cell(std::string_view text, std::size_t width) {
        out_ += text;
        out_.append(width - std::min(width, text.size()) + 2, ' ');
    }
    void number(std::uint32_t n, std::size_t width = 0) {
        char digits[16];
        const char *const end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        const auto size = static_cast<std::size_t>(end - digits);
        out_.append(digits, size);
        out_.append(width - std::min(width, size), ' ');
    }
    void text(std::string_view text) { out_ += text; }
    void end_line() {
        out_ += '\n';
        if (out_.size() >= PIECE) {
            flush();
        }
    }

private:
    static constexpr std::size_t PIECE = std::size_t{256} * 1024;
    void flush() {
        std::fwrite(out_.data(), 1, out_.size(), stdout);
        out_.clear();
    }
    std::string out_;
};

// What the listing notes of a symbol beside its type and size.
void write_notes(Lines &lines, const SymbolEntry &row) {
    bool first = true;
    const auto add = [&](std::string_view before, std::string_view note) {
        lines.text(first ? "" : ", ");
        lines.text(before);
        lines.text(note);
        first = false;
    };
    if (row.constant()) {
        add("", "constant");
    }
    if (row.forced()) {
        add("", "forced");
    }
    if (!row.behaviour.empty()) {
        add("", row.behaviour);
    }
    if (row.retained()) {
        add("", "retained");
    }
    if (!row.address.empty()) {
        add("at ", row.address);
    }
}

}  // namespace

namespace {

// Each entry of the answers, in their order, read where it lies; the
// answers were read whole once already.
template <typename Visit>
void each_entry(const std::vector<std::vector<std::uint8_t>> &answers, Visit visit) {
    for (const std::vector<std::uint8_t> &answer : answers) {
        if (const auto list = wire::decode_symbol_list(answer)) {
            for (const SymbolEntry &row : list->entries) {
                visit(row);
            }
        }
    }
}

}  // namespace

int list_symbols(const std::string &socketPath) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    const auto answers = query_symbol_answers(client);
    if (!answers) {
        return 1;
    }
    std::size_t nameWidth = 4;
    std::size_t typeWidth = 4;
    bool anyNoted = false;  // a column of notes only when there is one
    each_entry(*answers, [&](const SymbolEntry &row) {
        nameWidth = std::max(nameWidth, row.name.size());
        typeWidth = std::max(typeWidth, row.type.size());
        anyNoted = anyNoted || noted(row);
    });
    Lines lines;
    lines.cell("NAME", nameWidth);
    lines.cell("TYPE", typeWidth);
    if (anyNoted) {
        lines.cell("BYTES", 5);
        lines.text("NOTES");
    } else {
        lines.text("BYTES");
    }
    lines.end_line();
    each_entry(*answers, [&](const SymbolEntry &row) {
        lines.cell(row.name, nameWidth);
        lines.cell(row.type, typeWidth);
        if (noted(row)) {
            lines.number(row.size, 5);
            lines.text("  ");
            write_notes(lines, row);
        } else {
            lines.number(row.size);  // no blanks at the end of a line without notes
        }
        lines.end_line();
    });
    return 0;
}

int inject_delay(const std::string &socketPath, std::uint32_t group, std::uint32_t ms,
                 std::uint32_t count) {
    RouterClient client(socketPath);
    return client.connect() && request_delay(client, group, ms, count) ? 0 : 1;
}

int inject_fault(const std::string &socketPath, const wire::Fault &fault) {
    RouterClient client(socketPath);
    return client.connect() && request_fault(client, fault) ? 0 : 1;
}

}  // namespace plcsim
