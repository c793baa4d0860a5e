// A real PLC program's declarations in a symbol file: structured types,
// nested and in arrays, their members as symbols of their own, their one
// layout in memory, their literals both ways, VAR and VAR CONSTANT blocks
// and the behaviours that move a value; and each file that is refused,
// with its line.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/symbol_table.h"
#include "tests/case_names.h"
#include "tests/motor_type.h"

namespace {

using plcsim::format_value;
using Bytes = std::vector<std::uint8_t>;

using testing_support::MOTOR;

// The value text of the symbol, element or member of that name.
std::string shown(plcsim::SymbolTable &table, const std::string &name) {
    // Going through resolve rather than find lets one helper serve whole symbols, members and
    // elements alike. A name that resolves to nothing gives a marker text instead of a dereference
    // of an empty result, so the caller's EXPECT_EQ fails with a readable difference and the
    // remaining names are still checked.
    const auto part = table.resolve(name);
    return part ? format_value(part->type, part->value()) : "(no such symbol)";
}

// One accepted symbol file and what must be read from it. The values are a selection, so a part
// left out there is simply not compared. The constants must be complete, because the test also
// fails for a read-only symbol that is missing from that list.
struct ParsedFile {
    const char *name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> values;  // name, as get prints it
    std::vector<std::string> constants;                       // names that are read-only
};

// Adds nothing to the gtest base. It only ties the ParsedFile rows to the TEST_P below, and the
// plain TESTs of the same suite name further down take no parameter.
class AcceptedProgram : public ::testing::TestWithParam<ParsedFile> {};

// Parses the row's text once, then asks the same table three things: the printed value of each
// listed name, that each listed constant is read-only, and that no other symbol is.
TEST_P(AcceptedProgram, ServesEveryPartByNameWithItsValue) {
    // The second argument is only a label here: the text comes from the row, and parse puts that
    // label in front of its error messages, as the refused files below show.
    auto table = plcsim::SymbolTable::parse(GetParam().text, "plant.sym");
    ASSERT_TRUE(table) << table.error();
    // The names are given as a client might ask for them, not necessarily as declared: main.P.A[3]
    // must reach the element of MAIN.p.a.
    for (const auto &[name, value] : GetParam().values) {
        EXPECT_EQ(shown(*table, name), value) << name;
    }
    // The first direction of the check: constant() is read from the resolved part, the view a
    // caller gets by name. The ASSERT inside has to come first, since an empty result must not be
    // dereferenced.
    for (const std::string &name : GetParam().constants) {
        const auto part = table->resolve(name);
        ASSERT_TRUE(part) << name;
        EXPECT_TRUE(part->constant()) << name;
    }
    // The other direction, over the symbols of the table: the flag must equal membership in the
    // list. This catches a VAR CONSTANT block that reaches past its end, as MAIN.nAfter follows
    // end_var; and MAIN.nFree, in a plain VAR block, must stay writable.
    for (const plcsim::Symbol &s : table->symbols()) {
        // std::find compares the exact spelling, so a row has to list its constants as they are
        // declared, although lookups by name ignore case.
        const bool listed = std::find(GetParam().constants.begin(), GetParam().constants.end(),
                                      s.name) != GetParam().constants.end();
        EXPECT_EQ(s.constant, listed) << s.name << ": only VAR CONSTANT is read-only";
    }
}

// Members left out of a start value keep the type's own: with only bOn and aTemps given, fSpeed
// stays 1.5, and () leaves a whole element at its start values. An array asked for by itself
// prints without brackets (1, 2, 3), but inside a structure it has them. 4(TRUE) stands for four
// elements. In the behaviour row the values are still the start values, 20, 0 and 0.5, since
// nothing has moved them after parsing; two of its lines also end without a semicolon.
INSTANTIATE_TEST_SUITE_P(
    Files, AcceptedProgram,
    ::testing::Values(
        ParsedFile{"AStructureAndItsMembers",
                   MOTOR + "MAIN.stMotor : ST_Motor := (bOn := TRUE, aTemps := [1, 2, 3]);\n",
                   {{"MAIN.stMotor", "(bOn := TRUE, fSpeed := 1.5, aTemps := [1, 2, 3])"},
                    {"MAIN.stMotor.bOn", "TRUE"},
                    {"MAIN.stMotor.fSpeed", "1.5"},
                    {"MAIN.stMotor.aTemps", "1, 2, 3"},
                    {"MAIN.stMotor.aTemps[2]", "3"}},
                   {}},
        // Comments as a PLC program writes them, a type closed on one line,
        // a start value on the line after its :=, repeated values, and
        // names in any case.
        ParsedFile{"CommentsAndLayoutOfAProgram",
                   "TYPE ST_P : STRUCT (* a pump *)\n"
                   "  b : BOOL; // running\n"
                   "  a : ARRAY[0..3] OF BOOL := [4(TRUE)]; (* all on,\n"
                   "     over two lines (* nested *) *)\n"
                   "END_STRUCT END_TYPE\n"
                   "MAIN.p : ST_P;\n"
                   "MAIN.n : INT; (* c *)\n"
                   "MAIN.s : STRING := '(* no comment *) // nor this';\n"
                   "MAIN.w : WORD :=\n"
                   "   16#00FF;\n",
                   {{"MAIN.p.a", "TRUE, TRUE, TRUE, TRUE"},
                    {"main.P.A[3]", "TRUE"},
                    {"MAIN.n", "0"},
                    {"MAIN.s", "'(* no comment *) // nor this'"},
                    {"MAIN.w", "16#00FF"}},
                   {}},
        ParsedFile{"ArraysOfStructures",
                   MOTOR + "MAIN.aMotors : ARRAY[1..3] OF ST_Motor := [(bOn := TRUE), (), "
                           "(fSpeed := -2, aTemps := [7, 8, 9])];\n",
                   {{"MAIN.aMotors[1].bOn", "TRUE"},
                    {"MAIN.aMotors[2]", "(bOn := FALSE, fSpeed := 1.5, aTemps := [0, 0, 0])"},
                    {"MAIN.aMotors[3].fSpeed", "-2"},
                    {"MAIN.aMotors[3].aTemps[0]", "7"}},
                   {}},
        ParsedFile{"NestedTypes",
                   MOTOR + "TYPE ST_Line : STRUCT\n"
                           "  sName : STRING(8) := 'north';\n"
                           "  stDrive : ST_Motor;\n"
                           "  aSpares : ARRAY[0..1] OF ST_Motor;\n"
                           "end_struct\n"
                           "end_type\n"
                           "MAIN.stLine : ST_Line := (stDrive := (fSpeed := 3));\n",
                   {{"MAIN.stLine.sName", "'north'"},
                    {"MAIN.stLine.stDrive.fSpeed", "3"},
                    {"MAIN.stLine.aSpares[1].fSpeed", "1.5"},
                    {"MAIN.stLine.aSpares[1].aTemps[2]", "0"},
                    {"MAIN.stLine",
                     "(sName := 'north', stDrive := (bOn := FALSE, fSpeed := 3, aTemps := [0, 0, "
                     "0]), aSpares := [(bOn := FALSE, fSpeed := 1.5, aTemps := [0, 0, 0]), (bOn "
                     ":= FALSE, fSpeed := 1.5, aTemps := [0, 0, 0])])"}},
                   {}},
        ParsedFile{"EveryBehaviour",
                   "MAIN.fTemp : REAL := 20 {sine 18..22 60s};\n"
                   "MAIN.nCount : UDINT {count 1 every 100ms};\n"
                   "MAIN.fLevel : LREAL {ramp 0..100 10s};\n"
                   "MAIN.nNoise : INT {random -5..5 every 200ms};\n"
                   "MAIN.bBlink : BOOL {square 1s};\n"
                   "MAIN.nUp : UDINT {uptime}\n"
                   "MAIN.fDrift : LREAL := 0.5 {count 0.25 every 1.5s}\n",
                   {{"MAIN.fTemp", "20"}, {"MAIN.nCount", "0"}, {"MAIN.fDrift", "0.5"}},
                   {}},
        ParsedFile{"VarBlocksAndConstants",
                   "MAIN.PLCVar : UDINT;\n"
                   "VAR\n"
                   "  MAIN.nFree : INT := 1;\n"
                   "END_VAR\n"
                   "VAR CONSTANT\n"
                   "  MAIN.nMax : UINT := 3000;\n"
                   "  MAIN.sVersion : STRING(10) := 'v1.0';\n"
                   "END_VAR\n"
                   "var constant # keywords in any case\n"
                   "  MAIN.nFixed : INT := 7;\n"
                   "end_var;\n"
                   "MAIN.nAfter : INT;\n",
                   {{"MAIN.nMax", "3000"}, {"MAIN.nFree", "1"}, {"MAIN.nFixed", "7"}},
                   {"MAIN.nMax", "MAIN.sVersion", "MAIN.nFixed"}}),
    testing_support::CaseName{});

// Looks at the stored declaration of a behaviour rather than at the values it produces.
TEST(AcceptedProgram, EachBehaviourIsKeptAsDeclared) {
    auto table = plcsim::SymbolTable::parse(
        "MAIN.a : REAL {sine 18..22   60s};\nMAIN.b : BOOL {square 1s}\nMAIN.c : INT;\n",
        "plant.sym");
    ASSERT_TRUE(table) << table.error();
    // Must be an ASSERT: the next line reaches through behaviour, which is empty for a variable
    // declared without braces.
    ASSERT_TRUE(table->find("MAIN.a")->behaviour);
    // The text is kept without its braces and with runs of blanks reduced to one: the three spaces
    // before 60s in the source become a single one.
    EXPECT_EQ(table->find("MAIN.a")->behaviour->text, "sine 18..22 60s");
    EXPECT_EQ(table->find("MAIN.b")->behaviour->kind, plcsim::BehaviourKind::SQUARE);
    // A variable without braces has no behaviour at all, not one of some default kind.
    EXPECT_FALSE(table->find("MAIN.c")->behaviour);
}

// The names here are near misses, each wrong in one place, so that resolve must check every step
// of a path and consume the whole name.
TEST(AcceptedProgram, NamesThatAreNoPartOfASymbolAreNone) {
    auto table = plcsim::SymbolTable::parse(MOTOR +
                                                "MAIN.aMotors : ARRAY[1..3] OF ST_Motor;\n"
                                                "MAIN.aLevels : ARRAY[0..2] OF INT;\n",
                                            "plant.sym");
    ASSERT_TRUE(table) << table.error();
    // Indexes are checked against the declared bounds, so 0 and 4 fall outside 1..3, and they must
    // be written plainly: 02 and a 2 after a blank are refused although element 2 exists. A member
    // needs an element before it, a BOOL or INT has no parts, and an unclosed bracket, a missing
    // dot or a dot with nothing after it makes the name invalid.
    for (const char *name :
         {"MAIN.aMotors[0]", "MAIN.aMotors[4]", "MAIN.aMotors[02]", "MAIN.aMotors[ 2]",
          "MAIN.aMotors.bOn", "MAIN.aMotors[1].nothing", "MAIN.aMotors[1]bOn", "MAIN.aMotors[1",
          "MAIN.aLevels[3]", "MAIN.aLevels[-1]", "MAIN.aLevels.x", "MAIN.aMotors[1].bOn[0]",
          "MAIN.aMotors[1].aTemps[0].x", "MAIN.aMotors[1]."}) {
        EXPECT_FALSE(table->resolve(name)) << name;
    }
    // The upper bound itself is valid. Without this line the loop would also pass if no array
    // element could be resolved.
    EXPECT_TRUE(table->resolve("MAIN.aLevels[2]"));
}

// Among thousands of symbols, each found by its name in any case, a
// member and an element as much, and named as declared; a name that
// differs in more than case is none.
TEST(AcceptedProgram, ANameIsFoundInAnyCaseAmongThousands) {
    // The type has to stand first in the text, since a type is unknown until it has been declared.
    std::string text = MOTOR;
    // Each value equals the number in its name, so a lookup that lands on the wrong symbol shows
    // in the value. The numbers run from 0 to 4999, which makes nValue5000 the first name that
    // does not exist.
    for (int i = 0; i < 5000; ++i) {
        text += "GVL.nValue" + std::to_string(i) + " : DINT := " + std::to_string(i) + ";\n";
    }
    text += "MAIN.aMotors : ARRAY[1..3] OF ST_Motor;\n";
    auto table = plcsim::SymbolTable::parse(text, "plant.sym");
    ASSERT_TRUE(table) << table.error();
    // Pairs of the name asked for and the name the part must report, with the case changed in the
    // symbol, in the member, or in both.
    const std::pair<const char *, const char *> found[] = {
        {"GVL.nValue0", "GVL.nValue0"},
        {"gvl.nvalue4999", "GVL.nValue4999"},
        {"GVL.NVALUE2500", "GVL.nValue2500"},
        {"main.AMOTORS[2].FSPEED", "MAIN.aMotors[2].fSpeed"},
        {"Main.aMotors[3].aTemps[1]", "MAIN.aMotors[3].aTemps[1]"},
    };
    for (const auto &[asked, declared] : found) {
        const auto part = table->resolve(asked);
        ASSERT_TRUE(part) << asked;
        // The comparison is exact: the part reports the declared spelling along its whole path,
        // main.AMOTORS[2].FSPEED coming back as MAIN.aMotors[2].fSpeed.
        EXPECT_EQ(part->name, declared) << asked;
    }
    // Reads a value through a name in another case: the symbol numbered 1234 was given 1234, so a
    // hit on any other of the numbered symbols would print a different number.
    EXPECT_EQ(shown(*table, "gvl.NVALUE1234"), "1234");
    // Compares pointers, not contents: both spellings must lead to the same Symbol object in the
    // table.
    EXPECT_EQ(table->find("gvl.nvalue77"), table->find("GVL.nValue77"));
    // Each of these is close to a declared name but differs in more than case: a number past the
    // last, an underscore for the dot, a trailing blank, a mere prefix, a leading zero, and one
    // letter too many after a member.
    for (const char *none : {"GVL.nValue5000", "GVL_nValue1", "GVL.nValue1 ", "GVL.nValue",
                             "GVL.nValue01", "MAIN.aMotors[2].fSpeedx"}) {
        EXPECT_FALSE(table->resolve(none)) << none;
    }
}

// ----- refused files -----

struct RefusedProgram {
    // Names the case only; the test body compares just the text's outcome with the error.
    const char *name;
    std::string text;
    // The complete message, label and line included. For something left open it names the line
    // where that began, as for TYPE without END_TYPE. For a fault of the type as a whole, such as
    // having no members, it names the END_TYPE line.
    std::string error;
};

// A suite of its own, because its rows have another parameter type than those of the accepted
// files.
class RefusedProgramFile : public ::testing::TestWithParam<RefusedProgram> {};

// One fault per row, and the error text must match in full, so a change of wording in the parser
// has to be made here too.
TEST_P(RefusedProgramFile, NamesTheLineAndTheFault) {
    const auto table = plcsim::SymbolTable::parse(GetParam().text, "plant.sym");
    // The error may only be read from a failed result, so the test ends here if the text was
    // accepted.
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error(), GetParam().error);
}

