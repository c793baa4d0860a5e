/*
 * Judges a scenario's expectations from what was recorded. check_expectations builds one Checker
 * over the engine's record and hands it the expectations in order; check passes each, by its kind,
 * to a method that sets whether it holds and adds the evidence. Expectations about symbols and
 * handles are answered from the router's records, those about the exit status and the output from
 * the CommandEnd. Evidence is stored as text, so a verdict points to its expectation but to no
 * record.
 */
#include "plcsim/scenario/expectations.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "plcsim/plc/text.h"
#include "wire/groups.h"

namespace plcsim::scenario {

namespace {

// The most lines of evidence an expectation shows: the first of them,
// and how many more there were.
constexpr std::size_t MOST_SHOWN = 10;
// A failure's nearest records or lines.
constexpr std::size_t NEAREST = 5;

// Appends at most the given number of lines and says how many were left out: 13 lines with a limit
// of 10 give the first 10 and then "and 3 more". It only appends, so a method that fails an
// expectation adds its "missing" line after this call to keep that line last.
void add_lines(std::vector<std::string> &evidence, const std::vector<std::string> &lines,
               std::size_t most = MOST_SHOWN) {
    for (std::size_t i = 0; i < lines.size() && i < most; ++i) {
        evidence.push_back(lines[i]);
    }
    if (lines.size() > most) {
        evidence.push_back("and " + std::to_string(lines.size() - most) + " more");
    }
}

std::vector<std::string> lines_of(const std::vector<const Record *> &records) {
    std::vector<std::string> lines;
    lines.reserve(records.size());
    for (const Record *r : records) {
        lines.push_back(r->line());
    }
    return lines;
}

// The records nearest to the time, in their order.
std::vector<const Record *> nearest(const std::vector<const Record *> &records, Duration at) {
    // The first sort picks the records by distance, the second puts them back in time order. For
    // 10 s and records at 1, 8, 9, 11, 12 and 13 s, the one at 1 s is dropped and the rest read 8,
    // 9, 11, 12, 13. Both sorts are stable, so records that tie keep the order they came in.
    std::vector<const Record *> sorted = records;
    std::stable_sort(sorted.begin(), sorted.end(), [at](const Record *a, const Record *b) {
        return std::chrono::abs(a->at - at) < std::chrono::abs(b->at - at);
    });
    // The min keeps resize from growing a short list, which would add null pointers for the next
    // sort to follow.
    sorted.resize(std::min(sorted.size(), NEAREST));
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Record *a, const Record *b) { return a->at < b->at; });
    return sorted;
}

// Works on borrowed data: the scenario, the engine, the symbols and the command's end are held by
// reference and the records by address. All of them must outlive the checker, and the engine's
// record must not grow or move while it is in use.
class Checker {
public:
    Checker(const Scenario &s, const Engine &engine, SymbolTable &symbols, const CommandEnd &end)
        : s_(s), engine_(engine), symbols_(symbols), end_(end) {
        for (const Record &r : engine.record()) {
            all_.push_back(&r);
        }
    }

    Verdict check(const Expectation &e) {
        Verdict v;
        // The verdict keeps the address of the caller's expectation, so e must be an element that
        // lives on, not a temporary.
        v.expectation = &e;
        switch (e.kind) {
        case ExpectKind::READ:
            reads(e, v);
            break;
        case ExpectKind::WRITE:
            write(e, v);
            break;
        case ExpectKind::NO_WRITE:
            no_write(e, v);
            break;
        case ExpectKind::HANDLES_RELEASED:
            handles(v);
            break;
        case ExpectKind::EXIT:
            exit(e, v);
            break;
        case ExpectKind::STDOUT:
            output(e, end_.out, "stdout", v);
            break;
        case ExpectKind::STDERR:
            output(e, end_.err, "stderr", v);
            break;
        }
        return v;
    }

private:
    // Takes a plain function pointer, which is why the tests below are static members. The records
    // found stay in the order of the engine's record.
    std::vector<const Record *> where(bool (*test)(const Record &, const std::string &),
                                      const std::string &symbol) const {
        std::vector<const Record *> found;
        for (const Record *r : all_) {
            if (test(*r, symbol)) {
                found.push_back(r);
            }
        }
        return found;
    }
    static bool read_of(const Record &r, const std::string &symbol) {
        return r.reads && r.symbol == symbol;
    }
    static bool write_of(const Record &r, const std::string &symbol) {
        return r.writes && r.symbol == symbol;
    }
    static bool about(const Record &r, const std::string &symbol) { return r.symbol == symbol; }

