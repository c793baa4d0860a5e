// The text serve --retain keeps the retained values in: every kind of
// value a symbol file declares read back as it was written, a program
// changed since the file was written taking what still fits, and a damaged
// text refused whole, the table left as it was.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/plc/retained_values.h"
#include "plcsim/plc/symbol_table.h"
#include "tests/case_names.h"

namespace {

using plcsim::SymbolTable;

// The start value 'pump' is not the empty string, so a test can tell a label that kept its
// declared start from one that was merely cleared. A program using ST_Motor has to put this text
// in front of its variables.
const std::string MOTOR =
    "TYPE ST_Motor :\n"
    "STRUCT\n"
    "    bOn : BOOL;\n"
    "    sLabel : STRING(12) := 'pump';\n"
    "    aTemps : ARRAY[0..1] OF REAL;\n"
    "END_STRUCT\n"
    "END_TYPE\n";

// Fails with EXPECT, since gtest's ASSERT macros only work in functions returning void. After a
// failed parse the failure is recorded and the builtin table is handed back, so the caller still
// has a table to work on.
SymbolTable table_of(const std::string &text) {
    auto table = SymbolTable::parse(text, "plant.sym");
    EXPECT_TRUE(table) << table.error();
    return table ? std::move(*table) : SymbolTable::builtin();
}

// An unknown name gives "(none)", so a comparison fails with readable text instead of
// dereferencing null.
std::string value_of(SymbolTable &table, const std::string &name) {
    const plcsim::Symbol *s = table.find(name);
    return s == nullptr ? "(none)" : plcsim::format_value(s->type, s->value);
}

// The value is parsed against the type of the declared symbol, so it must be written in that
// type's notation. A failed ASSERT leaves only this helper: the calling test runs on with the old
// value, though it is already marked failed.
void set(SymbolTable &table, const std::string &name, const std::string &value) {
    plcsim::Symbol *s = table.find(name);
    ASSERT_NE(s, nullptr) << name;
    auto bytes = plcsim::parse_value(s->type, value);
    ASSERT_TRUE(bytes) << bytes.error();
    s->value = *bytes;
}

// The body with its checksum line, reckoned as any CRC-32 tool does
// (zlib's, cksum -a crc32b): so the file can be made and checked by hand.
std::string sealed(const std::string &body) {
    // The register starts as all ones and is inverted again at the end. Both are part of the
    // standard CRC-32, and leaving out either gives another checksum.
    std::uint32_t c = 0xFFFFFFFFU;
    for (const char ch : body) {
        // Where char is signed, a byte such as 0xC3 would widen to 0xFFFFFFC3 and disturb the
        // upper bits of the register. The cast keeps it to eight bits.
        c ^= static_cast<std::uint8_t>(ch);
        for (int bit = 0; bit < 8; ++bit) {
            // Bits leave at the low end, so the polynomial is used in its reflected form, and is
            // applied only when the bit shifted out is 1.
            c = (c & 1U) != 0 ? (c >> 1U) ^ 0xEDB88320U : c >> 1U;
        }
    }
    std::array<char, 16> digits{};
    // Padding to eight digits keeps leading zeros, so the checksum line is 15 bytes long whatever
    // the sum: "crc32 ", eight digits and the newline.
    std::snprintf(digits.data(), digits.size(), "%08x", c ^ 0xFFFFFFFFU);
    return body + "crc32 " + digits.data() + "\n";
}

struct KindOfValue {
    const char *name;
    const char *declaration;  // in VAR RETAIN, of MAIN.x
    const char *value;        // written into it, as plcsim set takes it
};

class RetainedValue : public ::testing::TestWithParam<KindOfValue> {};

// Two tables are parsed from the same program and only the first is set. The second begins at the
// declared start values, so what it holds afterwards can only have come through the text.
TEST_P(RetainedValue, ReadsBackAsItWasWritten) {
    const std::string program =
        MOTOR + "VAR RETAIN\n    MAIN.x : " + GetParam().declaration + ";\nEND_VAR\n";
    SymbolTable before = table_of(program);
    set(before, "MAIN.x", GetParam().value);
    const std::string text = plcsim::retained_values_text(before);

    SymbolTable after = table_of(program);
    const auto restored = plcsim::restore_retained_values(text, after);
    ASSERT_TRUE(restored) << restored.error() << "\n" << text;
    // A structure or an array counts as one value, since the count is of symbols and not of their
    // members.
    EXPECT_EQ(restored->restored, 1U);
    EXPECT_TRUE(restored->dropped.empty());
    // Compares the stored values and not their formatted text, so a difference that formatting
    // might hide, such as the sign of -0, still fails.
    EXPECT_EQ(after.find("MAIN.x")->value, before.find("MAIN.x")->value) << text;
}

// The values sit at the edges of their types or contain what the text itself uses as separators.
// 18446744073709551615 is 2^64 - 1, beyond any signed 64-bit number; 1e-38 is below the smallest
// normal REAL; tabs and line ends would break up a line if written unescaped. The empty string
// replaces 'start', which shows that an empty value is restored and not skipped.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, RetainedValue,
    ::testing::Values(
        KindOfValue{"Bool", "BOOL", "TRUE"}, KindOfValue{"NegativeInt", "INT", "-32768"},
        KindOfValue{"HighestUlint", "ULINT", "18446744073709551615"},
        KindOfValue{"LrealFraction", "LREAL", "0.1"}, KindOfValue{"Time", "TIME", "86400000"},
        KindOfValue{"StringWithQuotesAndDollars", "STRING(40)", "'it$'s $$5, $'$'odd$'$''"},
        KindOfValue{"StringWithBlanksAtItsEnds", "STRING(20)", "'  two  '"},
        KindOfValue{"StringWithTabAndLineEnds", "STRING(20)", "'a$Tb$Nc$Rd'"},
        KindOfValue{"StringOfEveryByteAboveAscii", "STRING(4)", "'$C3$A9$FF'"},
        KindOfValue{"EmptyString", "STRING(5) := 'start'", "''"},
        KindOfValue{"Structure", "ST_Motor",
                    "(bOn := TRUE, sLabel := 'a, b := $'c$'', aTemps := [1.5, -2])"},
        KindOfValue{"ArrayOfReal", "ARRAY[-1..2] OF REAL", "1e-38, -0, 3.25, 1e38"},
        KindOfValue{"ArrayOfStrings", "ARRAY[1..2] OF STRING(6)", "'x, y', ''"},
        KindOfValue{"ArrayOfStructures", "ARRAY[0..1] OF ST_Motor",
                    "(bOn := TRUE), (sLabel := 'fan', aTemps := [3, 4])"}),
    testing_support::CaseName{});