// Several faults are tried in both orders or both forms: a member's full name declared after the
// structure and before it, a type holding itself directly and through an array, a block left open
// and a block closed without being opened. Names clash regardless of case, and the message quotes
// the spelling used in the declaration. A behaviour is checked against the type it moves: 300 does
// not fit a USINT ramp, -1 is no step for a UDINT, and a STRING without a length is reported as
// STRING(80).
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedProgramFile,
    ::testing::Values(
        RefusedProgram{"TypeNotDeclared", "MAIN.x : INT;\nMAIN.m : ST_Motor;\n",
                       "plant.sym:2: unknown type 'ST_Motor'"},
        RefusedProgram{"TypeUsedBeforeItIsDeclared", "MAIN.m : ST_Motor;\n" + MOTOR,
                       "plant.sym:1: unknown type 'ST_Motor'"},
        RefusedProgram{"TypeDeclaredTwice", MOTOR + "\n" + MOTOR,
                       "plant.sym:9: type ST_Motor is declared twice (first on line 1)"},
        RefusedProgram{"TypeContainsItself",
                       "TYPE ST_A :\nSTRUCT\n  n : INT;\n  inner : ST_A;\nEND_STRUCT\nEND_TYPE\n",
                       "plant.sym:4: ST_A contains itself (member inner)"},
        RefusedProgram{"TypeContainsAnArrayOfItself",
                       "TYPE ST_A : STRUCT\n  all : ARRAY[0..1] OF ST_A;\nEND_STRUCT\nEND_TYPE\n",
                       "plant.sym:2: ST_A contains itself (member all)"},
        RefusedProgram{"TypeWithoutEndType", "\nTYPE ST_A :\nSTRUCT\n  n : INT;\nEND_STRUCT\n",
                       "plant.sym:2: TYPE ST_A has no END_TYPE"},
        RefusedProgram{"TypeWithoutEndStruct", "TYPE ST_A :\nSTRUCT\n  n : INT;\n",
                       "plant.sym:1: TYPE ST_A has no END_STRUCT"},
        RefusedProgram{"TypeWithoutStruct", "TYPE ST_A :\n  n : INT;\n",
                       "plant.sym:2: expected STRUCT after TYPE ST_A :"},
        RefusedProgram{"TypeWithoutMembers", "TYPE ST_A :\nSTRUCT\nEND_STRUCT\nEND_TYPE\n",
                       "plant.sym:4: ST_A has no members"},
        RefusedProgram{"TypeNamedAsAnElementaryType",
                       "TYPE INT :\nSTRUCT\n  n : INT;\nEND_STRUCT\nEND_TYPE\n",
                       "plant.sym:1: 'INT' is a type of the PLC's own"},
        RefusedProgram{
            "MembersTooLongToDescribeInOneAnswer",
            "TYPE ST_A :\nSTRUCT\n  " + std::string(65500, 'n') + " : INT;\nEND_STRUCT\nEND_TYPE\n",
            "plant.sym:5: ST_A's members and value take more than one answer may "
            "carry"},
        RefusedProgram{"MemberDeclaredTwice",
                       "TYPE ST_A :\nSTRUCT\n  n : INT;\n  n : BOOL;\nEND_STRUCT\nEND_TYPE\n",
                       "plant.sym:4: ST_A has two members named n"},
        RefusedProgram{"MemberWithADottedName",
                       "TYPE ST_A :\nSTRUCT\n  a.b : INT;\nEND_STRUCT\nEND_TYPE\n",
                       "plant.sym:3: 'a.b' is not a member's name"},
        RefusedProgram{"MemberStartValueOutOfRange",
                       "TYPE ST_A :\nSTRUCT\n  n : USINT := 256;\nEND_STRUCT\nEND_TYPE\n",
                       "plant.sym:3: '256' is out of range for USINT (0..255)"},
        RefusedProgram{"MemberThatMoves",
                       "TYPE ST_A :\nSTRUCT\n  n : INT {uptime};\nEND_STRUCT\nEND_TYPE\n",
                       "plant.sym:3: a behaviour moves a variable or a part of one, named after "
                       "it is declared (MAIN.a.n {uptime}), not a member of every ST_A"},
        RefusedProgram{"PartThatIsNone", MOTOR + "MAIN.m : ST_Motor;\nMAIN.m.fSped {uptime};\n",
                       "plant.sym:9: no symbol, member or element is named MAIN.m.fSped"},
        RefusedProgram{"PartThatMovesTwice",
                       MOTOR + "MAIN.m : ST_Motor;\nMAIN.m.aTemps[0] {uptime};\nmain.M.ATEMPS[0] "
                               "{count 1 every 1s};\n",
                       "plant.sym:10: MAIN.m.aTemps[0] moves by a behaviour already"},
        RefusedProgram{"CommentNeverClosed", "MAIN.x : INT;\n(* open\nMAIN.y : INT;\n",
                       "plant.sym:2: the comment (* begun here has no *)"},
        RefusedProgram{"NameInAnotherCaseDeclaredTwice", "MAIN.x : INT;\nmain.X : INT;\n",
                       "plant.sym:2: main.X is declared twice (first on line 1)"},
        RefusedProgram{"StartValueOfAnUnknownMember",
                       MOTOR + "MAIN.m : ST_Motor := (bOff := TRUE);\n",
                       "plant.sym:8: ST_Motor has no member 'bOff'"},
        RefusedProgram{"NameThatIsAlsoAMember", MOTOR + "MAIN.m : ST_Motor;\nMAIN.m.bOn : BOOL;\n",
                       "plant.sym:9: MAIN.m.bOn is declared twice (first on line 8, as a part of "
                       "MAIN.m)"},
        RefusedProgram{"StructureOverANameDeclaredBefore",
                       MOTOR + "MAIN.m.fSpeed : REAL;\nMAIN.m : ST_Motor;\n",
                       "plant.sym:9: MAIN.m.fSpeed is declared twice (first on line 8, and now "
                       "as a part of MAIN.m)"},
        RefusedProgram{"StructureOverANameInAnotherCaseDeclaredBefore",
                       MOTOR + "main.M.FSPEED : REAL;\nMAIN.m : ST_Motor;\n",
                       "plant.sym:9: main.M.FSPEED is declared twice (first on line 8, and now "
                       "as a part of MAIN.m)"},
        RefusedProgram{"SineOnAString", "MAIN.s : STRING {sine 0..1 1s};\n",
                       "plant.sym:1: a sine moves a number, not STRING(80)"},
        RefusedProgram{"BehaviourOnAStructure", MOTOR + "MAIN.m : ST_Motor {uptime};\n",
                       "plant.sym:8: an uptime moves a number, not ST_Motor"},
        RefusedProgram{"SquareOnAWholeNumber", "MAIN.n : INT {square 1s};\n",
                       "plant.sym:1: a square moves a BOOL, not INT"},
        RefusedProgram{"RampBeyondTheTypesRange", "MAIN.n : USINT {ramp 0..300 1s};\n",
                       "plant.sym:1: '300' is out of range for USINT (0..255)"},
        RefusedProgram{"CountStepBeyondTheTypesRange", "MAIN.n : UDINT {count -1 every 1s};\n",
                       "plant.sym:1: '-1' is out of range for UDINT (0..4294967295)"},
        RefusedProgram{"RandomLowAboveHigh", "MAIN.n : INT {random 5..1 every 1s};\n",
                       "plant.sym:1: the upper end 1 is below the lower end 5"},
        RefusedProgram{"PeriodOfNoLength", "MAIN.b : BOOL {square 0s};\n",
                       "plant.sym:1: a period is written as a number and ms, s or min (100ms, "
                       "1.5s), from 1ms to a day, not '0s'"},
        RefusedProgram{"PeriodWithoutAUnit", "MAIN.f : REAL {sine 0..1 60};\n",
                       "plant.sym:1: a period is written as a number and ms, s or min (100ms, "
                       "1.5s), from 1ms to a day, not '60'"},
        RefusedProgram{"UnknownBehaviour", "MAIN.x : INT;\nMAIN.n : INT {spin 1s};\n",
                       "plant.sym:2: a behaviour is one of {sine LO..HI PERIOD}, {count STEP "
                       "every PERIOD}, {ramp LO..HI PERIOD}, {random LO..HI every PERIOD}, "
                       "{square PERIOD}, {uptime}"},
        RefusedProgram{"BehaviourNotAtTheEnd", "MAIN.n : INT {uptime} := 3;\n",
                       "plant.sym:1: a behaviour is written in braces at the end of its line, "
                       "{...}"},
        RefusedProgram{"VarInsideVar", "VAR\nVAR CONSTANT\n",
                       "plant.sym:2: VAR inside VAR (begun on line 1): end that with END_VAR "
                       "first"},
        RefusedProgram{"EndVarWithoutVar", "MAIN.n : INT;\nEND_VAR\n",
                       "plant.sym:2: END_VAR without VAR"},
        RefusedProgram{"VarWithoutEndVar", "MAIN.a : INT;\nVAR CONSTANT\n  MAIN.n : INT;\n",
                       "plant.sym:2: VAR has no END_VAR"},
        RefusedProgram{"TypeInsideVar", "VAR\n" + MOTOR,
                       "plant.sym:2: a TYPE is declared outside VAR ... END_VAR (VAR begun on "
                       "line 1)"}),
    testing_support::CaseName{});

