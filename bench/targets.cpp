/*
 * Strips the target options from the command line, records each figure that goes over its limit,
 * and turns the tally into a closing line and an exit status. take builds the object that hold
 * then adds to and finish only reads, so finish belongs after the last hold. Without --check the
 * status is 0 whatever was missed.
 */
#include "bench/targets.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// The CPUs this process (and what it starts) may run on.
int cpus_allowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // 0 when the affinity cannot be read, which finish takes as no reason to print its note on
    // CPUs.
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace

bool help_asked(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return true;
        }
    }
    return false;
}

std::optional<Targets> Targets::take(const char *program, int &argc, char **argv) {
    Targets targets;
    targets.program_ = program;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            targets.check_ = true;
        } else if (std::strcmp(argv[i], "--target") == 0) {
            char *end = nullptr;
            const double target = i + 1 < argc ? std::strtod(argv[i + 1], &end) : 0;
            // end stays null when nothing follows --target; "abc" leaves it at the start and
            // "1.5x" on the x. The negated comparison also refuses NaN, which target < 0 would let
            // through.
            if (end == nullptr || end == argv[i + 1] || *end != '\0' || !(target >= 0)) {
                std::fprintf(stderr, "%s: --target needs a number, at least 0\n", program);
                return std::nullopt;
            }
            targets.given_ = target;
            ++i;
        } else {
            // kept never passes i, so only entries already read are overwritten: prog --check
            // --rounds 7 becomes prog --rounds 7, with argc 3.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return targets;
}

bool Targets::hold(const std::string &figure, double value, double own) {
    ++held_;
    const double target = of(own);
    // A value equal to the target passes; NaN compares false and so counts as a miss.
    if (value <= target) {
        return true;
    }
    missed_.push_back({figure, value, target});
    return false;
}

int Targets::finish() const {
    if (held_ == 0) {
        std::printf("%s: no figure with a target was measured\n", program_.c_str());
        return check_ ? 1 : 0;
    }
    if (missed_.empty()) {
        std::printf("%s: every figure within its target (%d)\n", program_.c_str(), held_);
        return 0;
    }
    if (const int cpus = cpus_allowed(); !pinned_.empty() && cpus > 1) {
        std::printf(
            "%s: this run was free to use %d CPUs; its targets assume one, as they were "
            "measured: %s\n",
            program_.c_str(), cpus, pinned_.c_str());
    }
    std::string line = program_ + ": MISSED " + std::to_string(missed_.size()) + " of " +
                       std::to_string(held_) + " targets:";
    for (const Missed &m : missed_) {
        char figure[64];
        std::snprintf(figure, sizeof figure, " %.2f, target at most %.2f;", m.value, m.target);
        line += " " + m.figure + figure;
    }
    line.pop_back();
    std::printf("%s\n", line.c_str());
    return check_ ? 1 : 0;
}

}  // namespace bench
