// get and set as a user types them, against a router of the test's own:
// what get prints for a value of each type, and that set takes that text
// back unchanged, STRINGs with blanks, quotes and dollar signs among them.
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/case_names.h"
#include "tests/router_process.h"

namespace testing_support {
namespace {

struct ValueCase {
    const char *name;
    const char *type;
    std::string typed;  // as set is given it
    std::string shown;  // as get prints it
};

class GetThenSet : public ::testing::TestWithParam<ValueCase> {
protected:
    // Declares two symbols of the type under test: MAIN.x takes the typed value, MAIN.zero is left
    // alone until the printed text is set. The stream is a temporary, so the file is flushed and
    // closed at the end of the statement, before the router is started on it.
    void SetUp() override {
        std::ofstream(dir_.path() + "/value.sym")
            << "MAIN.x : " << GetParam().type << ";\nMAIN.zero : " << GetParam().type << ";\n";
        router_ = std::make_unique<RouterProcess>(
            std::vector<std::string>{"--symbols", dir_.path() + "/value.sym"});
        ASSERT_TRUE(router_->ready()) << router_->log();
    }
    CommandResult run(std::vector<std::string> args) const {
        return plcsim(router_->socket(), std::move(args));
    }

    // Declared before router_ and so destroyed after it: the router goes first, then the directory
    // its symbol file is in.
    TempDir dir_;
    std::unique_ptr<RouterProcess> router_;
};

// Values are compared as printed text, which tells -0 from 0 and lets nan match itself, as
// comparing numbers would not.
TEST_P(GetThenSet, SetTakesBackWhatGetPrinted) {
    const ValueCase &c = GetParam();
    const auto set = run({"set", "MAIN.x", c.typed});
    ASSERT_TRUE(set.exited(0)) << set.err;
    const auto got = run({"get", "MAIN.x"});
    ASSERT_TRUE(got.exited(0)) << got.err;
    // A mismatch here does not end the test: what follows uses the text get printed, not shown, so
    // the round trip is still checked.
    EXPECT_EQ(got.out, c.shown + "\n");

    // The printed text, as a shell's $(plcsim get ...) hands it on.
    const std::string printed = got.out.substr(0, got.out.size() - 1);
    // MAIN.x already holds the value, so a set that succeeded without storing anything would pass
    // there; MAIN.zero has not been set yet and shows it.
    for (const char *other : {"MAIN.x", "MAIN.zero"}) {
        const auto setBack = run({"set", other, printed});
        ASSERT_TRUE(setBack.exited(0)) << other << ": " << setBack.err;
        EXPECT_EQ(run({"get", other}).out, got.out) << other;
    }
}

// Integers sit mostly at the ends of their ranges. The base typed need not be the one shown:
// 2#1010 is ten, printed for a DWORD as 16#0000000A, two digits to each of its four bytes.
INSTANTIATE_TEST_SUITE_P(
    Elementary, GetThenSet,
    ::testing::Values(
        ValueCase{"BoolTrue", "BOOL", "true", "TRUE"}, ValueCase{"BoolFalse", "BOOL", "0", "FALSE"},
        ValueCase{"Byte", "BYTE", "255", "16#FF"}, ValueCase{"Sint", "SINT", "-128", "-128"},
        ValueCase{"Usint", "USINT", "+7", "7"}, ValueCase{"Word", "WORD", "0xBEEF", "16#BEEF"},
        ValueCase{"Int", "INT", "-32768", "-32768"}, ValueCase{"Uint", "UINT", "65535", "65535"},
        ValueCase{"Dword", "DWORD", "2#1010", "16#0000000A"},
        ValueCase{"Dint", "DINT", "-2147483648", "-2147483648"},
        ValueCase{"Udint", "UDINT", "4294967295", "4294967295"},
        ValueCase{"Lint", "LINT", "-9223372036854775808", "-9223372036854775808"},
        ValueCase{"Ulint", "ULINT", "18446744073709551615", "18446744073709551615"},
        ValueCase{"RealShortest", "REAL", "0.1", "0.1"},
        ValueCase{"RealLargest", "REAL", "3.4028235e38", "3.4028235e+38"},
        ValueCase{"RealSmallestSubnormal", "REAL", "1e-45", "1e-45"},
        ValueCase{"RealNegativeZero", "REAL", "-0", "-0"},
        ValueCase{"RealInfinity", "REAL", "-inf", "-inf"},
        ValueCase{"RealNan", "REAL", "nan", "nan"},
        ValueCase{"Lreal", "LREAL", "3.141592653589793", "3.141592653589793"},
        ValueCase{"LrealSmallestSubnormal", "LREAL", "5e-324", "5e-324"}),
    CaseName{});

// Bare text is taken as it stands, while text in quotes is a literal whose $ sequences are
// decoded. So a bare $0A is three characters, printed as '$$0A', but $N within quotes is one line
// feed, printed as $0A. The length counts after decoding: five $' pairs just fill STRING(5). The
// non-ASCII literal is written in pieces because a C++ \x escape would take the d after BC as
// another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Strings, GetThenSet,
    ::testing::Values(ValueCase{"Plain", "STRING(20)", "Pump 1", "'Pump 1'"},
                      ValueCase{"BlanksAroundBare", "STRING(20)", "  two ", "'  two '"},
                      ValueCase{"BlanksAroundLiteral", "STRING(20)", "'  two '", "'  two '"},
                      ValueCase{"StartsWithAQuote", "STRING(20)", "'$'a'", "'$'a'"},
                      ValueCase{"QuoteInside", "STRING(20)", "it's", "'it$'s'"},
                      ValueCase{"OnlyQuotes", "STRING(20)", "'$'$''", "'$'$''"},
                      ValueCase{"DollarSigns", "STRING(20)", "$$ and $'", "'$$$$ and $$$''"},
                      ValueCase{"DollarBeforeHexDigits", "STRING(20)", "$0A", "'$$0A'"},
                      ValueCase{"LineFeedAndTab", "STRING(20)", "'a$Nb$Tc'", "'a$0Ab$09c'"},
                      ValueCase{"NotAscii", "STRING(20)",
                                "S\xC3\xBC"
                                "d",
                                "'S$C3$BCd'"},
                      ValueCase{"LooksLikeAnOption", "STRING(20)", "-h", "'-h'"},
                      ValueCase{"Empty", "STRING(20)", "", "''"},
                      ValueCase{"FullLength", "STRING(5)", "'$'$'$'$'$''", "'$'$'$'$'$''"}),
    CaseName{});

// Brackets around the list may be typed but are not printed. A comma or bracket within quotes
// belongs to its element, so 'a, b' is one of four, and blanks there are kept; the blank after the
// comma in a bare "in, out" is dropped.
INSTANTIATE_TEST_SUITE_P(
    Arrays, GetThenSet,
    ::testing::Values(
        ValueCase{"OfInt", "ARRAY[0..2] OF INT", "[1, -2, 3]", "1, -2, 3"},
        ValueCase{"OfBool", "ARRAY[1..2] OF BOOL", "TRUE,0", "TRUE, FALSE"},
        ValueCase{"OfLreal", "ARRAY[0..2] OF LREAL", "1e300, -0.5, inf", "1e+300, -0.5, inf"},
        ValueCase{"OfStringsWithCommasQuotesAndBrackets", "ARRAY[0..3] OF STRING(6)",
                  "'a, b', '$'', '[x', ' y] '", "'a, b', '$'', '[x', ' y] '"},
        ValueCase{"OfStringsBare", "ARRAY[0..1] OF STRING(6)", "in, out", "'in', 'out'"}),
    CaseName{});

}  // namespace
}  // namespace testing_support
