// A program run in a pseudo-terminal of its own, as an operator would run it
// in a terminal window: the test types keys and reads the screen.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/child_process.h"

namespace testing_support {

// A key as the terminal sends it, named for a table of test cases.
struct Key {
    const char *name;
    const char *bytes;
};

inline void PrintTo(const Key &key, std::ostream *os) { *os << key.name; }

// How a PtySession starts its program.
struct Start {
    // As an interactive shell runs a foreground job: the program alone in a
    // process group of its own that owns the terminal, its parent (standing
    // for the shell) leading the session. Only then does SIGTSTP stop it: a
    // session leader's group is orphaned, and the kernel discards the stop.
    bool asForegroundJob = false;
    std::vector<int> ignoredSignals;  // ignored from the start, as nohup does for SIGHUP
    bool stdinFromDevNull = false;
};

class PtySession {
public:
    // Starts program with args in a new session whose controlling terminal
    // is a fresh pty, with env added to this process's environment; by
    // default the program leads that session.
    PtySession(const std::string &program, const std::vector<std::string> &args, const Env &env,
               const Start &start = {});
    // Runs command[0] with the rest of command as its arguments.
    PtySession(const std::vector<std::string> &command, const Env &env, const Start &start = {});
    ~PtySession();
    PtySession(const PtySession &) = delete;
    PtySession &operator=(const PtySession &) = delete;

    void type(std::string_view keys) const;

    // Waits until the screen shows text at least count times.
    bool wait_for(std::string_view text, int count = 1, milliseconds timeout = LONG_WAIT);

    // Waits, reading the screen, until done() holds.
    bool wait_until(const std::function<bool()> &done, milliseconds timeout = LONG_WAIT);

    // Waits until the program sits in its wait for a new key. The terminal
    // is out of canonical mode for the whole watch, so that says nothing:
    // what does is the program blocked in poll on two descriptors (the
    // terminal and its wake pipe) with no time-out, which it is only there.
    bool wait_for_key_wait(milliseconds timeout = LONG_WAIT);

    // Waits until the program, having read the first bytes of a key, waits
    // a short while for the rest: blocked in poll on the terminal and its
    // wake pipe with a time-out. Looks without pause, since that wait is
    // short; false when the program never got there.
    bool wait_for_rest_of_key_wait(milliseconds timeout = LONG_WAIT) const;

    // Waits until the terminal is out of canonical mode (Wine's console
    // takes it so at the first key read and leaves it so).
    bool wait_for_raw_terminal(milliseconds timeout = LONG_WAIT);

    // Waits for the program to end; its wait status, or -1 on time-out
    // (the program is then killed).
    int wait_exit(milliseconds timeout = LONG_WAIT);

    // Waits for the program to stop; the signal that stopped it, or -1.
    int wait_stop(milliseconds timeout = LONG_WAIT);

    // A foreground job only: waits for the program to be continued.
    bool wait_continued(milliseconds timeout = LONG_WAIT);

    // A foreground job only: the shell takes the terminal back, leaving the
    // program in the background.
    void put_in_background() const;
    // A foreground job only: the shell hands the terminal to the program's
    // group again, as fg does before it continues the job.
    void put_in_foreground() const;
    pid_t foreground_group() const;

    // All the program wrote, with the terminal's CR LF turned back into LF.
    std::string screen() const;

    termios settings() const;
    // The settings the terminal had before the program started.
    const termios &settings_at_start() const { return atStart_; }
    int unread_input() const;  // bytes typed but not read by anyone
    pid_t pid() const { return pid_; }

private:
    void drain(milliseconds timeout);
    // The program's next change of state (ended, stopped, continued), if
    // there is one yet.
    bool next_change(int &status) const;
    // Waits for the next change until deadline, keeping the screen read
    // and noting an end; nullopt when none came.
    std::optional<int> wait_change(std::chrono::steady_clock::time_point deadline);
    [[noreturn]] void run_shell(const std::string &program, const std::vector<std::string> &args,
                                const Env &env, const Start &start, int changes,
                                int commands) const;

    int master_ = -1;
    int slave_ = -1;     // held open so the terminal outlives the program
    pid_t shell_ = -1;   // a foreground job's parent
    int changes_ = -1;   // from the shell: the job's pid, then each of its wait statuses
    int commands_ = -1;  // to the shell
    termios atStart_{};
    pid_t pid_ = -1;
    bool exited_ = false;
    int waitStatus_ = 0;
    std::string screen_;
};

// Starts program with no controlling terminal at all (a new session),
// standard input from /dev/null; returns its wait status, or -1 if it
// did not end in time. Its standard output and error go to out.
int run_without_terminal(const std::vector<std::string> &command, const Env &env, std::string &out,
                         milliseconds timeout = LONG_WAIT);

// The command that runs program: as it is, or behind the words of the
// environment variable MONITOR_WRAPPER (a memory checker, say) when set.
std::vector<std::string> wrapped(const std::string &program);

bool same_settings(const termios &a, const termios &b);

int count_of(std::string_view haystack, std::string_view needle);

std::string read_file(const std::string &path);

}  // namespace testing_support