// ----- the layout -----

const std::string MIXED =
    "TYPE ST_Mixed :\n"
    "STRUCT\n"
    "    bFlag : BOOL;\n"
    "    nWord : INT;\n"
    "    nLong : UDINT;\n"
    "    sText : STRING(3);\n"
    "    fBig  : LREAL;\n"
    "    bLast : BYTE;\n"
    "END_STRUCT\n"
    "END_TYPE\n"
    "TYPE ST_Outer :\n"
    "STRUCT\n"
    "    b     : BYTE := 9;\n"
    "    inner : ST_Mixed;\n"
    "    a     : ARRAY[0..1] OF WORD := [1, 2];\n"
    "END_STRUCT\n"
    "END_TYPE\n"
    "TYPE ST_Small : STRUCT\n  a : BYTE;\n  w : WORD;\nEND_STRUCT\nEND_TYPE\n";

// The bytes of (bFlag := TRUE, nWord := -2, nLong := 16#01020304,
// sText := 'ab', fBig := 1.5, bLast := 7), written out by hand: each
// member at a multiple of its alignment, the whole padded to 8, LREAL's.
const Bytes MIXED_BYTES{
    0x01, 0x00,                                      // bFlag, then padding to 2
    0xFE, 0xFF,                                      // nWord at 2
    0x04, 0x03, 0x02, 0x01,                          // nLong at 4
    'a',  'b',  0x00, 0x00,                          // sText at 8, STRING(3): 4 bytes
    0x00, 0x00, 0x00, 0x00,                          // padding to 16
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,  // fBig at 16: 1.5
    0x07,                                            // bLast at 24
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,        // padding to 32
};

