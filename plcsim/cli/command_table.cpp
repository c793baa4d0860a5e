#include "plcsim/cli/command_table.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "plcsim/cli/command_runs.h"
#include "plcsim/client/number_text.h"
#include "plcsim/serve/serve.h"
#include "plcsim/trace/trace_format.h"
#include "wire/groups.h"
#include "wire/kiv_status.h"

namespace plcsim::cli {

namespace {

// The words the helps share, made from the numbers they tell of so that a
// help never states another number than the command takes.

std::string hex_group(unsigned group) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%04X", group);
    return text.data();
}

const std::string HANDLE = hex_group(KIV_GROUP_HANDLE_BY_NAME);
const std::string VALUE = hex_group(KIV_GROUP_VALUE_BY_HANDLE);

// An example's line: the command line, and what it does beside it, if
// that needs saying.
std::string example(const std::string &command, const std::string &what) {
    std::string line = "  plcsim " + command;
    constexpr std::size_t COLUMN = 34;
    if (!what.empty()) {
        // A long command line has it on a line of its own, below.
        line = line.size() + 2 > COLUMN ? line + "\n" + std::string(COLUMN, ' ')
                                        : line + std::string(COLUMN - line.size(), ' ');
        line += what;
    }
    return line + "\n";
}

// The request groups the PLC answers, a line each: the number a command
// takes, the name the trace shows it by, and what a request of it does.
std::string group_lines() {
    struct Group {
        unsigned number;
        const char *does;
    };
    const Group groups[] = {
        {KIV_GROUP_HANDLE_BY_NAME, "a name written, its handle answered"},
        {KIV_GROUP_VALUE_BY_HANDLE, "the value of a handle read or written"},
        {KIV_GROUP_RELEASE_HANDLE, "a handle given back"},
    };
    std::string lines;
    for (const Group &g : groups) {
        lines += "                " + hex_group(g.number) + "  " + group_name(g.number) + ": " +
                 g.does + "\n";
    }
    return lines;
}

const std::string GROUP_OPERAND = "  GROUP       the request group to the PLC (port " +
                                  std::to_string(KIV_PLC_RUNTIME_PORT) +
                                  "), 0x hex or decimal, one of:\n" + group_lines();

// cut, drop and garble share their operands beside the group.
const std::string FAULT_OPERANDS =
    "  COUNT       how many requests meet the fault; all: every one until cancelled;\n"
    "              0 cancels the fault of this kind pending for GROUP\n"
    "  N in M      each request meets it by a chance of N in M (1 to M), drawn from\n"
    "              the router's seed; a request passed over does not count\n";

const std::string A_DAY = std::to_string(MAX_DELAY_MS);
const std::string RETAIN_WITHIN = std::to_string(RETAIN_PERIOD.count()) + " ms";

// The rows, in the order the usage lists them. A row names the fields it
// gives, and a field left out keeps its default (no operands, no options,
// no check), which GCC 12 would warn of even for a designated field.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
std::vector<Command> table() {
    return {
        {.name = "serve",
         .options = {{"--cycle-ms", true},
                     {"--symbols", true, true},
                     {"--verbose", false},
                     {"--retain", true},
                     {"--retain-reset", false},
                     {"--seed", true}},
         .help =
             {.synopsis = "serve [--socket PATH] [--cycle-ms N] [--symbols FILE]... [--verbose]\n"
                          "                    [--retain FILE [--retain-reset]] [--seed N]",
              .summary = "runs the router and its PLC until Ctrl+C, kill or a hangup",
              .operands =
                  "  --cycle-ms N    add 1 to MAIN.PLCVar every N ms (at most " + A_DAY +
                  "; 0, the\n"
                  "                  default, leaves it still)\n"
                  "  --symbols FILE  serve the variables FILE declares, in place of MAIN.PLCVar\n"
                  "                  alone: a symbol file, a line each (NAME : TYPE [:= VALUE];),\n"
                  "                  or the PLC program's IEC 61131-3 source (PROGRAM, TYPE,\n"
                  "                  FUNCTION_BLOCK, VAR_GLOBAL, CONFIGURATION), told apart by\n"
                  "                  what it holds. Given again, each file adds its symbols; the\n"
                  "                  IEC files are read as one program, a type declared in one\n"
                  "                  used in another\n"
                  "  --verbose       log the connections of plcsim's own commands too\n"
                  "  --seed N        draw every value that moves at random, and every fault's\n"
                  "                  chance (plcsim drop ... 1 in 4), from N: a run repeats\n"
                  "                  exactly; without it, each start draws differently\n"
                  "  --retain FILE   keep the values of the symbols declared in VAR RETAIN or\n"
                  "                  VAR PERSISTENT in FILE, back at the next start after a\n"
                  "                  stop or a kill alike: a value written is in FILE within\n"
                  "                  " +
                  RETAIN_WITHIN +
                  ", the latest at a stop; a damaged FILE is refused\n"
                  "  --retain-reset  start from the start values when FILE is damaged, and\n"
                  "                  write it anew\n"
                  "It logs each client of the library that connects and disconnects on standard\n"
                  "error, and plcsim: stopped at its end.\n",
              .examples = example("serve --cycle-ms 1000", "MAIN.PLCVar counts up once a second") +
                          example("serve --symbols plcsim/workbench.symbols",
                                  "the example: structures, constants, moving values") +
                          example("serve --symbols types.st --symbols main.st",
                                  "PROGRAM MAIN's variables, MAIN.PLCVar among them") +
                          example("serve --symbols plant.symbols --retain plant.retained",
                                  "its retained values kept across runs")},
         .check = check_serve,
         .run = run_serve},
        {.name = "get",
         .minOperands = 1,
         .maxOperands = 1,
         .help =
             {.synopsis = "get NAME",
              .summary = "prints a symbol's value as its type reads",
              .operands =
                  "  NAME        the symbol, matched exactly, case and all (plcsim symbols lists\n"
                  "              them)\n",
              .examples = example("get MAIN.PLCVar", "prints 7, say")},
         .check = check_name,
         .run = run_get},
        {.name = "set",
         .minOperands = 2,
         .maxOperands = 2,
         .help =
             {.synopsis = "set NAME VALUE",
              .summary = "writes a symbol's value, in the text plcsim get prints",
              .operands =
                  "  NAME        the symbol, matched exactly, case and all\n"
                  "  VALUE       a number, TRUE or FALSE, a 'string', a comma list for an array,\n"
                  "              (member := value, ...) for a structure;\n"
                  "              the word after NAME, even one that begins with -\n",
              .examples = example("set MAIN.PLCVar 11", "above 10: the program writes 0 back") +
                          example("set MAIN.aLevels \"10, 20, 35, 40, 50\"", "a whole array")},
         .check = check_name,
         .run = run_set,
         .verbatimOperand = 1},
        {.name = "force",
         .minOperands = 2,
         .maxOperands = 2,
         .help =
             {.synopsis = "force NAME VALUE",
              .summary = "holds a symbol at a value, whatever the PLC program or a write does",
              .operands =
                  "  NAME        the symbol, matched exactly, case and all\n"
                  "  VALUE       the value it is held at, as set takes it; while forced, a read\n"
                  "              gives it, and a client's write succeeds but changes nothing\n",
              .examples =
                  example("force MAIN.PLCVar 11", "the program reads 11 however it resets it")},
         .check = check_name,
         .run = run_force,
         .verbatimOperand = 1},
        {.name = "unforce",
         .minOperands = 1,
         .maxOperands = 1,
         .help = {.synopsis = "unforce NAME|all",
                  .summary = "lets a forced symbol go: it follows the program and writes again",
                  .operands = "  NAME        the forced symbol; all: every one\n",
                  .examples = example("unforce MAIN.PLCVar", "") + example("unforce all", "")},
         .check = check_name,
         .run = run_unforce},
        {.name = "symbols",
         .help = {.synopsis = "symbols",
                  .summary = "lists the PLC's symbols: name, type, the bytes a value moves, notes",
                  .examples = example("symbols", "")},
         .run = run_symbols},
        {.name = "status",
         .help = {.synopsis = "status",
                  .summary = "counts the ports other clients hold open and their handles, and "
                             "lists what is forced and the faults pending",
                  .examples = example("status", "ports: 1, handles: 1 while the program runs")},
         .run = run_status},
        {.name = "fail",
         .minOperands = 2,
         .maxOperands = 3,
         .help =
             {.synopsis = "fail GROUP STATUS [COUNT]",
              .summary = "makes the next requests of a group fail with the status given",
              .operands =
                  GROUP_OPERAND +
                  "  STATUS      what those requests are answered with in place of their result:\n"
                  "              the request is not carried out, and its caller sees STATUS as "
                  "its\n"
                  "              failure (the program prints Error: KivSyncReadReq: STATUS).\n"
                  "              Decimal (a sign allowed) or 0x hex, 32-bit signed; " +
                  std::to_string(KIV_STATUS_UNKNOWN_TARGET) + " to " +
                  std::to_string(KIV_STATUS_TOO_MANY_FAULTS) +
                  "\n"
                  "              are the router's own (docs/plcsim.md, \"The statuses\")\n"
                  "  COUNT       how many requests fail in turn (1 by default); 0 cancels the\n"
                  "              failure pending for GROUP\n",
              .examples =
                  example("fail " + VALUE + " 1808", "the next read or write of a value fails") +
                  example("fail " + HANDLE + " " + std::to_string(KIV_STATUS_UNKNOWN_SYMBOL) + " 3",
                          "three handles asked for: unknown symbol") +
                  example("fail " + VALUE + " 1808 0", "cancels the failure pending for " + VALUE)},
         .check = check_fail,
         .run = run_fail},
        {.name = "delay",
         .minOperands = 2,
         .maxOperands = 3,
         .help = {.synopsis = "delay GROUP MS [COUNT|all]",
                  .summary = "holds back the answers to the next requests of a group",
                  .operands =
                      GROUP_OPERAND + "  MS          how long each answer waits, 0 to " + A_DAY +
                      " ms; 0 cancels the\n"
                      "              delay and lets every answer held for GROUP go at once\n"
                      "  COUNT       how many requests are delayed (1 by default); all: every one\n"
                      "              until plcsim delay GROUP 0\n",
                  .examples = example("delay " + VALUE + " 3000",
                                      "the next value's answer comes 3 s late") +
                              example("delay " + VALUE + " 500 all",
                                      "every one 0.5 s late, until cancelled") +
                              example("delay " + VALUE + " 0", "cancels it")},
         .check = check_delay,
         .run = run_delay},
        {.name = "cut",
         .minOperands = 2,
         .maxOperands = 5,
         .help = {.synopsis = "cut GROUP COUNT|all [N in M]",
                  .summary = "closes the connection half way through the answers to requests",
                  .operands = GROUP_OPERAND + FAULT_OPERANDS,
                  .examples = example("cut " + VALUE + " 1",
                                      "the next answer ends half way, and the connection") +
                              example("cut " + VALUE + " 0", "cancels it")},
         .check = check_fault_of<wire::FaultKind::CUT>,
         .run = run_fault_of<wire::FaultKind::CUT>},
        {.name = "drop",
         .minOperands = 2,
         .maxOperands = 5,
         .help = {.synopsis = "drop GROUP COUNT|all [N in M]",
                  .summary = "answers requests never: their callers time out",
                  .operands = GROUP_OPERAND + FAULT_OPERANDS,
                  .examples = example("drop " + VALUE + " all 1 in 10",
                                      "one value's request in ten is never answered") +
                              example("drop " + VALUE + " 0", "cancels it")},
         .check = check_fault_of<wire::FaultKind::DROP>,
         .run = run_fault_of<wire::FaultKind::DROP>},
        {.name = "garble",
         .minOperands = 2,
         .maxOperands = 5,
         .help = {.synopsis = "garble GROUP COUNT|all [N in M]",
                  .summary = "answers requests a byte off their length or with a wrong sequence",
                  .operands = GROUP_OPERAND + FAULT_OPERANDS,
                  .examples =
                      example("garble " + VALUE + " 2", "a byte short, then of a wrong sequence") +
                      example("garble " + VALUE + " 0", "cancels it")},
         .check = check_fault_of<wire::FaultKind::GARBLE>,
         .run = run_fault_of<wire::FaultKind::GARBLE>},
        {.name = "record",
         .minOperands = 1,
         .maxOperands = 1,
         .options = {{"--expect", true}},
         .help = {.synopsis = "record FILE [--expect PID|PORT]",
                  .summary = "writes the changes clients make, until Ctrl+C, as a scenario",
                  .operands =
                      "  FILE            the scenario to write when the recording ends (Ctrl+C\n"
                      "                  or kill): each change a client made (a set, a force, a\n"
                      "                  fault; the page's and plcsim's commands') as an at step\n"
                      "                  at its time since the recording began\n"
                      "  --expect PID|PORT  the client under test, by its process id or its\n"
                      "                  port: what it did is written as expect lines (the\n"
                      "                  symbols it read, the values it wrote, its handles\n"
                      "                  released), and its own changes are left to it\n",
                  .examples = example("record session.scenario --expect 4711",
                                      "then plcsim run session.scenario -- ./variable-monitor")},
         .check = check_record,
         .run = run_record},
        {.name = "watch",
         .minOperands = 1,
         .maxOperands = ANY_NUMBER,
         .options = {{"--interval-ms", true}},
         .help = {.synopsis = "watch NAME... [--interval-ms N]",
                  .summary = "prints the values, then a line each time one changes, until Ctrl+C",
                  .operands = "  NAME...          the symbols, matched exactly, case and all\n"
                              "  --interval-ms N  the least time between two lines of one name's\n"
                              "                   changes, 1 to " +
                              A_DAY + " ms (100 by default)\n",
                  .examples = example("watch MAIN.PLCVar MAIN.fTemperature", "")},
         .check = check_watch,
         .run = run_watch},
        {.name = "trace",
         .options = {{"--json", false}},
         .help = {.synopsis = "trace [--json]",
                  .summary = "prints each request and its answer as they come, until Ctrl+C",
                  .operands = "  --json      one JSON object a line, for tools, in place of text\n",
                  .examples = example("trace", "") + example("trace --json > traffic.jsonl",
                                                             "the lines kept, for a tool")},
         .run = run_trace},
        {.name = "web",
         .options = {{"--listen", true}},
         .help = {.synopsis = "web [--listen HOST:PORT]",
                  .summary = "serves the router's symbols, faults and trace as a page in a browser",
                  .operands =
                      "  --listen HOST:PORT  the loopback address to serve at (127.0.0.1:0 by\n"
                      "                      default; port 0, or HOST alone: a free port); it\n"
                      "                      prints the address to open\n",
                  .examples = example("web --listen 127.0.0.1:8080", "")},
         .check = check_web,
         .run = run_web},
        {.name = "run",
         .minOperands = 1,
         .maxOperands = 1,
         .options = {{"--symbols", true, true}, {"--junit", true}, {"--seed", true}},
         .help =
             {.synopsis = "run SCENARIO [--symbols FILE]... [--junit FILE] [--seed N] "
                          "[-- COMMAND ARGS...]",
              .summary = "runs a scenario and a command under test against a router of its "
                         "own, and checks what the command did",
              .operands =
                  "  SCENARIO         the scenario's file, one step a line (docs/scenarios.md)\n"
                  "  --symbols FILE   the PLC's symbols, as serve takes them; again for more\n"
                  "  --junit FILE     the verdicts written as JUnit XML too, for CI\n"
                  "  --seed N         the seed of every random value, over the scenario's own\n"
                  "  -- COMMAND ARGS  the command under test, in a terminal of its own, with\n"
                  "                   KIV_ROUTER_SOCKET naming the run's private socket;\n"
                  "                   without it the router serves until the end after\n"
                  "  It exits 0 when every expectation holds, 1 when one fails, 2 when the\n"
                  "  scenario cannot be read or the command cannot start.\n",
              .examples = example("run scenarios/variable-monitor.scenario -- "
                                  "build/bin/variable-monitor",
                                  "the README's demo, checked")},
         .check = check_run,
         .run = run_run,
         .takesCommand = true},
        {.name = "help",
         .maxOperands = 1,
         .help = {.synopsis = "help [COMMAND]",
                  .summary = "says what a command does, its operands and options, with an example",
                  .operands = "  COMMAND     the command; without it, the usage of them all\n",
                  .examples = example("help fail", "") + example("fail --help", "the same")},
         .run = run_help},
    };
}
#pragma GCC diagnostic pop

}  // namespace

