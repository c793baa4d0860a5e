// The PLC's types as a symbol file names them, their sizes, and the text
// of their values both ways; then the symbol file itself, good and bad.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/symbol_table.h"
#include "tests/case_names.h"

namespace {

using plcsim::format_value;
using plcsim::parse_type;
using plcsim::parse_value;
using Bytes = std::vector<std::uint8_t>;

// A row makes one round trip: declared is parsed to a type, typed is stored under it, and the
// bytes are shown and read again. declared and canonical may differ in case, spacing and brackets,
// so "string(10)" must come back as "STRING(10)".
struct TypeCase {
    // Letters and digits only: GoogleTest accepts nothing else but the underscore in the name of a
    // parameterised case, and two cases of one instantiation may not share a name.
    const char *name;
    const char *declared;   // as a symbol file writes it
    const char *canonical;  // as plcsim names it back
    // In bytes, for the whole value. A STRING(n) counts n + 1 because of its closing zero, and a
    // WSTRING(n) counts 2 * (n + 1), so WSTRING(4) takes 10.
    std::uint32_t size;
    const char *typed;  // a value as typed
    const char *shown;  // how it is shown
    Bytes bytes;        // in memory; empty: only the size is checked
};

// Holds no state of its own. It lets the Elementary, ProgramTypes and Arrays tables below run
// through the same test body, so a new type needs a new row and no new test.
class Types : public ::testing::TestWithParam<TypeCase> {};

TEST_P(Types, HaveTheirSizeAndReadBackWhatTheyShow) {
    const TypeCase &c = GetParam();
    const auto type = parse_type(c.declared);
    // Fatal, since the lines below look inside the parsed type. On failure the parser's own
    // message is printed, which says more than the row's name.
    ASSERT_TRUE(type) << type.error();
    EXPECT_EQ(type->name(), c.canonical);
    EXPECT_EQ(type->size(), c.size);
    const auto bytes = parse_value(*type, c.typed);
    ASSERT_TRUE(bytes) << bytes.error();
    // The length is checked even for rows that list no bytes, so every row proves that parse_value
    // fills exactly the size its type announces.
    ASSERT_EQ(bytes->size(), c.size);
    // An empty list can stand for "not given" because no type in these tables has size 0, so it is
    // never a real expectation.
    if (!c.bytes.empty()) {
        EXPECT_EQ(*bytes, c.bytes);
    }
    // The text is made from the stored bytes and not from what was typed, which is why the two may
    // differ: "2#1010" is stored as 10, 0, 0, 0 and shown as "16#0000000A".
    const std::string shown = format_value(*type, *bytes);
    EXPECT_EQ(shown, c.shown);
    // The second reading starts from the shown text. A form that loses digits or escapes would
    // still look plausible in the comparison above, but would give other bytes here.
    const auto again = parse_value(*type, shown);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *bytes) << "what is shown reads back as the same value";
}

// Bytes are listed lowest first: 0xBEEF is EF BE, and 21.5 as a REAL is 0x41AC0000, hence 00 00 AC
// 41. Strings are filled up with zeros: 'it$'s' stores the four characters it's and then seven
// zeros, which makes the 11 bytes of STRING(10). The lowest and highest values are there to catch
// a sign or a width handled wrongly at the edge.
INSTANTIATE_TEST_SUITE_P(
    Elementary, Types,
    ::testing::Values(
        TypeCase{"Bool", "BOOL", "BOOL", 1, "true", "TRUE", {1}},
        TypeCase{"ByteInDecimal", "BYTE", "BYTE", 1, "255", "16#FF", {0xFF}},
        TypeCase{"SintLowest", "SINT", "SINT", 1, "-128", "-128", {0x80}},
        TypeCase{"Usint", "usint", "USINT", 1, "255", "255", {0xFF}},
        TypeCase{"WordIn0x", "WORD", "WORD", 2, "0xBEEF", "16#BEEF", {0xEF, 0xBE}},
        TypeCase{"IntLowest", "INT", "INT", 2, "-32768", "-32768", {0x00, 0x80}},
        TypeCase{"Uint", "UINT", "UINT", 2, "65535", "65535", {0xFF, 0xFF}},
        TypeCase{"DwordInBinary", "DWORD", "DWORD", 4, "2#1010", "16#0000000A", {10, 0, 0, 0}},
        TypeCase{"DintLowest", "DINT", "DINT", 4, "-2147483648", "-2147483648", {0, 0, 0, 0x80}},
        TypeCase{"UdintHighest",
                 "UDINT",
                 "UDINT",
                 4,
                 "4294967295",
                 "4294967295",
                 {0xFF, 0xFF, 0xFF, 0xFF}},
        TypeCase{"LintLowest",
                 "LINT",
                 "LINT",
                 8,
                 "-9223372036854775808",
                 "-9223372036854775808",
                 {0, 0, 0, 0, 0, 0, 0, 0x80}},
        TypeCase{"UlintHighest", "ULINT", "ULINT", 8, "18446744073709551615",
                 "18446744073709551615", Bytes(8, 0xFF)},
        TypeCase{"Real", "REAL", "REAL", 4, "21.5", "21.5", {0x00, 0x00, 0xAC, 0x41}},
        TypeCase{"LrealShortestForm", "LREAL", "LREAL", 8, "0.1", "0.1", {}},
        TypeCase{"StringWithAQuote",
                 "string(10)",
                 "STRING(10)",
                 11,
                 "'it$'s'",
                 "'it$'s'",
                 {'i', 't', '\'', 's', 0, 0, 0, 0, 0, 0, 0}},
        TypeCase{"StringOfDefaultLength", "STRING", "STRING(80)", 81, "Pump 1", "'Pump 1'", {}},
        // DEL is no printable character either, though it lies above them all.
        TypeCase{"StringWithADelByte",
                 "STRING(4)",
                 "STRING(4)",
                 5,
                 "'a$7Fb'",
                 "'a$7Fb'",
                 {'a', 0x7F, 'b', 0, 0}},
        TypeCase{"StringWithATildeAndAControlByte",
                 "STRING(4)",
                 "STRING(4)",
                 5,
                 "'~$1F'",
                 "'~$1F'",
                 {'~', 0x1F, 0, 0, 0}}),
    testing_support::CaseName{});