// Checks the layout three ways: the type's size and alignment, the raw bytes of a value, and the
// offset each member's name resolves to. All three have to agree for a member to be read from
// where it was written.
TEST(StructureLayout, MixedSizesLieAtTheirAlignmentAndTheWholeIsPadded) {
    auto table = plcsim::SymbolTable::parse(
        MIXED +
            "MAIN.m : ST_Mixed := (bFlag := TRUE, nWord := -2, nLong := 16#01020304, "
            "sText := 'ab', fBig := 1.5, bLast := 7);\n",
        "plant.sym");
    ASSERT_TRUE(table) << table.error();
    const plcsim::Symbol *m = table->find("MAIN.m");
    ASSERT_NE(m, nullptr);
    // bLast ends at byte 25, and the next multiple of 8 is 32. The tail padding belongs to the
    // size, so that the elements of an array of this type stay aligned.
    EXPECT_EQ(m->type.size(), 32U);
    EXPECT_EQ(m->type.alignment(), 8U);
    // Compares the padding too, which has to be zero, and fixes the byte order as low byte first:
    // 16#01020304 is stored as 04 03 02 01.
    EXPECT_EQ(m->value, MIXED_BYTES);
    // Offsets count from the start of the symbol. fBig shows the rule best: sText ends at 12, and
    // an LREAL needs a multiple of 8, so it moves on to 16.
    const std::vector<std::pair<std::string, std::uint32_t>> offsets{
        {"bFlag", 0}, {"nWord", 2}, {"nLong", 4}, {"sText", 8}, {"fBig", 16}, {"bLast", 24}};
    for (const auto &[member, offset] : offsets) {
        const auto part = table->resolve("MAIN.m." + member);
        ASSERT_TRUE(part) << member;
        EXPECT_EQ(part->offset, offset) << member;
    }
}