TEST(RetainedValues, AreThoseOfTheRetainedSymbolsAlone) {
    SymbolTable table = table_of(
        "MAIN.nPlain : INT := 1;\n"
        "VAR RETAIN\n    MAIN.nKept : INT := 2;\nEND_VAR\n"
        "VAR PERSISTENT\n    MAIN.nPersistent : DINT := 3;\nEND_VAR\n"
        "VAR CONSTANT\n    MAIN.nFixed : INT := 4;\nEND_VAR\n");
    // The whole text is compared, which pins the first line, the tabs, the order of the symbols
    // and the checksum. The checksum comes from sealed, so the writer is not checked against
    // itself.
    EXPECT_EQ(plcsim::retained_values_text(table), sealed("plcsim retained values 1\n"
                                                          "MAIN.nKept\tINT\t2\n"
                                                          "MAIN.nPersistent\tDINT\t3\n"));
}

// Written for one program, read by its next version: what still fits is
// taken, each of the rest said with why, and the others keep their start.
TEST(RetainedValues, ThatNoLongerFitTheProgramAreDroppedSayingWhy) {
    // Seven values, each line with its own outcome: two fit and five do not. MAIN.sKept comes
    // last, after the ones that fail, to show that a dropped value does not end the reading.
    const std::string text = sealed(
        "plcsim retained values 1\n"
        "MAIN.nKept\tINT\t7\n"
        "MAIN.nGone\tINT\t8\n"
        "MAIN.nNoLongerRetained\tINT\t9\n"
        "MAIN.nWidened\tINT\t10\n"
        "MAIN.stMotor\tST_Motor{bOn : BOOL}\t(bOn := TRUE)\n"
        "MAIN.nTooLarge\tINT\t40000\n"
        "MAIN.sKept\tSTRING(10)\t'kept'\n");
    SymbolTable table = table_of(MOTOR +
                                 "MAIN.nNoLongerRetained : INT := 1;\n"
                                 "VAR RETAIN\n"
                                 "    MAIN.nKept : INT := 1;\n"
                                 "    MAIN.nWidened : DINT := 1;\n"
                                 "    MAIN.stMotor : ST_Motor;\n"
                                 "    MAIN.nTooLarge : INT := 1;\n"
                                 "    MAIN.sKept : STRING(10);\n"
                                 "    MAIN.nNew : INT := 1;\n"
                                 "END_VAR\n");
    const auto restored = plcsim::restore_retained_values(text, table);
    // Dropped values do not make the restore fail; it still succeeds and lists them.
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->restored, 2U);
    std::vector<std::string> dropped;
    for (const plcsim::DroppedValue &d : restored->dropped) {
        dropped.push_back(d.name + ": " + d.why);
    }
    // The type is compared with its members written out, so a structure that gained members is
    // noticed although its name is still ST_Motor.
    const std::string motor =
        "MAIN.stMotor: its type was ST_Motor{bOn : BOOL}, now "
        "ST_Motor{bOn : BOOL; sLabel : STRING(12); aTemps : ARRAY[0..1] OF "
        "REAL}";
    // Here the declared type still matches, so the value itself is read and refused: 40000 is
    // above 32767.
    const std::string tooLarge =
        "MAIN.nTooLarge: its value no longer reads: '40000' is out of range for INT "
        "(-32768..32767)";
    EXPECT_EQ(dropped, (std::vector<std::string>{
                           "MAIN.nGone: no longer declared",
                           "MAIN.nNoLongerRetained: no longer declared RETAIN or PERSISTENT",
                           "MAIN.nWidened: its type was INT, now DINT", motor, tooLarge}));
    EXPECT_EQ(value_of(table, "MAIN.nKept"), "7");
    EXPECT_EQ(value_of(table, "MAIN.sKept"), "'kept'");
    EXPECT_EQ(value_of(table, "MAIN.nNoLongerRetained"), "1");
    // The written 10 would fit a DINT, but a changed type is enough to drop the value, so the
    // start of 1 stays.
    EXPECT_EQ(value_of(table, "MAIN.nWidened"), "1");
    // A structure is taken whole or not at all: bOn stays FALSE although the text gave TRUE for a
    // member that still exists.
    EXPECT_EQ(value_of(table, "MAIN.stMotor"),
              "(bOn := FALSE, sLabel := 'pump', aTemps := [0, 0])");
    EXPECT_EQ(value_of(table, "MAIN.nTooLarge"), "1");
    EXPECT_EQ(value_of(table, "MAIN.nNew"), "1");
}

