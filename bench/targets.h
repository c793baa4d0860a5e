// The targets a benchmark holds its figures to. Each figure is set against
// its target as it is printed, and the benchmark's last line says whether
// every one was met or which were missed; asked to check (--check), a miss
// ends it with status 1, as syscalls_per_request --check does.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Whether the command line asks for the usage (--help or -h): then the
// benchmark prints it and runs nothing, whatever else the line holds.
bool help_asked(int argc, char **argv);

class Targets {
public:
    // Takes its own options out of argv, so that whatever reads the rest
    // (Google Benchmark) never sees them:
    //   --check       exit 1 when a figure misses its target
    //   --target R    every target is R in place of its own (a target no
    //                 run can meet shows what a miss does)
    // Nullopt, after a line on standard error, when --target has no number.
    static std::optional<Targets> take(const char *program, int &argc, char **argv);

    // The target to hold a figure to: its own, or the one given.
    double of(double own) const { return given_ ? *given_ : own; }

    // The targets are stated for a run on one CPU, every process of it
    // sharing that CPU, as they were measured; pinned is the command that
    // runs it so. A miss on a run free to use more CPUs says that (the
    // figures swing with where the scheduler puts each process).
    void stated_for_one_cpu(std::string pinned) { pinned_ = std::move(pinned); }

    // Notes whether value is at most the figure's target; true when it is.
    bool hold(const std::string &figure, double value, double own);

    // Prints the last line, and returns the exit status: 1 when checking
    // and a figure missed its target or none was measured, else 0.
    int finish() const;

private:
    struct Missed {
        std::string figure;
        double value;
        double target;
    };
    std::string program_;
    std::string pinned_;  // empty: the targets hold on any run
    bool check_ = false;
    std::optional<double> given_;
    int held_ = 0;
    std::vector<Missed> missed_;
};

}  // namespace bench
