// Starting the programs under test as child processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

using Env = std::map<std::string, std::string>;
using std::chrono::milliseconds;

inline constexpr milliseconds LONG_WAIT{10000};

// In a forked child: runs program (found on PATH if it has no slash) with
// args and this process's environment plus env. Never returns.
[[noreturn]] void exec_program(const std::string &program, const std::vector<std::string> &args,
                               const Env &env);

// Whether a wait status (-1: the child did not end in time) is a normal
// exit with code.
bool exited_with(int status, int code = 0);

// Waits for the child to end; false when it did not in time.
bool wait_child(pid_t pid, int &status, milliseconds timeout);

// Sends signal and waits for the child to end, killing it when it does not
// in time; its wait status, or -1 when it had to be killed.
int stop_child(pid_t pid, int signal);

}  // namespace testing_support