// The types a program uses beside the numbers and strings: durations,
// dates, UTF-16 strings, addresses, subranges, and typed literals.
INSTANTIATE_TEST_SUITE_P(
    ProgramTypes, Types,
    ::testing::Values(
        TypeCase{"TimeLiteral", "TIME", "TIME", 4, "T#1s500ms", "T#1s500ms", {0xDC, 0x05, 0, 0}},
        TypeCase{"TimeFromMilliseconds", "time", "TIME", 4, "90061001", "T#1d1h1m1s1ms", {}},
        TypeCase{"TimeWithAFraction", "TIME", "TIME", 4, "TIME#1.5m", "T#1m30s", {}},
        TypeCase{"LtimeDownToNanoseconds",
                 "LTIME",
                 "LTIME",
                 8,
                 "LT#1ms2us3ns",
                 "LTIME#1ms2us3ns",
                 {0x13, 0x4A, 0x0F, 0, 0, 0, 0, 0}},
        TypeCase{"DateInALeapYear", "DATE", "DATE", 4, "D#2024-02-29", "D#2024-02-29", {}},
        TypeCase{
            "TimeOfDayShort", "TOD", "TIME_OF_DAY", 4, "TOD#12:30:15.25", "TOD#12:30:15.250", {}},
        TypeCase{"DateAndTimeShort",
                 "DT",
                 "DATE_AND_TIME",
                 4,
                 "DT#2024-01-31-23:59:59",
                 "DT#2024-01-31-23:59:59",
                 {}},
        TypeCase{"WstringOutsideAscii",
                 "WSTRING(4)",
                 "WSTRING(4)",
                 10,
                 "Grü\"",
                 "\"Gr$00FC$\"\"",
                 {'G', 0, 'r', 0, 0xFC, 0, '"', 0, 0, 0}},
        TypeCase{"WstringInBrackets",
                 "WSTRING[2]",
                 "WSTRING(2)",
                 6,
                 "\"$20AC\"",
                 "\"$20AC\"",
                 {0xAC, 0x20, 0, 0, 0, 0}},
        TypeCase{"StringInBrackets", "STRING[3]", "STRING(3)", 4, "abc", "'abc'", {}},
        TypeCase{"PointerIsAnAddress",
                 "POINTER TO INT",
                 "POINTER TO INT",
                 8,
                 "16#10",
                 "16#0000000000000010",
                 {0x10, 0, 0, 0, 0, 0, 0, 0}},
        TypeCase{"Lword", "LWORD", "LWORD", 8, "18446744073709551615", "16#FFFFFFFFFFFFFFFF",
                 Bytes(8, 0xFF)},
        TypeCase{
            "SubrangeTypedLiteral", "INT (0..100)", "INT(0..100)", 2, "INT#16#2A", "42", {42, 0}},
        TypeCase{"BoolTypedLiteral", "BOOL", "BOOL", 1, "BOOL#TRUE", "TRUE", {1}}),
    testing_support::CaseName{});

