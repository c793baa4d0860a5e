/*
 * Replaces a forked child with a program and later collects how it ended. exec_program turns its
 * strings into the null-terminated arrays that execvpe takes, and leaves the process whether or
 * not that succeeds. The parent side polls in wait_child until a deadline; stop_child sends a
 * signal, relies on that polling, and falls back to SIGKILL. The status then goes to exited_with,
 * where -1 stands for a child that had to be killed.
 */
#include "tests/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace testing_support {

namespace {

std::vector<std::string> environment_with(const Env &extra) {
    Env merged;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Split at the first '=': "A=b=c" gives the name A and the value "b=c".
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    // Written after the inherited entries, so extra wins and a name appears once.
    for (const auto &[key, value] : extra) {
        merged[key] = value;
    }
    std::vector<std::string> entries;
    entries.reserve(merged.size());
    for (const auto &[key, value] : merged) {
        entries.push_back(key);
        entries.back().append("=").append(value);
    }
    return entries;
}

// The result points into the strings' own buffers, so they must outlive it unchanged.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> p;
    p.reserve(strings.size() + 1);
    for (auto &s : strings) {
        p.push_back(s.data());
    }
    p.push_back(nullptr);
    return p;
}

}  // namespace

void exec_program(const std::string &program, const std::vector<std::string> &args,
                  const Env &env) {
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = environment_with(env);
    std::vector<char *> argv = pointers(argStrings);
    std::vector<char *> envp = pointers(envStrings);
    execvpe(program.c_str(), argv.data(), envp.data());
    // Reached only when execvpe fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
}

bool exited_with(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool wait_child(pid_t pid, int &status, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
}

int stop_child(pid_t pid, int signal) {
    kill(pid, signal);
    int status = 0;
    if (wait_child(pid, status, LONG_WAIT)) {
        return status;
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait reaps the child.
    waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace testing_support
