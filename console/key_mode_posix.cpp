// The controlling terminal belongs to the watch: in key mode from the start
// to the end, given back exactly as it was found on every way out a
// process can catch. Signal handlers only touch what is set up before they
// go in and torn down after they are out, and call only async-signal-safe
// functions.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "console/read_key.h"
#include "console/terminal_posix.h"

namespace console {

namespace {

const KeyMode *holder = nullptr;  // the one that took the terminal
int ttyFd = -1;
int wakeRead = -1;
int wakeWrite = -1;
termios atStart{};
termios keys{};
volatile sig_atomic_t endRequested = 0;

// Signals that ask the program to end: the watch ends as on a key.
constexpr std::array END_SIGNALS{SIGTERM, SIGHUP, SIGINT};

// The other signals whose default ends the process and that can be caught.
constexpr std::array FATAL_SIGNALS{
    SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,    SIGSEGV, SIGPIPE,
    SIGALRM,   SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// What each signal did before the watch; handlers go in only over the
// default, so a signal the caller ignores (nohup, a background job) stays
// ignored and a sanitizer's own handler stays in place. Indexed by signal
// number; every signal above is below NSIG.
std::array<struct sigaction, NSIG> previous{};
std::array<bool, NSIG> installed{};

termios key_mode_of(const termios &found) {
    termios t = found;
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// Also from a background process group (after a stop, or a read that
// failed with EIO there): giving the terminal back must not stop the
// process on SIGTTOU.
void give_back_terminal() {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetattr(ttyFd, TCSANOW, &atStart);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void set_action(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Two requests to end that come together are still two.
    for (const int other : END_SIGNALS) {
        sigaddset(&action.sa_mask, other);
    }
    // A request under way is not cut short: the library's calls go on.
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

void set_default(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// The signal is blocked while its handler runs, so it is delivered, with
// its default action, the moment the handler returns.
void die_by(int sig) {
    give_back_terminal();
    set_default(sig);
    raise(sig);
}

extern "C" void on_end_signal(int sig) {
    const int savedErrno = errno;
    if (endRequested != 0) {
        die_by(sig);  // for a request that does not come back
    } else {
        endRequested = 1;
        const char byte = 1;
        (void)write(wakeWrite, &byte, 1);
    }
    errno = savedErrno;
}

extern "C" void on_fatal_signal(int sig) { die_by(sig); }

extern "C" void on_continue(int) {
    const int savedErrno = errno;
    // Continued in the background (bg), the terminal is the shell's: key
    // mode is taken again when the program is brought to the foreground.
    if (tcgetpgrp(ttyFd) == getpgrp()) {
        tcsetattr(ttyFd, TCSANOW, &keys);
    }
    errno = savedErrno;
}

extern "C" void on_stop(int) {
    const int savedErrno = errno;
    give_back_terminal();
    // Stop by SIGTSTP itself, so the shell sees the job stopped as usual.
    set_default(SIGTSTP);
    raise(SIGTSTP);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // the process stops here...
    sigprocmask(SIG_BLOCK, &tstp, nullptr);    // ...and goes on once continued
    set_action(SIGTSTP, on_stop);
    on_continue(SIGCONT);
    errno = savedErrno;
}

void install(int sig, void (*handler)(int)) {
    struct sigaction found {};
    if (sigaction(sig, nullptr, &found) != 0 || (found.sa_flags & SA_SIGINFO) != 0 ||
        found.sa_handler != SIG_DFL) {
        return;
    }
    previous[static_cast<std::size_t>(sig)] = found;
    installed[static_cast<std::size_t>(sig)] = true;
    set_action(sig, handler);
}

template <typename Each>
void for_each_handled_signal(Each each) {
    for (const int sig : END_SIGNALS) {
        each(sig, on_end_signal);
    }
    for (const int sig : FATAL_SIGNALS) {
        each(sig, on_fatal_signal);
    }
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        each(sig, on_fatal_signal);
    }
#endif
    each(SIGTSTP, on_stop);
    each(SIGCONT, on_continue);
}

bool make_wake_pipe() {
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) {
        return false;
    }
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    // A handler must never block on a full pipe; one byte is enough.
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    wakeRead = ends[0];
    wakeWrite = ends[1];
    return true;
}

}  // namespace

namespace terminal {

int fd() { return ttyFd; }
int wake_fd() { return wakeRead; }
bool end_requested() { return endRequested != 0; }

}  // namespace terminal

KeyMode::KeyMode() {
    if (holder != nullptr) {
        return;  // already held by a KeyMode further out
    }
    // The controlling terminal, not standard input: the keys come from the
    // operator whatever stdin is, as on the Windows console.
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    termios found{};
    if (tcgetattr(fd, &found) != 0 || !make_wake_pipe()) {
        close(fd);
        return;
    }
    atStart = found;
    keys = key_mode_of(found);
    endRequested = 0;
    ttyFd = fd;
    holder = this;
    for_each_handled_signal(install);
    // TCSANOW, not TCSAFLUSH: keys typed before the program took the
    // terminal are the operator's and count. Started in the background,
    // the process stops here on SIGTTOU until it is brought to the front.
    tcsetattr(fd, TCSANOW, &keys);
}

KeyMode::~KeyMode() {
    if (holder != this) {
        return;
    }
    sigset_t handled;
    sigemptyset(&handled);
    for_each_handled_signal([&handled](int sig, auto) { sigaddset(&handled, sig); });
    sigset_t before;
    sigprocmask(SIG_BLOCK, &handled, &before);
    for_each_handled_signal([](int sig, auto) {
        auto index = static_cast<std::size_t>(sig);
        if (installed[index]) {
            sigaction(sig, &previous[index], nullptr);
            installed[index] = false;
        }
    });
    give_back_terminal();
    close(ttyFd);
    close(wakeRead);
    close(wakeWrite);
    ttyFd = wakeRead = wakeWrite = -1;
    holder = nullptr;
    // A signal that came meanwhile now takes its course, the terminal
    // already given back.
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace console