TEST(StructureLayout, ANestedStructureLiesAtItsLargestMembersAlignment) {
    auto table = plcsim::SymbolTable::parse(
        MIXED +
            "MAIN.o : ST_Outer;\nMAIN.s : ARRAY[0..1] OF ST_Small := [(a := 1, w := 2), "
            "(a := 3, w := 16#0504)];\n",
        "plant.sym");
    ASSERT_TRUE(table) << table.error();
    const plcsim::Symbol *o = table->find("MAIN.o");
    ASSERT_NE(o, nullptr);
    // b at 0, inner (aligned to 8) at 8 to 40, a (aligned to 2) at 40 to
    // 44, the whole padded to 48.
    EXPECT_EQ(o->type.size(), 48U);
    // Starts from zeros because inner has no start values of its own and padding is zero as well;
    // only the bytes set below differ.
    Bytes expected(48, 0);
    // The start value 9 of member b, taken from the type.
    expected[0] = 9;
    // The two WORDs of a, 1 and 2, each with its low byte first; the high bytes at 41 and 43 stay
    // zero.
    expected[40] = 1;
    expected[42] = 2;
    EXPECT_EQ(o->value, expected);
    EXPECT_EQ(table->resolve("MAIN.o.inner")->offset, 8U);
    // Offsets add up along the path: inner at 8 plus fBig at 16 within it gives 24. In the same
    // way a[1] below is 40 plus one WORD of 2 bytes.
    EXPECT_EQ(table->resolve("MAIN.o.inner.fBig")->offset, 24U);
    EXPECT_EQ(table->resolve("MAIN.o.a[1]")->offset, 42U);
    // ST_Small: a at 0, w at 2, 4 bytes; the array's elements one after another.
    EXPECT_EQ(table->find("MAIN.s")->value, (Bytes{1, 0, 2, 0, 3, 0, 4, 5}));
    // One element of 4 bytes is skipped, then w lies at 2 within the second: 4 + 2 = 6.
    EXPECT_EQ(table->resolve("MAIN.s[1].w")->offset, 6U);
}

