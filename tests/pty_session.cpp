/*
 * Runs a program on a pseudo-terminal, writes keys to the master side and gathers the output in
 * screen_ for tests to wait on. The program is either a direct child leading its own session, or a
 * grandchild under a small forked shell; a positive shell_ marks the second case. That shell owns
 * the job's wait statuses and sends them up one pipe, while one-byte commands go down another.
 * Output is read only inside the waiting methods, so screen() shows what the last of them
 * collected.
 */
#include "tests/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char TAKE_TERMINAL_BACK = 'b';
constexpr char HAND_TERMINAL_TO_JOB = 'f';

// NONE also covers a poll that returns at once and a process that is not in such a call.
enum class PollWait { NONE, FOR_EVER, TIMED };

// How the process is blocked in poll(fds, 2, timeout), or in ppoll(fds, 2,
// timespec, ...) where the C library makes poll of that (a null timespec:
// for ever). /proc/PID/syscall shows the call a blocked process is in: its
// number and arguments.
PollWait poll_wait_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fds;
    std::string count;
    std::string timeout;
    // A running process has the word "running" here instead of a number, and one that is gone has
    // no file; both fail the extraction. The count is the second argument, printed in hex.
    if (!(in >> number >> fds >> count >> timeout) || count != "0x2") {
        return PollWait::NONE;
    }
#ifdef SYS_poll
    if (number == SYS_poll) {
        // The time-out is an int, so -1 may show as 32 bits or sign-extended to 64.
        if (timeout == "0xffffffffffffffff" || timeout == "0xffffffff") {
            return PollWait::FOR_EVER;
        }
        return timeout == "0x0" ? PollWait::NONE : PollWait::TIMED;
    }
#endif
    if (number != SYS_ppoll) {
        return PollWait::NONE;
    }
    // This argument is a pointer: only null means for ever, and the time it points to is not
    // looked at.
    return timeout == "0x0" ? PollWait::FOR_EVER : PollWait::TIMED;
}

bool in_key_wait(pid_t pid) { return poll_wait_of(pid) == PollWait::FOR_EVER; }

// Also sets up the rest of what the program inherits.
void attach_terminal(int slave, const Start &start) {
    // Ignored signals stay ignored across exec, whereas handlers would be reset.
    for (const int sig : start.ignoredSignals) {
        signal(sig, SIG_IGN);
    }
    if (start.stdinFromDevNull) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        close(devNull);
    } else {
        dup2(slave, 0);
    }
    // Copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 reach the program while
    // slave_ itself does not.
    dup2(slave, 1);
    dup2(slave, 2);
}

}  // namespace

PtySession::PtySession(const std::string &program, const std::vector<std::string> &args,
                       const Env &env, const Start &start) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Read before the fork, so the program cannot have changed anything yet.
    tcgetattr(slave_, &atStart_);
    if (!start.asForegroundJob) {
        pid_ = fork();
        if (pid_ == 0) {
            // Only a session leader without a terminal can acquire one, so setsid comes before
            // TIOCSCTTY.
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            attach_terminal(slave_, start);
            exec_program(program, args, env);
        }
        return;
    }
    int changes[2];
    int commands[2];
    if (pipe2(changes, O_CLOEXEC) != 0 || pipe2(commands, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    shell_ = fork();
    if (shell_ == 0) {
        close(changes[0]);
        close(commands[1]);
        run_shell(program, args, env, start, changes[1], commands[0]);
    }
    // With the parent's copy of the write end closed, a shell that dies early makes the read below
    // return 0 instead of blocking.
    close(changes[1]);
    close(commands[0]);
    changes_ = changes[0];
    commands_ = commands[1];
    // The shell writes the pid after handing over the terminal, so the job's group has it by the
    // time the constructor returns.
    if (read(changes_, &pid_, sizeof pid_) != static_cast<ssize_t>(sizeof pid_)) {
        throw std::runtime_error("the job did not start");
    }
    // Only now, since the read of the pid had to block; next_change must not.
    fcntl(changes_, F_SETFL, O_NONBLOCK);
}

// What an interactive shell does for a foreground job, and no more: it
// leads the session, hands the terminal to the job's process group and
// reports each change of the job's state. It leaves the terminal's
// settings alone, so what a test sees there is the program's doing.
void PtySession::run_shell(const std::string &program, const std::vector<std::string> &args,
                           const Env &env, const Start &start, int changes, int commands) const {
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    signal(SIGTTOU, SIG_IGN);  // handing the terminal round from the background
    const pid_t job = fork();
    if (job == 0) {
        // Parent and child both set the group and hand over the terminal, so it is done whichever
        // runs first: before the exec here, and before the pid is reported there.
        setpgid(0, 0);
        tcsetpgrp(slave_, getpid());
        // The ignored SIGTTOU was inherited from the shell and would outlive exec.
        signal(SIGTTOU, SIG_DFL);
        attach_terminal(slave_, start);
        exec_program(program, args, env);
    }
    setpgid(job, job);
    tcsetpgrp(slave_, job);
    (void)write(changes, &job, sizeof job);
    bool listening = true;
    for (;;) {
        pollfd pfd{commands, POLLIN, 0};
        // Once the command pipe is closed it would report a hang-up at every poll, so it is left
        // out and poll becomes a plain 5 ms sleep between looks at the job.
        if (poll(&pfd, listening ? 1 : 0, 5) > 0) {
            char command = 0;
            if (read(commands, &command, 1) != 1) {
                listening = false;  // the test is done with the job
                kill(job, SIGKILL);
            } else if (command == TAKE_TERMINAL_BACK) {
                tcsetpgrp(slave_, getpgrp());
            } else if (command == HAND_TERMINAL_TO_JOB) {
                tcsetpgrp(slave_, job);
            }
        }
        int status = 0;
        if (waitpid(job, &status, WNOHANG | WUNTRACED | WCONTINUED) == job) {
            (void)write(changes, &status, sizeof status);
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                // Not exit, which would run the exit handlers and flush the stdio buffers copied
                // from the test process.
                _exit(0);
            }
        }
    }
}

