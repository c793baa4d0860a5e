// The command under test, as plcsim run starts it: in a session of its own
// whose controlling terminal and standard input are a fresh pseudo-
// terminal, so that a program that reads its keys from the terminal runs
// as it would in a terminal window; its standard output and standard error
// are two pipes, kept apart. Every descriptor is non-blocking, for an
// event loop to wait on.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace plcsim::scenario {

class CommandChild {
public:
    CommandChild() = default;
    ~CommandChild();
    CommandChild(const CommandChild &) = delete;
    CommandChild &operator=(const CommandChild &) = delete;

    // Runs command[0] (found on PATH without a slash) with the rest as its
    // arguments and env added to this process's environment; why it could
    // not start (the program not found, say), or "".
    std::string start(const std::vector<std::string> &command,
                      const std::vector<std::pair<std::string, std::string>> &env);

    pid_t pid() const { return pid_; }
    // Readable when the command has ended (a pidfd).
    int end_fd() const { return endFd_; }
    int terminal_fd() const { return master_; }
    int out_fd() const { return out_; }
    int err_fd() const { return err_; }

    // Bytes typed on its terminal.
    void type(const std::string &bytes) const;
    // Reads what is there from one of its descriptors into its record; false
    // once that one has ended (and is closed).
    bool read_from(int fd);
    const std::string &out() const { return outText_; }
    const std::string &err() const { return errText_; }

    // Its wait status once it has ended (nullopt before): reaps it.
    std::optional<int> ended();
    // The signal to its whole session, what it started too.
    void signal(int sig) const;
    bool running() const { return pid_ > 0 && !status_; }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;  // held so that the terminal stays until the command has ended
    int out_ = -1;
    int err_ = -1;
    int endFd_ = -1;
    std::optional<int> status_;
    std::string outText_;
    std::string errText_;
};

}  // namespace plcsim::scenario
