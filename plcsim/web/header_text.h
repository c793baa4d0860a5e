// A request header's value as HTTP reads it: the blanks around it (spaces
// and tabs, what HTTP calls optional whitespace) are no part of it, and
// its tokens (a media type, a coding, a scheme) match in any case.
#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace plcsim {

inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

inline bool same_text_any_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace plcsim