// Elements lie one after another with no gap, each at its type's full size: in ARRAY[-1..0] OF
// STRING(4) the first string has bytes 0 to 4 and the empty one bytes 5 to 9. The comma inside
// 'a,b' must not split the list. "[2(1, 4), 7]" repeats its group twice and stores 1, 4, 1, 4, 7.
// The bounds below -4294967296 still span only two elements, so bounds have to be kept in more
// than 32 bits.
INSTANTIATE_TEST_SUITE_P(Arrays, Types,
                         ::testing::Values(TypeCase{"OfIntInBrackets",
                                                    "ARRAY [1..3] OF INT",
                                                    "ARRAY[1..3] OF INT",
                                                    6,
                                                    "[1, -2, 3]",
                                                    "1, -2, 3",
                                                    {1, 0, 0xFE, 0xFF, 3, 0}},
                                           TypeCase{"OfBoolWithoutSpaces",
                                                    "array[0..2] of bool",
                                                    "ARRAY[0..2] OF BOOL",
                                                    3,
                                                    "TRUE,FALSE,1",
                                                    "TRUE, FALSE, TRUE",
                                                    {1, 0, 1}},
                                           TypeCase{"OfStringsWithCommas",
                                                    "ARRAY[-1..0] OF STRING(4)",
                                                    "ARRAY[-1..0] OF STRING(4)",
                                                    10,
                                                    "'a,b', ''",
                                                    "'a,b', ''",
                                                    {'a', ',', 'b', 0, 0, 0, 0, 0, 0, 0}},
                                           TypeCase{"OfLreal",
                                                    "ARRAY[0..1] OF LREAL",
                                                    "ARRAY[0..1] OF LREAL",
                                                    16,
                                                    "1e300, -0.5",
                                                    "1e+300, -0.5",
                                                    {}},
                                           // Row-major: the last index runs fastest.
                                           TypeCase{"TwoDimensionsInOneList",
                                                    "ARRAY[1..2, 3..4] OF SINT",
                                                    "ARRAY[1..2, 3..4] OF SINT",
                                                    4,
                                                    "[1, 2, 3, -4]",
                                                    "1, 2, 3, -4",
                                                    {1, 2, 3, 0xFC}},
                                           TypeCase{"ArrayOfArraysEachInBrackets",
                                                    "ARRAY[1..2] OF ARRAY[3..4] OF SINT",
                                                    "ARRAY[1..2] OF ARRAY[3..4] OF SINT",
                                                    4,
                                                    "[1, 2], [3, 4]",
                                                    "[1, 2], [3, 4]",
                                                    {1, 2, 3, 4}},
                                           // Shown without its list's brackets, the one
                                           // element's are the only ones.
                                           TypeCase{"AnArrayOfOneArray",
                                                    "ARRAY[3..3] OF ARRAY[0..1] OF SINT",
                                                    "ARRAY[3..3] OF ARRAY[0..1] OF SINT",
                                                    2,
                                                    "[[1, 2]]",
                                                    "[1, 2]",
                                                    {1, 2}},
                                           TypeCase{"RepeatedValues",
                                                    "ARRAY[0..4] OF INT",
                                                    "ARRAY[0..4] OF INT",
                                                    10,
                                                    "[2(1, 4), 7]",
                                                    "1, 4, 1, 4, 7",
                                                    {1, 0, 4, 0, 1, 0, 4, 0, 7, 0}},
                                           TypeCase{"BoundsBeyond32Bits",
                                                    "ARRAY[-4294967297..-4294967296] OF BYTE",
                                                    "ARRAY[-4294967297..-4294967296] OF BYTE",
                                                    2,
                                                    "1, 2",
                                                    "16#01, 16#02",
                                                    {1, 2}}),
                         testing_support::CaseName{});

// A row pairs a type that is valid with a text that this type must refuse.
struct BadText {
    const char *name;
    const char *type;
    const char *text;
    // Compared as a whole, so the wording, the quotes and the range in the message are all part of
    // what is tested. Rewording a message in the parser means changing its rows here.
    const char *why;
};

// Stateless; it only ties the BadText rows to the test below.
class BadValue : public ::testing::TestWithParam<BadText> {};

TEST_P(BadValue, IsRefusedSayingWhy) {
    const auto type = parse_type(GetParam().type);
    // The type has to parse, otherwise the refusal would come from the wrong place and the row
    // would say nothing about values.
    ASSERT_TRUE(type) << type.error();
    const auto bytes = parse_value(*type, GetParam().text);
    // Fatal, because an error can be asked for only when there is no value.
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), GetParam().why);
}

