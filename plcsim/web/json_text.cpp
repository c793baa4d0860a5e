/*
 * Builds JSON by appending, and remembers only what the commas need: one flag for each open
 * container and one for a key that awaits its value. Keys and values alike pass before_value,
 * which reads and updates those flags, before their own text goes out. The caller pairs the
 * brackets, as close pops a flag and needs one there.
 */
#include "plcsim/web/json_text.h"

#include <charconv>

namespace plcsim {

namespace {

// The length of the UTF-8 sequence that starts text at i, or 0 when the
// bytes there are none (overlong forms, surrogates and code points past
// U+10FFFF included, as a JSON reader refuses them).
std::size_t utf8_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // The bound is checked before the byte is read, so a sequence cut off by the end of the text
    // counts as none.
    const auto follows = [&](std::size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return follows(i + 1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!follows(i + 1) || !follows(i + 2)) {
            return 0;
        }
        const unsigned char second = byte(i + 1);
        // E0 with a second byte under A0 would be overlong (below U+0800), and ED with A0 or more
        // would be a surrogate (from U+D800).
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0)) {
            return 0;
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!follows(i + 1) || !follows(i + 2) || !follows(i + 3)) {
            return 0;
        }
        const unsigned char second = byte(i + 1);
        // Under F0 90 a code point would fit in three bytes; from F4 90 on it lies past U+10FFFF.
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

}  // namespace

void append_json_string(std::string &out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                // The byte's two halves make the last two digits: 0x1F gives 1 and f.
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
            }
            ++i;
        } else if (const std::size_t n = utf8_length(text, i); n != 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD for the byte that is no UTF-8
            ++i;
        }
    }
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

void JsonWriter::before_value() {
    // A key has already put the comma and marked its container, so the value after it does
    // neither: in {"a":1,"b":2} the comma is written by the key b.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!filled_.empty()) {
        if (filled_.back()) {
            out_ += ',';
        }
        filled_.back() = true;
    }
}

JsonWriter &JsonWriter::open(char bracket) {
    // The comma belongs to the container around this one, so it is settled before the new flag is
    // pushed, false as nothing is inside yet.
    before_value();
    out_ += bracket;
    filled_.push_back(false);
    return *this;
}

JsonWriter &JsonWriter::close(char bracket) {
    out_ += bracket;
    filled_.pop_back();
    return *this;
}

JsonWriter &JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter &JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
    return *this;
}

JsonWriter &JsonWriter::number(std::uint64_t n) {
    before_value();
    // The longest value, 18446744073709551615, has 20 digits, so it fits; to_chars writes no
    // terminating zero, hence the end pointer.
    char digits[24];
    auto *const end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out_.append(digits, end);
    return *this;
}

JsonWriter &JsonWriter::number(std::int64_t n) {
    before_value();
    char digits[24];
    auto *const end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out_.append(digits, end);
    return *this;
}

JsonWriter &JsonWriter::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

JsonWriter &JsonWriter::raw(std::string_view json) {
    before_value();
    out_.append(json);
    return *this;
}

}  // namespace plcsim
