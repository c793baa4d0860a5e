#include "plcsim/plc/wide_string_text.h"

#include <array>
#include <cctype>
#include <cstring>

namespace plcsim {

namespace {

constexpr const char *HEX = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The code point UTF-8 begins with at text[i], moving i past it.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t &i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
        return lead;
    }
    int more = 0;
    char32_t cp = 0;
    if ((lead & 0xE0U) == 0xC0) {
        more = 1;
        cp = lead & 0x1FU;
    } else if ((lead & 0xF0U) == 0xE0) {
        more = 2;
        cp = lead & 0x0FU;
    } else if ((lead & 0xF8U) == 0xF0) {
        more = 3;
        cp = lead & 0x07U;
    } else {
        return std::nullopt;
    }
    for (int k = 0; k < more; ++k) {
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6U) | (static_cast<unsigned char>(text[i++]) & 0x3FU);
    }
    constexpr std::array<char32_t, 4> LEAST{0, 0x80, 0x800, 0x10000};
    if (cp < LEAST.at(static_cast<std::size_t>(more)) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;  // overlong, beyond Unicode, or a surrogate
    }
    return cp;
}

void append_utf16(std::u16string &out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10U));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FFU));
    }
}

}  // namespace

std::string wide_string_literal(std::span<const std::uint8_t> bytes, std::uint32_t length) {
    std::string out = "\"";
    for (std::uint32_t i = 0; i < length; ++i) {
        char16_t unit = 0;
        std::memcpy(&unit, bytes.data() + std::size_t{i} * 2, 2);
        if (unit == 0) {
            break;
        }
        if (unit == u'"' || unit == u'$') {
            out += '$';
            out += static_cast<char>(unit);
        } else if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            out += '$';
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += HEX[(unit >> static_cast<unsigned>(shift)) & 0xFU];
            }
        }
    }
    return out + "\"";
}

std::optional<std::u16string> read_wide_string(std::string_view text, std::string &why) {
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    if (text.starts_with('"') && !quoted) {
        why = "the text " + std::string(text) + " is not a WSTRING in double quotes";
        return std::nullopt;
    }
    if (quoted) {
        text = text.substr(1, text.size() - 2);
    }
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        if (quoted && text[i] == '"') {
            why = "a quote inside a WSTRING is written $\"";
            return std::nullopt;
        }
        if (quoted && text[i] == '$') {
            const std::string_view e = text.substr(i + 1);
            const char upper =
                e.empty() ? '\0'
                          : static_cast<char>(std::toupper(static_cast<unsigned char>(e[0])));
            if (e.size() >= 4 && hex_value(e[0]) >= 0 && hex_value(e[1]) >= 0 &&
                hex_value(e[2]) >= 0 && hex_value(e[3]) >= 0) {
                out += static_cast<char16_t>((hex_value(e[0]) << 12) | (hex_value(e[1]) << 8) |
                                             (hex_value(e[2]) << 4) | hex_value(e[3]));
                i += 5;
                continue;
            }
            if (upper == '"' || upper == '$' || upper == '\'') {
                out += static_cast<char16_t>(e[0]);
            } else if (upper == 'N' || upper == 'L') {
                out += u'\n';
            } else if (upper == 'R') {
                out += u'\r';
            } else if (upper == 'T') {
                out += u'\t';
            } else {
                why = "'$" + std::string(e.substr(0, 1)) +
                      "' is no escape of a WSTRING ($\", $$, $N, $R, $T or $ and four hex digits)";
                return std::nullopt;
            }
            i += 2;
            continue;
        }
        const auto cp = next_code_point(text, i);
        if (!cp) {
            why = "the text is not valid UTF-8";
            return std::nullopt;
        }
        append_utf16(out, *cp);
    }
    return out;
}

}  // namespace plcsim
