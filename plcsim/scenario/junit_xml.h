// The verdicts of a scenario's run as JUnit XML, which CI systems read: a
// test case per expectation, its evidence in a failure's text, the
// command's output beside them. Any bytes may stand in a name or a line
// (a symbol's value, a command's output): each is made text that XML 1.0
// takes whole, by escaping of our own (xml_text) rather than a library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plcsim/scenario/expectations.h"

namespace plcsim::scenario {

// The text as an XML attribute's value or an element's text may hold it:
// & < > " ' as entities, tab, newline and carriage return as character
// references (so that an attribute keeps them), every other control byte,
// every byte of invalid UTF-8 and every character XML 1.0 forbids as
// \xNN, so that nothing is lost from sight and the file always parses.
std::string xml_text(std::string_view text);

struct JunitRun {
    std::string name;  // the scenario's file
    std::vector<Verdict> verdicts;
    const CommandEnd *end = nullptr;
    std::uint64_t seed = 0;
    double seconds = 0;
};

std::string junit_xml(const JunitRun &run);

}  // namespace plcsim::scenario
