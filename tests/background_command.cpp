/*
 * Runs a program in a forked child whose output and error go to files that can be read while it
 * runs, with a positive pid_ marking a child still to be reaped.
 */
#include "tests/background_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

BackgroundCommand::BackgroundCommand(const std::string &program,
                                     const std::vector<std::string> &args)
    : outPath_(dir_.path() + "/out"), errPath_(dir_.path() + "/err") {
    const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        // The copies on 1 and 2 lack O_CLOEXEC and survive the exec; out and err close there.
        dup2(out, 1);
        dup2(err, 2);
        exec_program(program, args, {});
    }
    close(out);
    close(err);
}

BackgroundCommand::~BackgroundCommand() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool BackgroundCommand::wait_for(const std::string &text, milliseconds timeout) const {
    return eventually([&] { return out().find(text) != std::string::npos; }, timeout);
}

int BackgroundCommand::stop(int signal) {
    if (pid_ <= 0) {
        return -1;
    }
    const int status = stop_child(pid_, signal);
    // Keeps the destructor from signalling a pid the system may have given to another process.
    pid_ = -1;
    return status;
}

}  // namespace testing_support