PtySession::PtySession(const std::vector<std::string> &command, const Env &env, const Start &start)
    : PtySession(command.at(0), std::vector<std::string>(command.begin() + 1, command.end()), env,
                 start) {}

PtySession::~PtySession() {
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        // Only a direct child can be reaped here; a job is the shell's child.
        if (shell_ < 0) {
            waitpid(pid_, nullptr, 0);
        }
    }
    if (shell_ > 0) {
        // Closing this pipe makes the shell kill the job and leave once it has ended. changes_
        // stays open until then, so the shell's last status still has a reader.
        close(commands_);
        waitpid(shell_, nullptr, 0);
        close(changes_);
    }
    close(master_);
    close(slave_);
}

// Does not block: an empty pipe or an unchanged child gives false. Each change is delivered once.
// A direct child is not watched for being continued, so wait_continued cannot succeed for it.
bool PtySession::next_change(int &status) const {
    if (shell_ > 0) {
        return read(changes_, &status, sizeof status) == static_cast<ssize_t>(sizeof status);
    }
    return waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_;
}

// Returns once the byte is in the pipe; foreground_group() shows the change only after the shell
// has acted on it.
void PtySession::put_in_background() const {
    if (write(commands_, &TAKE_TERMINAL_BACK, 1) != 1) {
        throw std::runtime_error("the shell is gone");
    }
}

void PtySession::put_in_foreground() const {
    if (write(commands_, &HAND_TERMINAL_TO_JOB, 1) != 1) {
        throw std::runtime_error("the shell is gone");
    }
}

// Asked through the master, because the slave is not this process's controlling terminal and would
// refuse.
pid_t PtySession::foreground_group() const { return tcgetpgrp(master_); }

// The keys pass through the terminal's line discipline: byte 3, for instance, becomes SIGINT while
// ISIG and the default interrupt character are set.
void PtySession::type(std::string_view keys) const {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        throw std::runtime_error("could not type into the terminal");
    }
}

// Makes at most one read of up to 4096 bytes, so callers loop.
void PtySession::drain(milliseconds timeout) {
    pollfd pfd{master_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) {
        return;
    }
    char buf[4096];
    const ssize_t got = read(master_, buf, sizeof buf);
    if (got > 0) {
        screen_.append(buf, static_cast<std::size_t>(got));
    }
}

// Counts over the whole screen since the start, so waiting for a second appearance takes a count
// of 2, not a second call.
bool PtySession::wait_for(std::string_view text, int count, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (count_of(screen(), text) < count) {
        if (Clock::now() >= deadline) {
            return false;
        }
        drain(milliseconds(10));
    }
    return true;
}

bool PtySession::wait_until(const std::function<bool()> &done, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The condition is tested before the deadline, so even a zero time-out tests it once. The
    // drain is both the pause and what keeps the program from blocking on a full terminal.
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        drain(milliseconds(10));
    }
    return true;
}

