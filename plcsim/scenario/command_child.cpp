#include "plcsim/scenario/command_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plcsim::scenario {

namespace {

// What a pipe or the terminal gives at one read.
constexpr std::size_t READ_CHUNK = 4096;

void close_fd(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// In the forked child: its terminal, its outputs, its signals as a
// program started from a shell has them; then the program. Only calls
// safe after fork.
[[noreturn]] void run_child(const char *terminal, int outWrite, int errWrite, int told,
                            const std::vector<std::string> &command,
                            const std::vector<std::pair<std::string, std::string>> &env) {
    setsid();
    for (const auto &[name, value] : env) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    const int slave = open(terminal, O_RDWR);
    if (slave >= 0) {
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
    }
    dup2(outWrite, STDOUT_FILENO);
    dup2(errWrite, STDERR_FILENO);
    // plcsim ignores SIGPIPE; an ignored signal stays ignored across exec.
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char *> argv;
    argv.reserve(command.size() + 1);
    for (const std::string &word : command) {
        argv.push_back(const_cast<char *>(word.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    const int why = errno;
    (void)!write(told, &why, sizeof why);
    _exit(127);
}

}  // namespace

CommandChild::~CommandChild() {
    if (running()) {
        signal(SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    close_fd(master_);
    close_fd(slave_);
    close_fd(out_);
    close_fd(err_);
    close_fd(endFd_);
}

std::string CommandChild::start(const std::vector<std::string> &command,
                                const std::vector<std::pair<std::string, std::string>> &env) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        return std::string("cannot make a terminal for it: ") + std::strerror(errno);
    }
    const char *terminal = ptsname(master_);
    if (terminal == nullptr) {
        return std::string("cannot make a terminal for it: ") + std::strerror(errno);
    }
    // As a terminal window opens: 80 columns, 24 lines.
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ioctl(master_, TIOCSWINSZ, &size);
    const std::string terminalPath = terminal;
    int outPipe[2];
    int errPipe[2];
    int toldPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
        pipe2(toldPipe, O_CLOEXEC) != 0) {
        return std::string("cannot make its pipes: ") + std::strerror(errno);
    }
    slave_ = open(terminalPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
        close(toldPipe[0]);
        run_child(terminalPath.c_str(), outPipe[1], errPipe[1], toldPipe[1], command, env);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    close(toldPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    if (pid_ < 0) {
        close(toldPipe[0]);
        return std::string("cannot start it: ") + std::strerror(errno);
    }
    // Nothing comes down the pipe when the program was started: exec closed it.
    int why = 0;
    ssize_t n = 0;
    do {
        n = read(toldPipe[0], &why, sizeof why);
    } while (n < 0 && errno == EINTR);
    close(toldPipe[0]);
    if (n == sizeof why) {
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
        return "cannot run " + command[0] + ": " + std::strerror(why);
    }
    for (const int fd : {master_, out_, err_}) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    endFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (endFd_ < 0) {
        return std::string("cannot watch for its end: ") + std::strerror(errno);
    }
    return "";
}

void CommandChild::type(const std::string &bytes) const {
    std::size_t done = 0;
    while (master_ >= 0 && done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the terminal is gone with the command, or full: the key is lost
        }
        done += static_cast<std::size_t>(n);
    }
}

bool CommandChild::read_from(int fd) {
    char chunk[READ_CHUNK];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            if (fd == out_) {
                outText_.append(chunk, static_cast<std::size_t>(n));
            } else if (fd == err_) {
                errText_.append(chunk, static_cast<std::size_t>(n));
            }
            // What the terminal shows (the keys' echo) is read only so that
            // the command never blocks on a full terminal.
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The end, or EIO from a terminal whose last user has gone.
        if (fd == out_) {
            close_fd(out_);
        } else if (fd == err_) {
            close_fd(err_);
        } else if (fd == master_) {
            close_fd(master_);
        }
        return false;
    }
}

std::optional<int> CommandChild::ended() {
    if (!status_ && pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            close_fd(slave_);  // the terminal ends with its last user
        }
    }
    return status_;
}

void CommandChild::signal(int sig) const {
    if (running()) {
        kill(-pid_, sig);
    }
}

}  // namespace plcsim::scenario
