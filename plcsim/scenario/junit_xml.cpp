/*
 * Builds the whole JUnit report as one string. junit_xml counts the failures, writes the suite's
 * attributes and properties, then one test case per verdict, and last the command's output. Text
 * that varies passes through xml_text, directly or by way of attribute, and that is what keeps the
 * markup well formed; xml_text in turn relies on allowed_sequence to tell which bytes from 0x80 up
 * may be copied.
 */
#include "plcsim/scenario/junit_xml.h"

#include <array>
#include <cstdio>

namespace plcsim::scenario {

namespace {

std::string hex_byte(unsigned char c) {
    std::array<char, 8> out{};
    std::snprintf(out.data(), out.size(), "\\x%02x", c);
    return out.data();
}

// The length of the well-formed UTF-8 sequence at text[i] of a character
// XML 1.0 allows, or 0.
std::size_t allowed_sequence(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // C0 and C1 could only begin overlong forms, and F5 upward only codes past U+10FFFF, so they
    // are refused as leads, as is a stray continuation byte, 80 to BF. The mask keeps the lead's
    // own bits of the code: E2 gives 2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07U;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes would be read.
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0U) != 0x80U) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, which is
        // above the least code for three bytes, 0x800, so 3 is returned.
        code = (code << 6U) | (byte(i + k) & 0x3FU);
    }
    // Overlong forms, surrogates, U+FFFE and U+FFFF, and past U+10FFFF.
    const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    // These pass the byte tests above and show only in the code: E0 80 80 decodes to 0, below
    // 0x800, and ED A0 80 to the surrogate 0xD800.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF ||
        code > 0x10FFFF) {
        return 0;
    }
    return length;
}

// Escapes the value itself, so callers pass it raw; escaping it beforehand would turn & into
// &amp;amp;. The name is written as it is.
std::string attribute(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + xml_text(value) + "\"";
}

std::string joined_lines(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

}  // namespace

std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (const std::size_t length = allowed_sequence(text, i); length > 0) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                // Only this one byte is spelled out and the scan goes on at the next, so a good
                // character after a broken lead is kept: the byte C3 before an A gives \xc3A.
                out += hex_byte(c);
                ++i;
            }
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += hex_byte(c);
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out;
}

std::string junit_xml(const JunitRun &run) {
    // Counted ahead of the test cases because the suite's opening tag states the total.
    std::size_t failures = 0;
    for (const Verdict &v : run.verdicts) {
        failures += v.holds ? 0 : 1;
    }
    std::array<char, 32> seconds{};
    std::snprintf(seconds.data(), seconds.size(), "%.3f", run.seconds);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites>\n<testsuite" + attribute("name", run.name) +
           attribute("tests", std::to_string(run.verdicts.size())) +
           attribute("failures", std::to_string(failures)) + attribute("errors", "0") +
           attribute("time", seconds.data()) + ">\n";
    // A null end leaves the command's value empty here and omits the suite's output elements
    // below. An end whose ran is false still writes them.
    xml += "<properties><property" + attribute("name", "seed") +
           attribute("value", std::to_string(run.seed)) + "/><property" +
           attribute("name", "command") +
           attribute("value", run.end != nullptr ? end_text(*run.end) : "") + "/></properties>\n";
    for (const Verdict &v : run.verdicts) {
        // The verdict's expectation must not be null, and the scenario it points into must still
        // exist.
        const std::string name =
            "line " + std::to_string(v.expectation->line) + ": " + v.expectation->text;
        xml += "<testcase" + attribute("classname", run.name) + attribute("name", name) + ">";
        const std::string evidence = joined_lines(v.evidence);
        if (v.holds) {
            xml += "<system-out>" + xml_text(evidence) + "</system-out>";
        } else {
            // The last line of evidence becomes the short message, since a failed check puts there
            // what was missing or what happened instead; the element's text holds all of it.
            const std::string message = v.evidence.empty() ? "failed" : v.evidence.back();
            xml += "<failure" + attribute("message", message) + ">" + xml_text(evidence) +
                   "</failure>";
        }
        xml += "</testcase>\n";
    }
    if (run.end != nullptr) {
        xml += "<system-out>" + xml_text(joined_lines(run.end->out)) + "</system-out>\n";
        xml += "<system-err>" + xml_text(joined_lines(run.end->err)) + "</system-err>\n";
    }
    xml += "</testsuite>\n</testsuites>\n";
    return xml;
}

}  // namespace plcsim::scenario