// Number rows lie just past a limit, such as 256 for USINT or 2^64 for ULINT. A bad element is
// named by its declared index and not by its position: the second of ARRAY[5..7] is 6, and the
// third of ARRAY[1..2, 0..1] is 2,0. "[4000000000(1, 2)]" counts 8000000000 values, which a 32-bit
// count would wrap. The highest TIME, T#49d17h2m47s295ms, is 4294967295 ms, the most that four
// bytes hold. "a\xC3" ends in a UTF-8 lead byte without its second byte.
INSTANTIATE_TEST_SUITE_P(
    Values, BadValue,
    ::testing::Values(
        BadText{"UsintTooBig", "USINT", "256", "'256' is out of range for USINT (0..255)"},
        BadText{"SintTooSmall", "SINT", "-129", "'-129' is out of range for SINT (-128..127)"},
        BadText{"UintNegative", "UINT", "-1", "'-1' is out of range for UINT (0..65535)"},
        BadText{"UlintBeyond64Bits", "ULINT", "18446744073709551616",
                "'18446744073709551616' is out of range for ULINT (0..18446744073709551615)"},
        BadText{"IntWithLetters", "INT", "12abc", "'12abc' is not a whole number"},
        BadText{"BoolWord", "BOOL", "yes", "'yes' is not TRUE or FALSE"},
        BadText{"RealTooBig", "REAL", "1e39", "'1e39' is out of range for REAL"},
        BadText{"RealWord", "REAL", "warm", "'warm' is not a number"},
        BadText{"StringTooLong", "STRING(3)", "four",
                "the text has 4 characters, more than the 3 of STRING(3)"},
        BadText{"StringUnclosed", "STRING(10)", "'open",
                "the text 'open is not a string in single quotes (a quote inside is written $')"},
        BadText{"StringWithBlanksBeforeAnUnclosedQuote", "STRING(10)", "  'open",
                "the text 'open is not a string in single quotes (a quote inside is written $')"},
        BadText{"StringLiteralWithALoneQuoteInside", "STRING(10)", "'a'b'",
                "the text 'a'b' is not a string in single quotes (a quote inside is written $')"},
        BadText{"StringLiteralEndingInADollar", "STRING(10)", "'a$'",
                "the text 'a$' is not a string in single quotes (a quote inside is written $')"},
        BadText{"ArrayTooFew", "ARRAY[0..2] OF INT", "1, 2",
                "ARRAY[0..2] OF INT takes 3 values, not 2"},
        BadText{"ArrayBadElement", "ARRAY[5..7] OF INT", "1, x, 3",
                "element 6: 'x' is not a whole number"},
        BadText{"ArrayBadElementOfTwoDimensions", "ARRAY[1..2, 0..1] OF INT", "1, 2, x, 4",
                "element 2,0: 'x' is not a whole number"},
        BadText{"ArrayRepeatedTooOften", "ARRAY[0..2] OF INT", "[4000000000(1, 2)]",
                "ARRAY[0..2] OF INT takes 3 values, not 8000000000"},
        BadText{"SubrangeAbove", "INT (0..100)", "101", "'101' is outside INT(0..100)"},
        BadText{"SubrangeBelowInHex", "DINT (-5..5)", "-16#6", "'-16#6' is outside DINT(-5..5)"},
        BadText{"StructureForANumber", "DINT", "(a := 1)",
                "a DINT is written as one value, not as a structure '(a := 1)'"},
        BadText{"TimeWithAnUnknownUnit", "TIME", "T#5x",
                "'T#5x' is not a literal of the form T#1d2h3m4s5ms, at most T#49d17h2m47s295ms"},
        BadText{"TimeBelowAMillisecond", "TIME", "T#1us",
                "'T#1us' is not a literal of the form T#1d2h3m4s5ms, at most T#49d17h2m47s295ms"},
        BadText{"DateThatIsNone", "DATE", "D#2023-02-29",
                "'D#2023-02-29' is not a literal of the form D#YYYY-MM-DD, from 1970 to 2106"},
        BadText{"TimeOfDayPastMidnight", "TOD", "TOD#24:00:00",
                "'TOD#24:00:00' is not a literal of the form TOD#HH:MM:SS[.fff]"},
        BadText{"WstringTooLong", "WSTRING(2)", "\"abc\"",
                "the text has 3 characters, more than the 2 of WSTRING(2)"},
        BadText{"WstringBadUtf8", "WSTRING(4)", "a\xC3", "the text is not valid UTF-8"}),
    testing_support::CaseName{});

// A STRING's text: a literal in quotes, or bare characters taken as they are.
struct StringForm {
    const char *name;
    // The whole input, blanks included, since leading and trailing blanks decide several of the
    // rows.
    std::string typed;
    // Written without the closing zero and the filling, which the test adds.
    std::string value;  // the characters stored
};

