// What each command of the table does with what it was given: its check,
// which reads the operands and options as the user wrote them and says
// what is wrong before anything is sent or served, and its run, which is
// handed only what its check let through.
#pragma once

#include <optional>
#include <string>

#include "plcsim/cli/command.h"
#include "wire/fault_limits.h"

namespace plcsim::cli {

std::optional<std::string> check_serve(const Invocation &call);
int run_serve(const Invocation &call);

// The first operand a symbol's name the router can be sent whole.
std::optional<std::string> check_name(const Invocation &call);
// Every operand such a name.
std::optional<std::string> check_names(const Invocation &call);

int run_get(const Invocation &call);
int run_set(const Invocation &call);
int run_force(const Invocation &call);
int run_unforce(const Invocation &call);
int run_symbols(const Invocation &call);
int run_status(const Invocation &call);

std::optional<std::string> check_fail(const Invocation &call);
int run_fail(const Invocation &call);
std::optional<std::string> check_delay(const Invocation &call);
int run_delay(const Invocation &call);
// cut, drop and garble alike: GROUP COUNT|all [N in M].
std::optional<std::string> check_fault(wire::FaultKind kind, const Invocation &call);
int run_fault(wire::FaultKind kind, const Invocation &call);
template <wire::FaultKind KIND>
std::optional<std::string> check_fault_of(const Invocation &call) {
    return check_fault(KIND, call);
}
template <wire::FaultKind KIND>
int run_fault_of(const Invocation &call) {
    return run_fault(KIND, call);
}

std::optional<std::string> check_record(const Invocation &call);
int run_record(const Invocation &call);

std::optional<std::string> check_watch(const Invocation &call);
int run_watch(const Invocation &call);
int run_trace(const Invocation &call);

std::optional<std::string> check_web(const Invocation &call);
int run_web(const Invocation &call);

std::optional<std::string> check_run(const Invocation &call);
int run_run(const Invocation &call);

int run_help(const Invocation &call);

}  // namespace plcsim::cli
