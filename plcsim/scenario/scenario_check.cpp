/*
 * Holds the names and values of a scenario already read against a symbol table, and gathers at
 * most one fault for a step or an expectation. Each helper answers "" when it finds nothing wrong,
 * so check_against can chain them and add the file and line itself. Faults of steps come before
 * those of expectations, whatever their order in the file.
 */
#include "plcsim/scenario/scenario_check.h"

#include "plcsim/scenario/step_values.h"
#include "plcsim/scenario/value_order.h"

namespace plcsim::scenario {

namespace {

std::string where(const Scenario &s, std::size_t line) {
    return s.file + ":" + std::to_string(line) + ": ";
}

// Fills part as well as answering: callers may dereference it only after an empty answer.
std::string symbol_fault(SymbolTable &symbols, const std::string &name,
                         std::optional<SymbolPart> &part) {
    part = symbols.resolve(name);
    return part ? "" : "no symbol is named " + name;
}

std::string command_fault(SymbolTable &symbols, const PlcCommand &command) {
    const std::vector<std::string> &w = command.words;
    // The operands are indexed with no look at their count, so a command must arrive here
    // complete.
    if (w[0] == "unforce" && w[1] == "all") {
        return "";
    }
    if (w[0] != "set" && w[0] != "force" && w[0] != "unforce") {
        return "";  // the faults' operands were checked as the file was read
    }
    std::optional<SymbolPart> part;
    if (std::string why = symbol_fault(symbols, w[1], part); !why.empty()) {
        return why;
    }
    if (w[0] == "unforce") {
        return "";
    }
    if (part->constant()) {
        return part->name + " is a constant: nothing may change it";
    }
    const auto bytes = new_value(symbols, *part, w[2]);
    return bytes ? "" : bytes.error();
}

std::string condition_fault(SymbolTable &symbols, const Condition &c) {
    std::optional<SymbolPart> part;
    if (std::string why = symbol_fault(symbols, c.symbol, part); !why.empty()) {
        return why;
    }
    if (c.trigger == Trigger::WRITTEN) {
        return "";
    }
    // BECOMES leaves op empty and compares for equality, so only the four order operators need a
    // type with an order.
    if (!c.op.empty() && c.op != "=" && c.op != "<>" && !ordered(part->type)) {
        return c.symbol + " is a " + part->type.name() + ": " + c.op + " compares numbers only";
    }
    const auto bytes = value_for(*part, c.value);
    return bytes ? "" : bytes.error();
}

std::string expectation_fault(SymbolTable &symbols, const Expectation &e) {
    if (e.kind != ExpectKind::READ && e.kind != ExpectKind::WRITE &&
        e.kind != ExpectKind::NO_WRITE) {
        return "";
    }
    std::optional<SymbolPart> part;
    if (std::string why = symbol_fault(symbols, e.symbol, part); !why.empty()) {
        return why;
    }
    if (e.kind != ExpectKind::WRITE) {
        return "";
    }
    const auto bytes = value_for(*part, e.value);
    return bytes ? "" : bytes.error();
}

}  // namespace

std::vector<std::string> check_against(const Scenario &scenario, SymbolTable &symbols) {
    std::vector<std::string> faults;
    for (const Step &step : scenario.steps) {
        std::string why;
        if (step.kind == StepKind::WHEN) {
            why = condition_fault(symbols, step.when);
        }
        // A when-step whose condition is at fault does not have its command checked until that is
        // mended.
        if (const auto *command = std::get_if<PlcCommand>(&step.action); why.empty() && command) {
            why = command_fault(symbols, *command);
        }
        if (!why.empty()) {
            faults.push_back(where(scenario, step.line) + why);
        }
    }
    for (const Expectation &e : scenario.expectations) {
        if (std::string why = expectation_fault(symbols, e); !why.empty()) {
            faults.push_back(where(scenario, e.line) + why);
        }
    }
    return faults;
}

}  // namespace plcsim::scenario
