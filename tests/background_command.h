// A command that runs beside the test until the test stops it, as one in a
// second terminal would: plcsim trace or plcsim watch.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/router_process.h"

namespace testing_support {

class BackgroundCommand {
public:
    // Starts program with args, standard input from /dev/null, its output
    // and error each into a file of its own.
    BackgroundCommand(const std::string &program, const std::vector<std::string> &args);
    ~BackgroundCommand();
    BackgroundCommand(const BackgroundCommand &) = delete;
    BackgroundCommand &operator=(const BackgroundCommand &) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const { return read_file(outPath_); }
    std::string err() const { return read_file(errPath_); }
    // Waits until its output shows text.
    bool wait_for(const std::string &text, milliseconds timeout = LONG_WAIT) const;
    // Sends the signal and waits for the end; the wait status, -1 on time-out.
    int stop(int signal);

private:
    TempDir dir_;
    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = -1;
};

}  // namespace testing_support
