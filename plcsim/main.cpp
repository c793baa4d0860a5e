// plcsim: the simulated router of the local node with its PLC runtime at
// port 801, and the commands that steer it while it runs.
#include <string>
#include <vector>

#include "plcsim/cli/command_line.h"

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return plcsim::cli::run_command_line(args);
}