// All rows are stored in one fixed type, so they differ only in how the text is written.
class StringForms : public ::testing::TestWithParam<StringForm> {};

// Checks only the way from text to bytes, because several forms may mean the same characters: "
// two " and "'  two '" store the same value.
TEST_P(StringForms, StoreTheCharactersTheyMean) {
    // Longer than the value of any row, so that no row can fail for its length.
    const auto type = parse_type("STRING(20)");
    ASSERT_TRUE(type) << type.error();
    const auto bytes = parse_value(*type, GetParam().typed);
    ASSERT_TRUE(bytes) << bytes.error();
    // Both calls of GetParam() return a reference to the same row, so the two iterators belong to
    // one string.
    Bytes expected(GetParam().value.begin(), GetParam().value.end());
    // 20 characters and the closing zero. Comparing all 21 bytes also proves that the unused tail
    // is zero and not left over; an empty text therefore means 21 zeros.
    expected.resize(21, 0);
    EXPECT_EQ(*bytes, expected);
}

// A text whose first character after any blanks is a quote is a literal; other text is bare and
// kept character for character. So it's needs no escape, and "$$ and $'" keeps its dollar signs.
// Around a literal the outer blanks go and the inner ones stay. In '$$$L$n$R$T$0a$7E' the escapes
// give seven characters: a dollar sign, two line feeds, a carriage return, a tab, a line feed from
// hex 0a and a tilde from hex 7E. Letters and hex digits of an escape may be in either case.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringForms,
    ::testing::Values(StringForm{"BareWithBlanksKeepsThem", "  two ", "  two "},
                      StringForm{"LiteralWithBlanksKeepsThem", "'  two '", "  two "},
                      StringForm{"LiteralWithBlanksAroundIt", " '  two ' ", "  two "},
                      StringForm{"BareQuoteInside", "it's", "it's"},
                      StringForm{"LiteralStartingWithAQuote", "'$'a'", "'a"},
                      StringForm{"BareDollarSigns", "$$ and $'", "$$ and $'"},
                      StringForm{"LiteralEscapes", "'$$$L$n$R$T$0a$7E'", "$\n\n\r\t\n~"},
                      StringForm{"BareLooksLikeAnOption", "-h", "-h"},
                      StringForm{"EmptyLiteral", "''", ""}, StringForm{"EmptyBare", "", ""}),
    testing_support::CaseName{});

// Here the text is the type itself, so a row needs no value.
struct BadTypeCase {
    const char *name;
    const char *text;
    // The full message. Where a name is unknown it quotes just the part that failed: for
    // ARRAY[0..9] OF FOO that is 'FOO', not the whole declaration.
    const char *why;
};

// Stateless, like the other fixtures: the rows carry everything.
class BadType : public ::testing::TestWithParam<BadTypeCase> {};

// Parses without a table of names, so only the built-in types are known.
TEST_P(BadType, IsRefusedSayingWhy) {
    const auto type = parse_type(GetParam().text);
    ASSERT_FALSE(type);
    EXPECT_EQ(type.error(), GetParam().why);
}

// The size limit is tried from both sides of the arithmetic: ARRAY[0..65472] OF BYTE has 65473
// elements, one byte over 65472, and 1000 * 1000 INTs take 2000000 bytes. A STRING may have at
// most 65471 characters, since its closing zero is the 65472nd byte. Bounds over the full 64-bit
// range give 2^64 elements, a count that does not fit in 64 bits and would wrap to 0 if simply
// computed. The keywords ARRAY and OF must end where they end: ARRAYS and OFINT are not split.
INSTANTIATE_TEST_SUITE_P(
    Types, BadType,
    ::testing::Values(
        BadTypeCase{"Unknown", "INTEGER", "unknown type 'INTEGER'"},
        BadTypeCase{"UnknownElement", "ARRAY[0..9] OF FOO", "unknown type 'FOO'"},
        BadTypeCase{"BoundsReversed", "ARRAY[5..1] OF INT",
                    "the upper bound 1 is below the lower bound 5"},
        BadTypeCase{"TwoDimensionsTooLarge", "ARRAY[0..999, 0..999] OF INT",
                    "ARRAY[0..999, 0..999] OF INT takes 2000000 bytes, more than the 65472 a "
                    "value may take"},
        BadTypeCase{"EveryBoundOf64Bits",
                    "ARRAY[-9223372036854775808..9223372036854775807] OF BYTE",
                    "ARRAY[-9223372036854775808..9223372036854775807] OF BYTE takes more than "
                    "2^64 bytes, more than the 65472 a value may take"},
        BadTypeCase{"SubrangeOutsideItsType", "SINT (0..200)",
                    "the subrange 0..200 does not lie within SINT (-128..127)"},
        BadTypeCase{"SubrangeOfAReal", "REAL (0..1)", "unknown type 'REAL (0..1)'"},
        BadTypeCase{"PointerToNothing", "POINTER TO", "a pointer is written POINTER TO TYPE"},
        BadTypeCase{"NoOf", "ARRAY[0..9] INT", "an array is written ARRAY[lower..upper] OF TYPE"},
        BadTypeCase{"OfRunIntoTheType", "ARRAY[0..1] OFINT",
                    "an array is written ARRAY[lower..upper] OF TYPE"},
        BadTypeCase{"ArrayRunIntoItsBounds", "ARRAYS[0..1] OF INT",
                    "unknown type 'ARRAYS[0..1] OF INT'"},
        BadTypeCase{"TooLargeForARequest", "ARRAY[0..65472] OF BYTE",
                    "ARRAY[0..65472] OF BYTE takes 65473 bytes, more than the 65472 a value may "
                    "take"},
        BadTypeCase{"EmptyString", "STRING(0)",
                    "a STRING's length is written STRING(n), n from 1 to 65471"}),
    testing_support::CaseName{});

