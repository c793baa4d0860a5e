// The one way plcsim web writes JSON: appended to a text in place, with
// the commas between members and elements its own business, so that an
// answer of 100 000 rows is written once, into a buffer made once, and no
// row becomes a tree of values first. A text goes out as UTF-8; a byte
// that is none (a value of a STRING may hold any) becomes U+FFFD, so the
// answer is JSON whatever the PLC holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plcsim {

// text as a JSON string, quotes and all, appended to out.
void append_json_string(std::string &out, std::string_view text);
std::string json_string(std::string_view text);

class JsonWriter {
public:
    explicit JsonWriter(std::string &out) : out_(out) {}

    JsonWriter &begin_object() { return open('{'); }
    JsonWriter &end_object() { return close('}'); }
    JsonWriter &begin_array() { return open('['); }
    JsonWriter &end_array() { return close(']'); }
    // A member's name; its value is what is written next.
    JsonWriter &key(std::string_view name);

    JsonWriter &string(std::string_view text);
    JsonWriter &number(std::uint64_t n);
    JsonWriter &number(std::int64_t n);
    JsonWriter &number(std::uint32_t n) { return number(std::uint64_t{n}); }
    JsonWriter &number(std::int32_t n) { return number(std::int64_t{n}); }
    JsonWriter &boolean(bool b);
    JsonWriter &null();
    // JSON made elsewhere (a row kept whole), written as one value.
    JsonWriter &raw(std::string_view json);

private:
    JsonWriter &open(char bracket);
    JsonWriter &close(char bracket);
    // The comma before a value, unless it is its container's first or
    // follows its key.
    void before_value();

    std::string &out_;
    // For each container open, whether a value is in it yet.
    std::vector<bool> filled_;
    bool afterKey_ = false;
};

}  // namespace plcsim