// Walks the parts of an array of structures and looks each one up again by its name, so that the
// walk and the name lookup cannot disagree on where a part lies or how long it is.
TEST(StructureLayout, EveryPartsBytesAreTheSliceOfTheWhole) {
    auto table = plcsim::SymbolTable::parse(
        MOTOR +
            "MAIN.a : ARRAY[1..3] OF ST_Motor := [(), (bOn := TRUE, aTemps := [4, 5, 6]), ()];\n",
        "plant.sym");
    ASSERT_TRUE(table) << table.error();
    plcsim::Symbol *whole = table->find("MAIN.a");
    ASSERT_NE(whole, nullptr);
    // ST_Motor: bOn at 0, fSpeed at 4, aTemps at 8 to 14, padded to 16.
    EXPECT_EQ(whole->type.size(), 48U);
    // Gathers the outcome over all visited parts; once false it stays false, because each step
    // combines it with the earlier result.
    bool inside = true;
    const bool all = plcsim::visit_listed_parts(
        plcsim::SymbolPart{whole->name, whole->type, whole, 0}, [&](const plcsim::SymbolPart &p) {
            // The name comes from the walk itself, so it must be a name that resolve understands.
            // The test of found stands before its use in the condition below, which keeps an empty
            // result from being dereferenced.
            const auto found = table->resolve(p.name);
            inside =
                inside && found && found->offset == p.offset && found->type.size() == p.type.size();
            // True lets the walk go on even after a mismatch; the walk as a whole is then expected
            // to return true as well.
            return true;
        });
    EXPECT_TRUE(all);
    EXPECT_TRUE(inside);
    const auto temps = table->resolve("MAIN.a[2].aTemps[1]");
    ASSERT_TRUE(temps);
    // The array starts at 1, so element 2 is one structure of 16 bytes in; aTemps lies at 8 within
    // it, and its INT with index 1 is 2 bytes further: 26 in total.
    EXPECT_EQ(temps->offset, 16U + 8U + 2U);
    EXPECT_EQ(format_value(temps->type, temps->value()), "5");
    // One for the array, and for each of its three elements four: the structure itself and its
    // members bOn, fSpeed and aTemps. The INTs inside aTemps are not counted, so the total is 13.
    EXPECT_EQ(plcsim::listed_part_count(whole->type), 1U + 3U * 4U);
}