// An enumeration's values by name: get shows the name, set takes the
// name, the typed name or the number, and nothing of another enumeration.
TEST(Enumeration, ShowsAndTakesItsValuesByName) {
    // The last argument is the position of the start value in the list and not its number: 1 picks
    // GREEN, the second entry, whose number is 5. No entry has the number 1.
    const auto colour = plcsim::make_enum("E_Colour", plcsim::Elementary::INT,
                                          {{"RED", 0}, {"GREEN", 5}, {"BLUE", 6}}, 1);
    ASSERT_TRUE(colour) << colour.error();
    // The size is that of the underlying INT.
    EXPECT_EQ(colour->size(), 2U);
    EXPECT_EQ(plcsim::format_value(*colour, plcsim::start_value(*colour)), "GREEN");
    // Three spellings of one value: the bare name in another case, the name behind its type, and
    // the number. Each stores 6 as an INT, lowest byte first, and shows the plain name.
    for (const char *text : {"blue", "E_Colour#BLUE", "6"}) {
        const auto bytes = parse_value(*colour, text);
        ASSERT_TRUE(bytes) << text << ": " << bytes.error();
        EXPECT_EQ(*bytes, (Bytes{6, 0})) << text;
        EXPECT_EQ(plcsim::format_value(*colour, *bytes), "BLUE");
    }
    // RED exists here, but E_Light#RED names another type and is refused. 7 would fit in an INT,
    // yet no entry has it, so typing it is refused too.
    for (const char *text : {"YELLOW", "E_Light#RED", "7"}) {
        const auto bytes = parse_value(*colour, text);
        ASSERT_FALSE(bytes) << text;
        EXPECT_EQ(bytes.error(),
                  "'" + std::string(text) + "' is no value of E_Colour (RED, GREEN, BLUE)");
    }
    // A value no name has, written by a client, shows as its number.
    EXPECT_EQ(plcsim::format_value(*colour, Bytes{7, 0}), "7");
    // Names are compared without regard to case, since set accepts "blue" for BLUE; with both A
    // and a, a typed name would be ambiguous. The message quotes the second spelling.
    const auto twice = plcsim::make_enum("E_Twice", plcsim::Elementary::SINT, {{"A", 0}, {"a", 1}});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "E_Twice has two values named a");
    // The highest SINT is 127, so 200 would not survive being stored in one byte.
    const auto wide = plcsim::make_enum("E_Wide", plcsim::Elementary::SINT, {{"A", 200}});
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(), "E_Wide's value A := 200 does not fit in SINT");
}

