// Blanks and trimming, as the symbol files and the value texts read them,
// and text from outside made fit to be shown in a message.
#pragma once

#include <string>
#include <string_view>

namespace plcsim::text {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// The text with every byte that is not printable ASCII escaped as C writes
// it (\t, \f, \x00, \xef): a NUL can no longer cut a message short, nor a
// byte-order mark or a control character hide in it or steer the terminal.
std::string visible(std::string_view s);

}  // namespace plcsim::text