bool PtySession::wait_for_key_wait(milliseconds timeout) {
    return wait_until([this] { return in_key_wait(pid_); }, timeout);
}

// Does not drain, since 10 ms spent there could miss the short wait; output stays in the terminal
// for a later drain.
bool PtySession::wait_for_rest_of_key_wait(milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (poll_wait_of(pid_) != PollWait::TIMED) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool PtySession::wait_for_raw_terminal(milliseconds timeout) {
    return wait_until([this] { return (settings().c_lflag & ICANON) == 0; }, timeout);
}

// Takes a deadline, not a duration, so callers can loop over several changes within one time-out.
std::optional<int> PtySession::wait_change(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        drain(milliseconds(0));
        int status = 0;
        if (next_change(status)) {
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                exited_ = true;
                waitStatus_ = status;
            }
            return status;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return std::nullopt;
}

int PtySession::wait_exit(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Stops and continues are read and dropped here; only an end sets exited_.
    while (!exited_ && wait_change(deadline)) {
    }
    if (!exited_) {
        kill(pid_, SIGKILL);
        if (shell_ < 0) {
            waitpid(pid_, nullptr, 0);
        }
        // Keeps the destructor from signalling this pid again.
        exited_ = true;
        return -1;
    }
    drain(milliseconds(50));
    return waitStatus_;
}

// Drops other changes on the way, as wait_continued does, so call the two in the order the events
// are expected.
int PtySession::wait_stop(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!exited_) {
        const std::optional<int> status = wait_change(deadline);
        if (!status) {
            break;
        }
        if (WIFSTOPPED(*status)) {
            return WSTOPSIG(*status);
        }
    }
    return -1;
}

bool PtySession::wait_continued(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!exited_) {
        const std::optional<int> status = wait_change(deadline);
        if (!status) {
            break;
        }
        if (WIFCONTINUED(*status)) {
            return true;
        }
    }
    return false;
}

// Works on the raw bytes at each call, so a CR LF split between two reads is still joined. Only a
// CR right before LF goes: "a\r\r\nb" becomes "a\r\nb".
std::string PtySession::screen() const {
    std::string text;
    for (std::size_t i = 0; i < screen_.size(); ++i) {
        if (!(screen_[i] == '\r' && i + 1 < screen_.size() && screen_[i + 1] == '\n')) {
            text += screen_[i];
        }
    }
    return text;
}

termios PtySession::settings() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

// In canonical mode Linux counts only finished lines.
int PtySession::unread_input() const {
    int n = 0;
    ioctl(slave_, FIONREAD, &n);
    return n;
}

int run_without_terminal(const std::vector<std::string> &command, const Env &env, std::string &out,
                         milliseconds timeout) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();  // a new session has no controlling terminal
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        // Only 0, 1 and 2 are handed on: a process the program leaves
        // behind must not hold the pipe open, or reading it would not end.
        close(devNull);
        close(pipeFds[0]);
        close(pipeFds[1]);
        exec_program(command.at(0), std::vector<std::string>(command.begin() + 1, command.end()),
                     env);
    }
    // Otherwise the read loop below would never see the end of the pipe.
    close(pipeFds[1]);
    int status = 0;
    const bool ended = wait_child(pid, status, timeout);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    char buf[4096];
    ssize_t got = 0;
    while ((got = read(pipeFds[0], buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    return ended ? status : -1;
}

// Splits at white space, with no quoting: "checker -q" and prog give {checker, -q, prog}. The
// result is never empty.
std::vector<std::string> wrapped(const std::string &program) {
    std::vector<std::string> command;
    if (const char *wrapper = std::getenv("MONITOR_WRAPPER")) {
        std::istringstream words(wrapper);
        for (std::string word; words >> word;) {
            command.push_back(word);
        }
    }
    command.push_back(program);
    return command;
}

// Compares by field because padding bytes may differ between equal structures.
bool same_settings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Matches do not overlap: "aa" is found once in "aaa". needle must not be empty, or the search
// would not advance.
int count_of(std::string_view haystack, std::string_view needle) {
    int n = 0;
    for (auto pos = haystack.find(needle); pos != std::string_view::npos;
         pos = haystack.find(needle, pos + needle.size())) {
        ++n;
    }
    return n;
}

// A file that cannot be opened gives an empty string, like an empty file.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testing_support
