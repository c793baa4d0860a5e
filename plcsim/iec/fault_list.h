// The faults one reading of the PLC's sources found, as one failure's
// text: a line each, so that a run shows them all, up to a bound that
// keeps a file of nothing but faults from flooding the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plcsim {

inline constexpr std::size_t MAX_FAULTS_SHOWN = 20;

// The lines joined by '\n', the first MAX_FAULTS_SHOWN of them and then
// "and N more faults".
inline std::string fault_report(const std::vector<std::string> &lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < MAX_FAULTS_SHOWN; ++i) {
        out += (i == 0 ? "" : "\n") + lines[i];
    }
    if (lines.size() > MAX_FAULTS_SHOWN) {
        const std::size_t more = lines.size() - MAX_FAULTS_SHOWN;
        out += "\nand " + std::to_string(more) + (more == 1 ? " more fault" : " more faults");
    }
    return out;
}

}  // namespace plcsim
