/*
 * Turns a scenario's text into steps and expectations, or into one report of the faults on its
 * lines. load_scenario checks the file's kind and size and hands its contents to read_scenario,
 * which has words_of split each line and gives the words to a fresh LineReader. That picks a
 * method by the first word, and the method adds to the scenario only once the whole line has
 * proved good. Faults travel as strings, "" meaning none. Symbol names are taken as written, since
 * no symbol table is at hand here.
 */
#include "plcsim/scenario/scenario_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "plcsim/client/number_text.h"
#include "plcsim/iec/fault_list.h"
#include "plcsim/plc/text.h"
#include "plcsim/scenario/plc_commands.h"

namespace plcsim::scenario {

namespace {

// A scenario longer than this is no hand-written one.
constexpr std::size_t MAX_SCENARIO_SIZE = std::size_t{1} << 20U;
// In milliseconds 86,400,000; read_duration compares with it before rounding, so the conversion to
// an integer cannot overflow.
constexpr Duration LONGEST{std::chrono::hours(24)};

using Words = std::vector<std::string>;

// The line's words: blanks part them, "..." keeps blanks in one (a
// backslash takes the next character as it is; step_word writes a word so),
// and a # that begins a word begins a comment, while a # inside a word is
// the value's (16#FF, T#1s). Nullopt, with why, for a quote left open.
// contentEnd: where the comment, if any, begins.
std::optional<Words> words_of(std::string_view line, std::string &why, std::size_t &contentEnd) {
    Words words;
    contentEnd = line.size();
    std::size_t i = 0;
    while (i < line.size()) {
        if (text::is_blank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '#') {
            // For "seed 42 # x" this is 8; read_scenario cuts the line there and trims it to get
            // the text that reports quote.
            contentEnd = i;
            break;
        }
        std::string word;
        while (i < line.size() && !text::is_blank(line[i])) {
            // A quote may open in the middle of a word, which then goes on after it closes: a"b
            // c"d is the one word ab cd. A pair of quotes with nothing between them gives an empty
            // word, not none. Outside quotes a backslash is an ordinary character.
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            ++i;
            bool closed = false;
            while (i < line.size()) {
                // A backslash that ends the line has nothing to take and is kept as itself; the
                // quote is then still open and the line is refused.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    word += line[i + 1];
                    i += 2;
                } else if (line[i] == '"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    word += line[i++];
                }
            }
            if (!closed) {
                why = "a quote is left open";
                return std::nullopt;
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Reads the words of one line into the scenario; why it cannot, or "".
class LineReader {
public:
    // Serves one line: the number and text given here are copied into whatever step or expectation
    // that line makes.
    LineReader(Scenario &scenario, std::size_t line, std::string text, CommandCheck check)
        : s_(scenario), line_(line), text_(std::move(text)), check_(check) {}

    std::string read(const Words &w) {
        // Needs at least one word; read_scenario passes over lines that have none.
        const std::string &first = w[0];
        if (first == "at") {
            return at(w);
        }
        if (first == "every") {
            return every(w);
        }
        if (first == "when") {
            return when(w);
        }
        if (first == "expect") {
            return expect(w);
        }
        if (first == "seed") {
            return seed(w);
        }
        if (first == "end") {
            return end(w);
        }
        return first + " begins no step: a line begins with at, every, when, expect, seed or end";
    }

private:
    Step step(StepKind kind) const {
        Step s;
        s.line = line_;
        s.text = text_;
        s.kind = kind;
        return s;
    }

    // The time at w[i]; why not, when it is none.
    static std::string time_at(const Words &w, std::size_t i, const char *what, Duration &out) {
        // Callers pass the index after a keyword without looking whether a word is there, so this
        // test guards the access as well as naming what lacks its time. On a fault out is left
        // alone.
        if (i >= w.size()) {
            return std::string(what) + " needs a time (500ms, 1.5s, 2min)";
        }
        const auto d = read_duration(w[i]);
        if (!d) {
            return w[i] + " is not a time (500ms, 1.5s, 2min, at most a day)";
        }
        out = *d;
        return "";
    }

    // Takes every word from i to the end of the line, so the action has to come last in a step.
    std::string action_from(const Words &w, std::size_t i, Action &out) const {
        if (i >= w.size()) {
            return "the step says when but not what: a key, a router step or a command";
        }
        const std::string &verb = w[i];
        if (verb == "key") {
            if (w.size() != i + 2) {
                return "key takes one key's name (Enter, q, Ctrl+C, ...)";
            }
            const auto bytes = key_bytes(w[i + 1]);
            if (!bytes) {
                return w[i + 1] +
                       " is no key: Enter, Tab, Esc, Space, Backspace, Up, Down, Left, Right, "
                       "Ctrl+A to Ctrl+Z, or one character";
            }
            out = KeyPress{w[i + 1], *bytes};
            return "";
        }
        // The second word must be router too: a command that merely shares the verb goes on to the
        // command check below.
        if (i + 1 < w.size() && w[i + 1] == "router" &&
            (verb == "stop" || verb == "start" || verb == "stall")) {
            RouterStep r;
            if (verb == "stall") {
                if (w.size() != i + 3) {
                    return "stall router takes how long (stall router 2s)";
                }
                if (std::string why = time_at(w, i + 2, "stall router", r.stall); !why.empty()) {
                    return why;
                }
                r.change = RouterChange::STALL;
            } else {
                if (w.size() != i + 2) {
                    return verb + " router takes nothing after it";
                }
                r.change = verb == "stop" ? RouterChange::STOP : RouterChange::START;
            }
            out = r;
            return "";
        }
        // Whatever is neither a key nor a router step is taken for a plcsim command, its name
        // first as the check expects.
        Words command(w.begin() + static_cast<std::ptrdiff_t>(i), w.end());
        if (const auto why = check_step_command(command, check_)) {
            return *why;
        }
        out = PlcCommand{std::move(command)};
        return "";
    }

    std::string at(const Words &w) {
        Step s = step(StepKind::AT);
        if (std::string why = time_at(w, 1, "at", s.at); !why.empty()) {
            return why;
        }
        if (std::string why = action_from(w, 2, s.action); !why.empty()) {
            return why;
        }
        s_.steps.push_back(std::move(s));
        return "";
    }

    std::string every(const Words &w) {
        Step s = step(StepKind::EVERY);
        if (std::string why = time_at(w, 1, "every", s.period); !why.empty()) {
            return why;
        }
        // A period of 0 would make the step due again at the very time it ran. This also catches a
        // time that rounds to nothing, such as 0.4ms.
        if (s.period.count() == 0) {
            return "every needs a period above 0";
        }
        // Without from, the first run comes one period in: "every 2s" runs at 2 s and 4 s, "every
        // 2s from 0s" at 0, 2 and 4.
        s.at = s.period;
        std::size_t i = 2;
        if (i < w.size() && w[i] == "from") {
            if (std::string why = time_at(w, i + 1, "from", s.at); !why.empty()) {
                return why;
            }
            i += 2;
        }
        if (i < w.size() && w[i] == "to") {
            Duration until{0};
            if (std::string why = time_at(w, i + 1, "to", until); !why.empty()) {
                return why;
            }
            // An end equal to the first time is allowed and gives a single run. The test needs
            // s.at settled, which is why from is read before to.
            if (until < s.at) {
                return "to " + w[i + 1] + " comes before the first time, " + duration_text(s.at);
            }
            s.until = until;
            i += 2;
        }
        if (std::string why = action_from(w, i, s.action); !why.empty()) {
            return why;
        }
        s_.steps.push_back(std::move(s));
        return "";
    }

    std::string when(const Words &w) {
        static constexpr std::array<std::string_view, 6> OPS{"=", "<>", "<", "<=", ">", ">="};
        Step s = step(StepKind::WHEN);
        std::size_t i = 0;
        // Tested before the other forms, so right after when the word written is the keyword, not
        // a symbol's name. In each form i ends at the first word past the condition, which is
        // either after or the action.
        if (w.size() >= 3 && w[1] == "written") {
            s.when = {Trigger::WRITTEN, w[2], "", ""};
            i = 3;
        } else if (w.size() >= 4 && w[2] == "becomes") {
            s.when = {Trigger::BECOMES, w[1], "", w[3]};
            i = 4;
        } else if (w.size() >= 4 && std::find(OPS.begin(), OPS.end(), w[2]) != OPS.end()) {
            s.when = {Trigger::COMPARES, w[1], w[2], w[3]};
            i = 4;
        } else {
            return "when takes SYMBOL becomes VALUE, SYMBOL OP VALUE (=, <>, <, <=, >, >=) or "
                   "written SYMBOL";
        }
        if (i < w.size() && w[i] == "after") {
            if (std::string why = time_at(w, i + 1, "after", s.after); !why.empty()) {
                return why;
            }
            i += 2;
        }
        if (std::string why = action_from(w, i, s.action); !why.empty()) {
            return why;
        }
        s_.steps.push_back(std::move(s));
        return "";
    }

    std::string expect(const Words &w) {
        Expectation e;
        e.line = line_;
        e.text = text_;
        if (!s_.steps.empty()) {
            // Ties the expectation to the last step above it, so moving a line in the file can
            // change what it asks. Above the first step it stays unset.
            e.afterStep = s_.steps.size() - 1;
        }
        // Counts are matched exactly, so a stray word at the end leads to the usage message
        // instead of being dropped.
        const auto has = [&](std::size_t n) { return w.size() == n; };
        const std::string what = w.size() > 1 ? w[1] : "";
        if (what == "read" && has(3)) {
            e.kind = ExpectKind::READ;
            e.symbol = w[2];
        } else if (w.size() == 4 && (w[2] == "reads" || w[2] == "read") &&
                   number_text<std::uint64_t>(w[1])) {
            // The number test in the condition keeps "expect write read 5", a write to a symbol
            // named read, for the write branch below.
            e.kind = ExpectKind::READ;
            e.count = number_text<std::uint64_t>(w[1]);
            e.symbol = w[3];
        } else if (what == "write" && (has(4) || (has(6) && w[4] == "within"))) {
            e.kind = ExpectKind::WRITE;
            e.symbol = w[2];
            e.value = w[3];
            if (has(6)) {
                Duration within{0};
                if (std::string why = time_at(w, 5, "within", within); !why.empty()) {
                    return why;
                }
                e.within = within;
            }
        } else if (what == "no" && has(4) && w[2] == "write") {
            e.kind = ExpectKind::NO_WRITE;
            e.symbol = w[3];
        } else if (what == "handles" && has(3) && w[2] == "released") {
            e.kind = ExpectKind::HANDLES_RELEASED;
        } else if (what == "exit" && has(3)) {
            // The eight-bit type is what sets the range of 0 to 255.
            const auto status = number_text<std::uint8_t>(w[2]);
            if (!status) {
                return w[2] + " is not an exit status (0 to 255)";
            }
            e.kind = ExpectKind::EXIT;
            e.exitStatus = *status;
        } else if ((what == "stdout" || what == "stderr") && has(3)) {
            e.kind = what == "stdout" ? ExpectKind::STDOUT : ExpectKind::STDERR;
            e.value = w[2];
        } else {
            return "expect takes read SYMBOL, N reads SYMBOL, write SYMBOL VALUE [within TIME], "
                   "no write SYMBOL, handles released, exit N, stdout \"TEXT\" or stderr \"TEXT\"";
        }
        s_.expectations.push_back(std::move(e));
        return "";
    }

    std::string seed(const Words &w) {
        if (w.size() != 2 || !number_text<std::uint64_t>(w[1])) {
            return "seed takes one whole number (seed 42)";
        }
        // Asks whether a seed was given, not what it is, so "seed 0" counts as the first of two.
        if (s_.seed) {
            return "the seed is given twice";
        }
        s_.seed = number_text<std::uint64_t>(w[1]);
        return "";
    }

    std::string end(const Words &w) {
        if (w.size() != 3 || w[1] != "after") {
            return "end takes after and a time (end after 10s)";
        }
        Duration at{0};
        if (std::string why = time_at(w, 2, "end after", at); !why.empty()) {
            return why;
        }
        if (s_.endAfter) {
            return "the end is given twice";
        }
        s_.endAfter = at;
        return "";
    }

    Scenario &s_;
    std::size_t line_;
    std::string text_;
    CommandCheck check_;
};

}  // namespace

std::optional<Duration> read_duration(std::string_view text) {
    struct Unit {
        std::string_view suffix;
        double ms;
    };
    // ms before s, so that 500ms is not read as 500m and an s.
    static constexpr std::array<Unit, 3> UNITS{{{"ms", 1.0}, {"min", 60000.0}, {"s", 1000.0}}};
    for (const Unit &u : UNITS) {
        if (!text.ends_with(u.suffix) || text.size() == u.suffix.size()) {
            continue;
        }
        // Once a suffix fits, no other unit is tried. From 1.5s the number is 1.5, and times 1000
        // that is 1500 ms; 2min gives 120000.
        const std::string_view number = text.substr(0, text.size() - u.suffix.size());
        // Digits with at most one point: no sign, no exponent, no blanks.
        std::size_t points = 0;
        for (const char c : number) {
            if (c == '.') {
                ++points;
            } else if (c < '0' || c > '9') {
                return std::nullopt;
            }
        }
        // With at most one point left, a lone point is the only text without a digit; ".5" and
        // "5." both pass.
        if (points > 1 || number == ".") {
            return std::nullopt;
        }
        const double ms = std::strtod(std::string(number).c_str(), nullptr) * u.ms;
        // Digits too many for a double become infinity, which fails this test like any time above
        // a day.
        if (!(ms <= static_cast<double>(LONGEST.count()))) {
            return std::nullopt;
        }
        // Rounds to the nearest millisecond: 1.0006s becomes 1001.
        return Duration(static_cast<Duration::rep>(std::llround(ms)));
    }
    return std::nullopt;
}

std::string duration_text(Duration d) {
    std::array<char, 32> out{};
    // The zeros matter: 1005 ms must read 1.005s, not 1.5s. A negative duration would put a second
    // sign after the point, so d has to be 0 or more.
    std::snprintf(out.data(), out.size(), "%lld.%03llds", static_cast<long long>(d.count() / 1000),
                  static_cast<long long>(d.count() % 1000));
    return out.data();
}

Parsed<Scenario> read_scenario(std::string_view text, const std::string &fileName,
                               CommandCheck check) {
    Scenario scenario;
    scenario.file = fileName;
    std::vector<std::string> faults;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // Equality lets in the piece after the last newline, even an empty one. For "a\nb", of size 3,
    // start goes 0, 2, 4 and the loop ends after two lines.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        // Counted before blank and comment lines are passed over, so that faults name the line an
        // editor shows.
        ++lineNumber;
        start = end + 1;
        std::string why;
        std::size_t contentEnd = 0;
        const auto words = words_of(line, why, contentEnd);
        // An open quote gives no words at all but a reason in why, and so goes on to the fault
        // below.
        if (words && words->empty()) {
            continue;
        }
        if (words) {
            const std::string_view content = text::trim(line.substr(0, contentEnd));
            why = LineReader(scenario, lineNumber, std::string(content), check).read(*words);
        }
        if (!why.empty()) {
            std::string fault = fileName;
            fault += ":" + std::to_string(lineNumber) + ": ";
            fault += why;
            faults.push_back(text::visible(fault));
        }
    }
    // One fault refuses the whole scenario, but only after the last line, so that a single run
    // shows the faults of all lines.
    if (!faults.empty()) {
        return Parsed<Scenario>::failure(fault_report(faults));
    }
    return scenario;
}

Parsed<Scenario> load_scenario(const std::string &path, CommandCheck check) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return Parsed<Scenario>::failure(
            text::visible("cannot read the scenario " + path + ": " + std::strerror(errno)));
    }
    // Turned away before it is opened: opening a named pipe could wait for a writer, and its size
    // would not tell how much it holds.
    if (!S_ISREG(st.st_mode)) {
        return Parsed<Scenario>::failure(
            text::visible("cannot read the scenario " + path + ": it is no regular file"));
    }
    if (static_cast<std::size_t>(st.st_size) > MAX_SCENARIO_SIZE) {
        return Parsed<Scenario>::failure(
            text::visible("the scenario " + path + " is " + std::to_string(st.st_size) +
                          " bytes, at most " + std::to_string(MAX_SCENARIO_SIZE)));
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    // A file that could not be opened shows up here, failed without reaching its end. An empty one
    // sets the failure on all, not on in, and is read as a scenario without steps.
    if (!in && !in.eof()) {
        return Parsed<Scenario>::failure(text::visible("cannot read the scenario " + path));
    }
    return read_scenario(all.str(), path, check);
}

}  // namespace plcsim::scenario