// What a client learns of a type is its description: it reads back as the
// same type, with the same layout and the same texts of its values.
TEST(TypeDescription, ReadsBackAsTheSameTypeForEveryKind) {
    // A negative number checks that the sign of an entry survives the description.
    const auto colour =
        plcsim::make_enum("E_Colour", plcsim::Elementary::DINT, {{"RED", -1}, {"GREEN", 5}});
    ASSERT_TRUE(colour);
    // An enumeration without a name of its own is called by its list of names, here (X, Y).
    const auto inPlace = plcsim::make_enum("", plcsim::Elementary::SINT, {{"X", 1}, {"Y", 2}});
    ASSERT_TRUE(inPlace);
    EXPECT_EQ(inPlace->name(), "(X, Y)");
    // The second key is only how the text below reaches the unnamed enumeration; the type itself
    // is still called (X, Y).
    plcsim::TypeNames names{{"E_Colour", *colour}, {"E_InPlace", *inPlace}};
    // The texts cover nested arrays, a negative bound, a subrange as element, a pointer to an
    // array, and enumerations both alone and as elements. "e_colour" also shows that names are
    // looked up without regard to case.
    for (const char *text : {"ARRAY[1..2, -3..4] OF ARRAY[0..1] OF INT (0..9)", "WSTRING(7)", "TOD",
                             "LTIME", "POINTER TO ARRAY[0..1] OF INT", "ARRAY[0..1] OF E_Colour",
                             "e_colour", "ARRAY[0..2] OF E_InPlace"}) {
        const auto type = parse_type(text, names);
        ASSERT_TRUE(type) << text << ": " << type.error();
        // No table of names is passed here, unlike in the call above. The description must carry
        // an enumeration's entries itself, or E_Colour could not be read back.
        const auto described = plcsim::parse_type_description(type->description());
        ASSERT_TRUE(described) << type->description() << ": " << described.error();
        // Equality covers the type as a whole; the size and the shown text are checked separately
        // so that a failure tells which of them went astray.
        EXPECT_EQ(*described, *type) << type->description();
        EXPECT_EQ(described->size(), type->size());
        // One set of bytes is shown through both types, so a difference in the texts can come only
        // from the types.
        const Bytes start = plcsim::start_value(*type);
        EXPECT_EQ(plcsim::format_value(*described, start), plcsim::format_value(*type, start));
    }
}

// A subrange starts at its low end when 0 lies outside it; a start value
// may name fewer elements than an array has, the rest keeping theirs.
TEST(StartValue, ASubrangeAboveZeroAndAShortListStartWhereTheyShould) {
    // 0 is not between 5 and 9, so filling the value with zero bytes would give elements that the
    // type itself forbids.
    const auto type = parse_type("ARRAY[1..2, 1..2] OF INT (5..9)");
    ASSERT_TRUE(type) << type.error();
    EXPECT_EQ(plcsim::format_value(*type, plcsim::start_value(*type)), "5, 5, 5, 5");
    // The list fills elements from the front in row-major order: 7 and 8 go to 1,1 and 1,2, while
    // 2,1 and 2,2 keep 5.
    const auto short_list = plcsim::parse_start_value(*type, "[7, 8]");
    ASSERT_TRUE(short_list) << short_list.error();
    EXPECT_EQ(plcsim::format_value(*type, *short_list), "7, 8, 5, 5");
    EXPECT_FALSE(parse_value(*type, "[7, 8]")) << "a value typed names every element";
    // The text means the value 6 five times. It may fall short of the array's four elements but
    // not exceed them.
    const auto too_many = plcsim::parse_start_value(*type, "[5(6)]");
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), "ARRAY[1..2, 1..2] OF INT(5..9) takes 4 values, not 5");
    // This check works on bytes and not on text. The four INTs are 5, 5, 10, 5; the third is row
    // 2, column 1, which is why the message says 2,1.
    EXPECT_EQ(plcsim::outside_range(*type, Bytes{5, 0, 5, 0, 10, 0, 5, 0}),
              "element 2,1: 10 is outside INT(5..9)");
}

// The lines vary on purpose: with and without a closing semicolon, spaces around the signs, or a
// start value. A # opens a comment except inside quotes, where it belongs to the string.
TEST(SymbolFile, ReadsDeclarationsCommentsAndStartValues) {
    // Parses from memory; the second argument is only the name that messages give to the text, so
    // no file is needed.
    const auto table = plcsim::SymbolTable::parse(
        "# the plant\n"
        "\n"
        "MAIN.PLCVar : UDINT;   # counted by the cycle\n"
        "  MAIN.wMask:WORD:=16#00FF\n"
        "MAIN.sNote : STRING(20) := 'no # comment';\n"
        "MAIN.aLevels : ARRAY[0..2] OF INT := [1, 2, 3]; # three\n",
        "plant.sym");
    ASSERT_TRUE(table) << table.error();
    // Pairs of name and shown start value. A symbol declared without one starts at its type's own
    // start value, here 0.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"MAIN.PLCVar", "0"},
        {"MAIN.wMask", "16#00FF"},
        {"MAIN.sNote", "'no # comment'"},
        {"MAIN.aLevels", "1, 2, 3"}};
    // Fatal, because the loop below indexes the symbols by the size of the expected list.
    ASSERT_EQ(table->symbols().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const plcsim::Symbol &s = table->symbols()[i];
        EXPECT_EQ(s.name, expected[i].first) << "in the order of the file";
        EXPECT_EQ(format_value(s.type, s.value), expected[i].second) << s.name;
    }
}