const std::string GOOD_BODY =
    "plcsim retained values 1\n"
    "MAIN.nKept\tINT\t7\n"
    "MAIN.sKept\tSTRING(10)\t'kept'\n";
// The start values differ from those in GOOD_BODY, 1 against 7 and 'start' against 'kept', so a
// value taken from a refused text would show.
const std::string PROGRAM =
    "VAR RETAIN\n    MAIN.nKept : INT := 1;\n    MAIN.sKept : STRING(10) := 'start';\nEND_VAR\n";

struct DamagedText {
    const char *name;
    // A std::string, because one case holds zero bytes, at which a C string would end.
    std::string text;
    const char *why;  // the start of the reason it is refused
};

class DamagedRetainedValues : public ::testing::TestWithParam<DamagedText> {};

TEST_P(DamagedRetainedValues, AreRefusedWholeWithTheReason) {
    SymbolTable table = table_of(PROGRAM);
    const auto restored = plcsim::restore_retained_values(GetParam().text, table);
    ASSERT_FALSE(restored) << "taken: " << GetParam().text;
    EXPECT_TRUE(restored.error().starts_with(GetParam().why)) << restored.error();
    // This matters most where the fault comes late: in ANameTwice two good lines precede the bad
    // fourth one, and neither may have reached the table.
    EXPECT_EQ(value_of(table, "MAIN.nKept"), "1") << "the table is left as it was";
    EXPECT_EQ(value_of(table, "MAIN.sKept"), "'start'");
}

