// A scenario: the PLC's side of a client's test, one step a line, read
// from a plain text file. Each step says when (at a time since the start,
// every period, or when a symbol changes or is written) and what (a plcsim
// command that changes the PLC, a key typed to the command under test, or
// the router stopped, started again or stalled); expect lines say what the
// clients and the command must have done. Its reading knows no symbol
// table: names and values are checked against the PLC that runs it (see
// scenario_engine.h), so that a file reads the same whatever it is run on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plcsim/plc/plc_types.h"
#include "plcsim/scenario/plc_commands.h"

namespace plcsim::scenario {

using Duration = std::chrono::milliseconds;

// A plcsim command that changes the PLC, as its words are written on the
// command line: set, force, unforce, fail or delay and their operands.
struct PlcCommand {
    std::vector<std::string> words;
};

// A key typed on the command's terminal: its name as written and the bytes
// the terminal sends for it.
struct KeyPress {
    std::string name;
    std::string bytes;
};

enum class RouterChange { STOP, START, STALL };

struct RouterStep {
    RouterChange change = RouterChange::STOP;
    Duration stall{0};  // STALL: how long the router answers nothing
};

using Action = std::variant<PlcCommand, KeyPress, RouterStep>;

// What a when-step waits for.
enum class Trigger {
    BECOMES,   // the symbol's value turns equal to value
    COMPARES,  // the comparison turns true
    WRITTEN,   // any client writes the symbol
};

struct Condition {
    Trigger trigger = Trigger::BECOMES;
    std::string symbol;
    std::string op;     // COMPARES: =, <>, <, <=, > or >=
    std::string value;  // the value's text, as set takes it
};

enum class StepKind { AT, EVERY, WHEN };

struct Step {
    std::size_t line = 0;
    std::string text;  // the line as written, less its comment and the blanks around
    StepKind kind = StepKind::AT;
    Duration at{0};  // AT: when; EVERY: the first time
    Duration period{0};
    std::optional<Duration> until;  // EVERY: the last time it may run
    Condition when;
    Duration after{0};  // WHEN: how long after the condition it runs
    Action action;
};

enum class ExpectKind {
    READ,              // count reads, or at least one when count is nullopt
    WRITE,             // a write of value, within of the step before it when given
    NO_WRITE,          // no write of the symbol at all
    HANDLES_RELEASED,  // every client released each handle it took
    EXIT,              // the command's exit status
    STDOUT,            // a line of the command's standard output holds text
    STDERR,
};

struct Expectation {
    std::size_t line = 0;
    std::string text;
    ExpectKind kind = ExpectKind::READ;
    std::string symbol;
    std::optional<std::uint64_t> count;  // READ: exactly this many
    std::string value;                   // WRITE: the value's text; STDOUT/STDERR: the text
    std::optional<Duration> within;      // WRITE: of the step before it
    // The step the window of within is measured from: its index in steps,
    // nullopt when the expectation stands before every step (then from the
    // start).
    std::optional<std::size_t> afterStep;
    int exitStatus = 0;  // EXIT
};

struct Scenario {
    std::string file;
    std::vector<Step> steps;  // in the file's order
    std::vector<Expectation> expectations;
    std::optional<std::uint64_t> seed;
    std::optional<Duration> endAfter;
};

// The scenario the text holds; a failure holds a line for each fault,
// "FILE:LINE: what is wrong", the first MAX_FAULTS_SHOWN of them. check
// reads each step's command as the command line does.
Parsed<Scenario> read_scenario(std::string_view text, const std::string &fileName,
                               CommandCheck check);
// From a file; its unreadable or too large a file is one such fault.
Parsed<Scenario> load_scenario(const std::string &path, CommandCheck check);

// A time as a scenario writes it: a number (a fraction allowed) and ms, s
// or min; nullopt for any other text, or for one past a day.
std::optional<Duration> read_duration(std::string_view text);
// A duration as the step lines and the report show it: 1.500s.
std::string duration_text(Duration d);

}  // namespace plcsim::scenario