// ----- literals -----

TEST(StructureLiteral, WhatGetPrintsSetTakesBackUnchanged) {
    // A round trip from literal to bytes to text and back to bytes.
    auto table = plcsim::SymbolTable::parse(MIXED + "MAIN.o : ST_Outer;\n", "plant.sym");
    ASSERT_TRUE(table) << table.error();
    const plcsim::PlcType type = table->find("MAIN.o")->type;
    // The members are given out of order and some are missing, which must not matter. In the
    // string, $' stands for a quote, so the content is three characters and just fits STRING(3).
    const auto bytes = plcsim::parse_value(
        type, "(a := [3, 4], inner := (sText := 'x$'y', fBig := -0.25, nLong := 7), b := 1)");
    ASSERT_TRUE(bytes) << bytes.error();
    const std::string text = format_value(type, *bytes);
    // The text lists every member in the order of the declaration, with those left out at their
    // start values. BYTE and WORD print as hexadecimal padded to their width, so the 1 given for b
    // comes back as 16#01.
    EXPECT_EQ(text,
              "(b := 16#01, inner := (bFlag := FALSE, nWord := 0, nLong := 7, sText := 'x$'y', "
              "fBig := -0.25, bLast := 16#00), a := [16#0003, 16#0004])");
    // The base is filled with 0xAA on purpose: a byte that parsing leaves alone, padding or the
    // rest of a string included, would keep that pattern and fail the comparison below.
    const auto again = plcsim::parse_value(type, text, Bytes(type.size(), 0xAA));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *bytes) << "every member given: nothing of the base is left";
}