// The built-in table has a single symbol, so a count of 1 and a successful lookup together pin
// down its whole content.
TEST(SymbolFile, WithoutOneTheTableIsTheWatchedVariableAtZero) {
    plcsim::SymbolTable table = plcsim::SymbolTable::builtin();
    ASSERT_EQ(table.symbols().size(), 1U);
    const plcsim::Symbol *s = table.find("MAIN.PLCVar");
    // A lookup can give a null pointer, so the test must stop here before it reads through it.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type.name(), "UDINT");
    EXPECT_EQ(s->value, Bytes(4, 0));
}

// text is a complete symbol file, often of one line, and error is the complete message with the
// file name and line number in front.
struct BadLine {
    const char *name;
    // Owned strings, unlike the const char pointers of the tables above, because some rows build
    // their text at run time and a pointer into such a temporary would dangle.
    std::string text;
    std::string error;
};

class BadSymbolFile : public ::testing::TestWithParam<BadLine> {};

// Parsing yields either a table or one error: a single bad line refuses the whole text, even when
// the lines before it are good.
TEST_P(BadSymbolFile, NamesTheFileTheLineAndTheFault) {
    const auto table = plcsim::SymbolTable::parse(GetParam().text, "plant.sym");
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadSymbolFile,
    ::testing::Values(
        BadLine{"NoColon", "MAIN.a INT\n",
                "plant.sym:1: expected NAME : TYPE [:= VALUE], not 'MAIN.a INT'"},
        BadLine{
            "NoColonInALongLine", std::string(70, 'a'),
            "plant.sym:1: expected NAME : TYPE [:= VALUE], not '" + std::string(60, 'a') + "...'"},
        BadLine{"NoName", "MAIN.a : INT\n: INT\n", "plant.sym:2: the symbol has no name"},
        BadLine{"NameStartsWithADigit", "1st : INT", "plant.sym:1: '1st' is not a symbol name"},
        BadLine{"EmptyNamePart", "MAIN..a : INT", "plant.sym:1: 'MAIN..a' is not a symbol name"},
        BadLine{"NoType", "MAIN.a :", "plant.sym:1: MAIN.a has no type"},
        BadLine{"NameTooLong", "MAIN." + std::string(251, 'n') + " : INT",
                "plant.sym:1: the name has 256 characters, more than 255"},
        BadLine{"UnknownTypeAfterACommentAndABlank", "# c\n\nMAIN.a : INTEGER;\n",
                "plant.sym:3: unknown type 'INTEGER'"},
        BadLine{"DeclaredTwice", "MAIN.a : INT\nMAIN.b : INT\nMAIN.a : BOOL\n",
                "plant.sym:3: MAIN.a is declared twice (first on line 1)"},
        BadLine{"StartValueOutOfRange", "MAIN.a : USINT := 300",
                "plant.sym:1: '300' is out of range for USINT (0..255)"},
        BadLine{"AssignWithoutValue",
                "MAIN.a : INT :=", "plant.sym:1: MAIN.a has := but no start value"},
        BadLine{"ArrayTooLarge", "MAIN.a : ARRAY[0..99999] OF LREAL",
                "plant.sym:1: ARRAY[0..99999] OF LREAL takes 800000 bytes, more than the 65472 "
                "a value may take"}),
    testing_support::CaseName{});

// A file that cannot be read says which and why, as the system tells it.
struct Unreadable {
    const char *name;
    // Must be a path that cannot be opened on the machine running the test; nothing is created or
    // removed for it.
    std::string path;
    // Only the system's part of the message; the test puts the fixed beginning and the path in
    // front of it.
    std::string why;
};

// Separate from BadSymbolFile because these rows go through load and the file system, whereas
// those hand their text to parse.
class UnreadableSymbolFile : public ::testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableSymbolFile, SaysWhichAndWhy) {
    const auto table = plcsim::SymbolTable::load(GetParam().path);
    ASSERT_FALSE(table);
    // The path is taken from the row, so the message must repeat it exactly as it was given.
    EXPECT_EQ(table.error(),
              "cannot read the symbol file " + GetParam().path + ": " + GetParam().why);
}

// The reasons are the usual POSIX texts for ENOENT and ENOTDIR, so they depend on the platform and
// its language setting. The second case works because /etc/passwd is a regular file: a path that
// goes on below it fails with a different error than a missing one.
INSTANTIATE_TEST_SUITE_P(
    SymbolFile, UnreadableSymbolFile,
    ::testing::Values(Unreadable{"Missing", "/nonexistent/plant.sym", "No such file or directory"},
                      Unreadable{"BelowAFile", "/etc/passwd/plant.sym", "Not a directory"}),
    testing_support::CaseName{});

}  // namespace
