// The one writer of the web's JSON: every text a PLC may hold comes out as
// a JSON string that reads back as that text (or, where its bytes are no
// UTF-8, with U+FFFD in their place), and the commas of nested members
// and elements fall where JSON has them.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plcsim/web/json_text.h"
#include "tests/case_names.h"

namespace testing_support {
namespace {

// json is compared byte for byte with what is written, read with what a parser makes of it. The
// two are given apart because bytes that are no UTF-8 come back as something other than text.
struct TextCase {
    const char *name;
    std::string text;
    std::string json;  // as written
    std::string read;  // as a JSON reader reads it back
};

class JsonString : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonString, IsWrittenAsJsonThatReadsBackAsTheText) {
    const TextCase &c = GetParam();
    const std::string written = plcsim::json_string(c.text);
    EXPECT_EQ(written, c.json);
    // The last argument turns exceptions off: a text that is no JSON gives a discarded value,
    // which the next line reports together with the text.
    const auto parsed = nlohmann::json::parse(written, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << written;
    EXPECT_EQ(parsed.get<std::string>(), c.read);
}

// U+FFFD in its three UTF-8 bytes. The cases below expect one for each rejected byte: two for E2
// 82 cut short, three for the surrogate ED A0 80, four for F4 90 80 80.
const std::string REPLACED = "\xEF\xBF\xBD";

// Texts with a zero byte need the explicit length, 3 for a, NUL and b, because a string made from
// the literal alone would end at the NUL. The byte 7F is escaped too, though JSON would let it
// stand.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonString,
    ::testing::Values(
        TextCase{"Plain", "MAIN.aLevels[3]", "\"MAIN.aLevels[3]\"", "MAIN.aLevels[3]"},
        TextCase{"Empty", "", "\"\"", ""},
        TextCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        TextCase{"ControlBytes", std::string("\n\t\x01\x1F\x7F", 5),
                 "\"\\n\\t\\u0001\\u001f\\u007f\"", std::string("\n\t\x01\x1F\x7F", 5)},
        TextCase{"ZeroByte", std::string("a\0b", 3), "\"a\\u0000b\"", std::string("a\0b", 3)},
        TextCase{"MarkupStaysText", "</script><b>", "\"</script><b>\"", "</script><b>"},
        TextCase{"TwoThreeAndFourByteUtf8", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
                 "\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\"",
                 "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        TextCase{"ALatin1Byte", "\xE4", "\"" + REPLACED + "\"", REPLACED},
        TextCase{"ALoneContinuationByte", "a\x80z", "\"a" + REPLACED + "z\"", "a" + REPLACED + "z"},
        TextCase{"ASequenceCutShortAtTheEnd", "a\xE2\x82", "\"a" + REPLACED + REPLACED + "\"",
                 "a" + REPLACED + REPLACED},
        TextCase{"AnOverlongSlash", "\xC0\xAF", "\"" + REPLACED + REPLACED + "\"",
                 REPLACED + REPLACED},
        TextCase{"ASurrogate", "\xED\xA0\x80", "\"" + REPLACED + REPLACED + REPLACED + "\"",
                 REPLACED + REPLACED + REPLACED},
        TextCase{"PastTheLastCodePoint", "\xF4\x90\x80\x80",
                 "\"" + REPLACED + REPLACED + REPLACED + REPLACED + "\"",
                 REPLACED + REPLACED + REPLACED + REPLACED}),
    CaseName{});

// 18446744073709551615 is the largest unsigned 64-bit number. A writer that went through a signed
// integer or a double would print other digits.
TEST(JsonWriter, PutsCommasBetweenMembersAndElementsAtEveryDepth) {
    std::string out;
    plcsim::JsonWriter json(out);
    json.begin_object()
        .key("generation")
        .number(std::uint64_t{18446744073709551615U})
        .key("empty")
        .begin_array()
        .end_array()
        .key("failures")
        .begin_array();
    // The first turn gives -7 and false, the second -8 and true. Only the second object needs a
    // comma before it, and neither needs one before its first key.
    for (int i = 0; i < 2; ++i) {
        json.begin_object().key("status").number(std::int32_t{-7 - i}).key("all").boolean(i == 1);
        json.end_object();
    }
    // Elements handed over as ready JSON need their commas like any others, and null is tried both
    // as an element and as a member's value.
    json.end_array()
        .key("rows")
        .begin_array()
        .raw("{\"name\":\"a\"}")
        .raw("{\"name\":\"b\"}")
        .null()
        .end_array()
        .key("moves")
        .null()
        .end_object();
    EXPECT_EQ(out,
              "{\"generation\":18446744073709551615,\"empty\":[],\"failures\":[{\"status\":-7,"
              "\"all\":false},{\"status\":-8,\"all\":true}],\"rows\":[{\"name\":\"a\"},{\"name\":"
              "\"b\"},null],\"moves\":null}");
    // Parsing the result as well catches an expected text that is itself no JSON.
    EXPECT_FALSE(nlohmann::json::parse(out, nullptr, false).is_discarded());
}

}  // namespace
}  // namespace testing_support
