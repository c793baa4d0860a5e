/*
 * Builds the whole report as one string from verdicts already reached: it judges nothing itself,
 * but counts those that do not hold and words the summary line by that count.
 */
#include "plcsim/scenario/run_report.h"

namespace plcsim::scenario {

std::string report_text(const std::vector<Verdict> &verdicts, const CommandEnd &end,
                        std::uint64_t seed, const std::string &file) {
    std::string text = "\n";
    std::size_t failed = 0;
    for (const Verdict &v : verdicts) {
        failed += v.holds ? 0 : 1;
        // The expectation is reached through the verdict unchecked, so it must still be alive
        // here.
        text += std::string(v.holds ? "PASS" : "FAIL") + "  line " +
                std::to_string(v.expectation->line) + ": " + v.expectation->text + "\n";
        for (const std::string &line : v.evidence) {
            text += "        " + line + "\n";
        }
    }
    text += "the command " + end_text(end) + "\n";
    text += "seed " + std::to_string(seed) + "\n";
    const std::size_t all = verdicts.size();
    text += file + ": ";
    // Tested first, since no failures among no verdicts would otherwise read "all 0 expectations
    // hold".
    if (all == 0) {
        text += "no expectation to check\n";
    } else if (failed == 0) {
        text += all == 1 ? "the expectation holds\n"
                         : "all " + std::to_string(all) + " expectations hold\n";
    } else {
        text += std::to_string(failed) + " of " + std::to_string(all) +
                (all == 1 ? " expectation failed\n" : " expectations failed\n");
    }
    return text;
}

}  // namespace plcsim::scenario