const std::vector<Command> &commands() {
    static const std::vector<Command> all = table();
    return all;
}

const Command *command_named(std::string_view name) {
    const auto &all = commands();
    const auto it =
        std::find_if(all.begin(), all.end(), [name](const Command &c) { return c.name == name; });
    return it == all.end() ? nullptr : &*it;
}

namespace {

const Option *option_of(const Command &command, std::string_view name) {
    const auto it = std::find_if(command.options.begin(), command.options.end(),
                                 [name](const Option &o) { return o.name == name; });
    return it == command.options.end() ? nullptr : &*it;
}

}  // namespace

const Option *option_named(std::string_view name) {
    if (name == SOCKET_OPTION.name) {
        return &SOCKET_OPTION;
    }
    for (const Command &c : commands()) {
        if (const Option *option = option_of(c, name)) {
            return option;
        }
    }
    return nullptr;
}

bool takes_option(const Command &command, std::string_view option) {
    return option == SOCKET_OPTION.name || option_of(command, option) != nullptr;
}

std::string owners_of(std::string_view option) {
    std::string owners;
    for (const Command &c : commands()) {
        if (option_of(c, option) != nullptr) {
            owners += (owners.empty() ? "" : " and ") + std::string(c.name);
        }
    }
    return owners;
}

}  // namespace plcsim::cli