    void reads(const Expectation &e, Verdict &v) const {
        const auto found = where(read_of, e.symbol);
        // A given count must be met exactly, so 3 wanted and 4 made fails, and a count of 0 holds
        // just when no read was found. Without a count one read is enough.
        v.holds = e.count ? found.size() == *e.count : !found.empty();
        add_lines(v.evidence, lines_of(found));
        if (!v.holds) {
            if (found.empty()) {
                // With no read to show, whatever else concerns the symbol, a write for instance,
                // is shown instead. Measuring from time 0 makes the nearest records the earliest
                // ones.
                add_lines(v.evidence, lines_of(nearest(where(about, e.symbol), Duration{0})),
                          NEAREST);
            }
            v.evidence.push_back("missing: " +
                                 (e.count ? std::to_string(*e.count) + " reads of " + e.symbol +
                                                ", " + std::to_string(found.size()) + " made"
                                          : "a read of " + e.symbol + ", none made"));
        }
    }

    // Compares bytes, not text: the expected value is parsed by the symbol's type and matched
    // against the bytes each write carried. A symbol that does not resolve or a value that does
    // not parse leaves wanted as a failure, so that no write can match and the expectation fails.
    void write(const Expectation &e, Verdict &v) const {
        const auto part = symbols_.resolve(e.symbol);
        const auto wanted = part ? parse_value(part->type, e.value, part->value())
                                 : Parsed<std::vector<std::uint8_t>>::failure("no symbol");
        Duration from{0};
        if (e.afterStep) {
            const auto &runs = engine_.steps_run();
            const auto ran = std::find_if(runs.begin(), runs.end(),
                                          [&](const StepRun &r) { return r.step == *e.afterStep; });
            // afterStep is an index into the scenario's steps. If that step is not among those run
            // there is no time to measure from, and returning here leaves holds at its initial
            // false.
            if (ran == runs.end()) {
                v.evidence.push_back("the step before it (line " +
                                     std::to_string(s_.steps[*e.afterStep].line) +
                                     ") never ran, so its window never opened");
                return;
            }
            from = ran->at;
        }
        const bool windowed = e.within.has_value();
        // A window counts from the step's time, or from the start when no step is named. A step
        // run at 2 s with 500 ms allowed gives 2 s to 2.5 s, both ends included. Without a window
        // the times are not tested.
        const Duration to = windowed ? from + *e.within : Duration::max();
        const auto writes = where(write_of, e.symbol);
        std::vector<const Record *> matched;
        for (const Record *r : writes) {
            // The sizes must be compared before std::equal, which takes its length from the
            // written bytes alone and would run past the end of a shorter wanted value.
            const bool sameValue =
                wanted && r->written.size() == wanted->size() &&
                std::equal(r->written.begin(), r->written.end(), wanted->begin());
            if (sameValue && (!windowed || (r->at >= from && r->at <= to))) {
                matched.push_back(r);
            }
        }
        v.holds = !matched.empty();
        if (v.holds) {
            add_lines(v.evidence, lines_of(matched));
            return;
        }
        // Writes of this symbol with another value or at another time explain a failure best; when
        // there were none, records of any kind near the window's start are shown.
        add_lines(v.evidence, lines_of(nearest(writes.empty() ? all_ : writes, from)), NEAREST);
        v.evidence.push_back(
            "missing: a write of " + e.symbol + " " + e.value +
            (windowed ? " between " + duration_text(from) + " and " + duration_text(to) : ""));
    }

    void no_write(const Expectation &e, Verdict &v) const {
        const auto writes = where(write_of, e.symbol);
        v.holds = writes.empty();
        if (v.holds) {
            v.evidence.push_back("no client wrote " + e.symbol);
        } else {
            add_lines(v.evidence, lines_of(writes));
        }
    }