// Cases about the content are sealed, so that their checksum holds and the refusal comes from the
// check they name. Taking 3 bytes off a sealed text removes the newline and two digits of the
// checksum. sealed("x").substr(1) drops the x and leaves a well-formed checksum line that belongs
// to another body.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRetainedValues,
    ::testing::Values(
        DamagedText{"Empty", "", "it is empty"},
        DamagedText{"CutInItsChecksum", sealed(GOOD_BODY).substr(0, sealed(GOOD_BODY).size() - 3),
                    "it is cut short"},
        DamagedText{"CutBeforeItsChecksum", GOOD_BODY, "it is cut short"},
        DamagedText{"CutInALine", GOOD_BODY.substr(0, GOOD_BODY.size() - 4), "it is cut short"},
        DamagedText{"OnlyItsFirstLine", "plcsim retained values 1\n", "it is cut short"},
        DamagedText{"AValueChanged",
                    [] {
                        // Sealed first and altered afterwards, so the checksum line still belongs
                        // to the unaltered body.
                        std::string text = sealed(GOOD_BODY);
                        text[text.find("\t7")] = '8';
                        return text;
                    }(),
                    "its checksum is wrong"},
        DamagedText{"AChecksumOfOtherText", GOOD_BODY + sealed("x").substr(1),
                    "its checksum is wrong"},
        DamagedText{"FirstLineOfAnotherFile", sealed("# my notes\nMAIN.nKept\tINT\t7\n"),
                    "its first line is not \"plcsim retained values 1\""},
        DamagedText{"AnotherVersion", sealed("plcsim retained values 2\nMAIN.nKept\tINT\t7\n"),
                    "version 2 of the retained values is not known"},
        DamagedText{"Garbage", std::string("\x7f\x45LF\x02\x01\x01\0\0\n\xff\xfe", 12),
                    "its first line is not"},
        DamagedText{"ALineWithoutTabs", sealed("plcsim retained values 1\nMAIN.nKept : INT := 7\n"),
                    "line 2: not a name, a type and a value separated by tabs"},
        DamagedText{"ALineWithAnEmptyValue",
                    sealed("plcsim retained values 1\nMAIN.nKept\tINT\t\n"), "line 2: not a name"},
        DamagedText{"ANameTwice", sealed(GOOD_BODY + "MAIN.nKept\tINT\t8\n"),
                    "line 4: MAIN.nKept is given twice"}),
    testing_support::CaseName{});

// However a whole file is cut short, what is left is known for it.
TEST(RetainedValues, CutShortAnywhereAreRefused) {
    SymbolTable written =
        table_of(MOTOR + "VAR RETAIN\n    MAIN.a : INT;\n    MAIN.m : ST_Motor;\nEND_VAR\n");
    set(written, "MAIN.a", "5");
    const std::string text = plcsim::retained_values_text(written);
    // Runs from the empty text to the one lacking just its final newline; the whole text is left
    // out, as it would be accepted.
    for (std::size_t size = 0; size < text.size(); ++size) {
        // A new table for each length, so that a value wrongly taken at one length cannot show up
        // as a failure at the next.
        SymbolTable table =
            table_of(MOTOR + "VAR RETAIN\n    MAIN.a : INT;\n    MAIN.m : ST_Motor;\nEND_VAR\n");
        EXPECT_FALSE(plcsim::restore_retained_values(text.substr(0, size), table))
            << "taken, cut to " << size << " bytes";
        // The start of an INT declared without a value is 0, while the text holds 5, so even a
        // partly applied text is noticed.
        EXPECT_EQ(value_of(table, "MAIN.a"), "0");
    }
}

}  // namespace