// The optional third argument of parse_value decides what a partial literal starts from, and both
// cases are shown here.
TEST(StructureLiteral, MembersLeftOutKeepTheBaseBytes) {
    auto table = plcsim::SymbolTable::parse(MOTOR + "MAIN.m : ST_Motor;\n", "plant.sym");
    ASSERT_TRUE(table) << table.error();
    const plcsim::PlcType type = table->find("MAIN.m")->type;
    const auto base = plcsim::parse_value(type, "(bOn := TRUE, fSpeed := 9, aTemps := [1, 2, 3])");
    ASSERT_TRUE(base);
    // Only fSpeed is named, so it changes from 9 to 2 while bOn and aTemps keep what the base
    // holds, not the type's start values.
    const auto changed = plcsim::parse_value(type, "(fSpeed := 2)", *base);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(format_value(type, *changed), "(bOn := TRUE, fSpeed := 2, aTemps := [1, 2, 3])");
    EXPECT_EQ(format_value(type, *plcsim::parse_value(type, "()")),
              "(bOn := FALSE, fSpeed := 1.5, aTemps := [0, 0, 0])")
        << "without a base, the type's start values";
}

// Plain character pointers are enough here, because each row is a string literal; nothing is
// joined at run time as in RefusedProgram.
struct BadLiteral {
    const char *name;
    const char *text;
    // No label or line in front, unlike the errors of a symbol file: parse_value sees just the
    // literal.
    const char *error;
};

// Its rows are literals for one fixed type, ST_Motor, so they carry no declarations.
class BadStructureLiteral : public ::testing::TestWithParam<BadLiteral> {};

TEST_P(BadStructureLiteral, IsRefusedSayingWhy) {
    // The symbol is declared only to get at its type; its own value is not used.
    auto table = plcsim::SymbolTable::parse(MOTOR + "MAIN.m : ST_Motor;\n", "plant.sym");
    ASSERT_TRUE(table) << table.error();
    const auto bytes = plcsim::parse_value(table->find("MAIN.m")->type, GetParam().text);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), GetParam().error);
}

// An error inside a nested value is prefixed at each level on the way out: for [1, 2, 40000] the
// INT reports its range, the array adds element 2, counted from 0, and the structure adds member
// aTemps. An array also has to be given in full, so two values for ARRAY[0..2] are refused rather
// than filled up.
INSTANTIATE_TEST_SUITE_P(
    Literals, BadStructureLiteral,
    ::testing::Values(
        BadLiteral{"NoParentheses", "bOn := TRUE",
                   "a ST_Motor is written (member := value, ...), not 'bOn := TRUE'"},
        BadLiteral{"UnknownMember", "(bOff := TRUE)", "ST_Motor has no member 'bOff'"},
        BadLiteral{"MemberTwice", "(bOn := TRUE, bOn := FALSE)", "member bOn is given twice"},
        BadLiteral{"NoAssignment", "(bOn)", "a member is given as NAME := VALUE, not 'bOn'"},
        BadLiteral{"MemberValueWrong", "(aTemps := [1, 2])",
                   "member aTemps: ARRAY[0..2] OF INT takes 3 values, not 2"},
        BadLiteral{"ElementOutOfRange", "(aTemps := [1, 2, 40000])",
                   "member aTemps: element 2: '40000' is out of range for INT (-32768..32767)"}),
    testing_support::CaseName{});

// A type turned into text and parsed back must be equal and interchangeable, here with a structure
// inside a structure inside an array whose lower bound is negative.
TEST(StructureDescription, ReadsBackAsTheSameTypeWithTheSameLayout) {
    auto table =
        plcsim::SymbolTable::parse(MIXED + "MAIN.o : ARRAY[-1..0] OF ST_Outer;\n", "plant.sym");
    ASSERT_TRUE(table) << table.error();
    // A reference into the table, so the table has to stay alive until the last comparison.
    const plcsim::PlcType &type = table->find("MAIN.o")->type;
    const auto again = plcsim::parse_type_description(type.description());
    ASSERT_TRUE(again) << again.error() << "\n" << type.description();
    EXPECT_EQ(*again, type);
    // The size must match the length of the text exactly, so it can stand in for building the
    // description when only its length is needed.
    EXPECT_EQ(type.description_size(), type.description().size());
    EXPECT_EQ(again->name(), "ARRAY[-1..0] OF ST_Outer");
    EXPECT_EQ(again->size(), type.size());
    // The outermost array is written without brackets, elements separated by commas, the same form
    // in which it prints.
    const auto bytes = plcsim::parse_value(type, "(b := 1, inner := (fBig := 2)), (a := [5, 6])");
    ASSERT_TRUE(bytes) << bytes.error();
    // The bytes were laid out by the original type and are read here through the one parsed back,
    // so a member at another offset would change the text.
    EXPECT_EQ(format_value(*again, *bytes), format_value(type, *bytes));
}

}  // namespace