    // Judges by what each client's end reports as left to the router, named or unnamed. The
    // handles taken are counted only for the evidence and do not affect the verdict. Both maps are
    // ordered by client, and so is the evidence.
    void handles(Verdict &v) const {
        std::map<ClientId, std::size_t> taken;
        std::map<ClientId, const Record *> ends;
        for (const Record *r : all_) {
            // Only requests that succeeded count, as a failed one gave the client no handle.
            if (r->kind == TraceKind::REQUEST && r->group == KIV_GROUP_HANDLE_BY_NAME &&
                r->status == 0) {
                ++taken[r->client];
            }
            if (r->kind == TraceKind::DISCONNECT) {
                ends[r->client] = r;
            }
        }
        v.holds = true;
        for (const auto &[client, end] : ends) {
            if (!end->freed.empty() || end->freedUnnamed > 0) {
                v.holds = false;
                v.evidence.push_back(end->line());
            }
        }
        if (v.holds) {
            for (const auto &[client, count] : taken) {
                v.evidence.push_back("client " + std::to_string(client) + " took " +
                                     std::to_string(count) + (count == 1 ? " handle" : " handles") +
                                     " and released each before its end");
            }
            if (taken.empty()) {
                v.evidence.push_back("no client took a handle");
            }
        } else {
            v.evidence.push_back("missing: the release of each handle before its client's end");
        }
    }

    void exit(const Expectation &e, Verdict &v) const {
        // ran must be tested first: with no command the wait status is still 0, which the macros
        // read as a normal exit with status 0, and an expected exit 0 would hold. A command ended
        // by a signal matches no exit status.
        v.holds =
            end_.ran && WIFEXITED(end_.waitStatus) && WEXITSTATUS(end_.waitStatus) == e.exitStatus;
        v.evidence.push_back("the command " + end_text(end_));
    }

    // Looks for the value anywhere within a single line, byte for byte and case included, so text
    // that spans two lines is not found. Lines are made visible only for the evidence, after the
    // comparison.
    static void output(const Expectation &e, const std::vector<std::string> &lines,
                       const std::string &stream, Verdict &v) {
        std::vector<std::string> matched;
        for (const std::string &line : lines) {
            if (line.find(e.value) != std::string::npos) {
                matched.push_back(stream + ": " + text::visible(line));
            }
        }
        v.holds = !matched.empty();
        if (v.holds) {
            add_lines(v.evidence, matched);
            return;
        }
        std::vector<std::string> last;
        // Starts at the last five lines: 12 lines start at index 7. The size is tested first
        // because the subtraction is unsigned, and 3 - 5 would wrap to a huge index.
        for (std::size_t i = lines.size() > NEAREST ? lines.size() - NEAREST : 0; i < lines.size();
             ++i) {
            last.push_back(stream + ": " + text::visible(lines[i]));
        }
        if (last.empty()) {
            last.push_back(stream + " stayed empty");
        }
        add_lines(v.evidence, last);
        v.evidence.push_back("missing: a line of " + stream + " holding \"" +
                             text::visible(e.value) + "\"");
    }

    const Scenario &s_;
    const Engine &engine_;
    SymbolTable &symbols_;
    const CommandEnd &end_;
    std::vector<const Record *> all_;
};

}  // namespace

// Checks ran before the wait status, whose initial 0 would otherwise read as "exited 0". The texts
// are worded to follow "the command" in the evidence.
std::string end_text(const CommandEnd &end) {
    if (!end.ran) {
        return "was not run: no command was given";
    }
    if (WIFEXITED(end.waitStatus)) {
        return "exited " + std::to_string(WEXITSTATUS(end.waitStatus));
    }
    if (WIFSIGNALED(end.waitStatus)) {
        const int sig = WTERMSIG(end.waitStatus);
        return "was ended by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    return "ended with wait status " + std::to_string(end.waitStatus);
}

// The verdicts point into scenario.expectations, so the scenario must outlive them and its
// expectations must not be moved or resized meanwhile.
std::vector<Verdict> check_expectations(const Scenario &scenario, const Engine &engine,
                                        SymbolTable &symbols, const CommandEnd &end) {
    Checker checker(scenario, engine, symbols, end);
    std::vector<Verdict> verdicts;
    for (const Expectation &e : scenario.expectations) {
        verdicts.push_back(checker.check(e));
    }
    return verdicts;
}

}  // namespace plcsim::scenario
