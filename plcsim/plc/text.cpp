/*
 * Builds the escaped copy in one pass: printable ASCII goes through as it is, other bytes become a
 * named escape or two hex digits.
 */
#include "plcsim/plc/text.h"

namespace plcsim::text {

std::string visible(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        // Where char is signed, 0xEF would be negative and index outside HEX; unsigned, it splits
        // into 14 and 15, giving \xef.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
            continue;
        }
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\v':
            out += "\\v";
            break;
        default: {
            constexpr const char *HEX = "0123456789abcdef";
            out += "\\x";
            out += HEX[byte >> 4U];
            out += HEX[byte & 0xFU];
        }
        }
    }
    return out;
}

}  // namespace plcsim::text
