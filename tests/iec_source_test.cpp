// The PLC program's variables read from its IEC 61131-3 source: what is
// served, under which name, with which type and start value, and what is
// refused, at which file and line, and why.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/iec/source.h"
#include "plcsim/plc/symbol_file.h"
#include "tests/case_names.h"

namespace testing_support {
namespace {

using plcsim::SourceFile;

// A part of the table as a listing shows it: "TYPE = VALUE"; "none" when
// the table has no such name.
std::string shown(plcsim::ReadProgram &program, const std::string &name) {
    // The name is a whole path, indices included: MAIN.stMotor.aTemps[2] yields the one INT
    // element, MAIN.stMotor.aTemps the array with its three values.
    const auto part = program.table.resolve(name);
    if (!part) {
        return "none";
    }
    // The value is written as its type is shown, not as the source spelled it: a WORD given as
    // 16#FF reads 16#00FF, and a BYTE given as 2#1010 reads 16#0A. Expected texts have to follow
    // that form.
    return part->type.name() + " = " + plcsim::format_value(part->type, part->value());
}

// One program and what is expected of its table. The files go to the reader in the order listed
// here. A name missing from the parts is not checked at all, so a name that must not be served has
// to be listed with "none".
struct Served {
    const char *name;
    std::vector<SourceFile> files;
    std::vector<std::pair<std::string, std::string>> parts;  // name, "TYPE = VALUE" or "none"
};

class ServedProgram : public ::testing::TestWithParam<Served> {};

// Reads the case's files once and looks up each listed name in the resulting table. The program is
// not const because shown takes it by non-const reference.
TEST_P(ServedProgram, ServesEachNameWithItsTypeAndStartValue) {
    auto program = plcsim::read_iec_program(GetParam().files);
    // An ASSERT, because the loop dereferences the program, which holds nothing when reading
    // failed; the faults are printed instead.
    ASSERT_TRUE(program) << program.error();
    for (const auto &[name, expected] : GetParam().parts) {
        // An EXPECT, so that one wrong part does not hide those after it; the name tells which
        // entry of the case differs.
        EXPECT_EQ(shown(*program, name), expected) << name;
    }
}

// Holds each way a member comes by its start value: fSpeed has its own, aTemps has a list, bOn and
// nLeft fall back on their types' FALSE and 0. Cases of both the served and the refused suite use
// it, so a change to a member here reaches their expected texts too.
const SourceFile MOTOR_TYPES{"types.st", R"(
TYPE ST_Motor :
STRUCT
    bOn : BOOL;
    fSpeed : REAL := 1.5;   (* a member's own start value *)
    aTemps : ARRAY[0..2] OF INT := [4, 5, 6];
    nLeft : DINT;
END_STRUCT
END_TYPE
)"};

// Needs MOTOR_TYPES beside it, since ST_Motor is not declared here. The initialiser names only
// fSpeed, so 2.5 replaces the type's 1.5 while the other members keep what the type gives them.
const SourceFile MOTOR_PROGRAM{"main.st", R"(
PROGRAM MAIN
VAR
    PLCVar : UDINT := 12;
    stMotor : ST_Motor := (fSpeed := 2.5);
END_VAR
END_PROGRAM
)"};

// Some expected values take working out. In aRepeated, 3(2) is 2 three times and 2(1, 4) is the
// pair 1, 4 twice, which fills all 7 elements. In aGrid the last index runs fastest, so [1,3] is
// the third value and [2,1] the fourth. Elements and members left out keep their type's start:
// aShort[3] is 0, aMotors[2].bOn is FALSE. A CONFIGURATION replaces program names by instance
// names, so program0.v and the unused spare.w are "none", and instance0.v shows its declared 7,
// not the gLimit it is passed. A VAR_IN_OUT is served as a reference.
INSTANTIATE_TEST_SUITE_P(
    Programs, ServedProgram,
    ::testing::Values(
        Served{"MembersDefaultsAndGivenValues",
               {MOTOR_TYPES, MOTOR_PROGRAM},
               {{"MAIN.PLCVar", "UDINT = 12"},
                {"MAIN.stMotor.fSpeed", "REAL = 2.5"},
                {"MAIN.stMotor.bOn", "BOOL = FALSE"},
                {"MAIN.stMotor.aTemps[2]", "INT = 6"},
                {"MAIN.stMotor.nLeft", "DINT = 0"}}},
        Served{"TypesAfterTheProgramInAnotherFile",
               {MOTOR_PROGRAM, MOTOR_TYPES},
               {{"MAIN.stMotor.aTemps", "ARRAY[0..2] OF INT = 4, 5, 6"},
                {"MAIN.stMotor.fSpeed", "REAL = 2.5"}}},
        Served{"TypesUsedBeforeTheyAreDeclared",
               {{"one.st", R"(
TYPE
    ST_Outer : STRUCT inner : ST_Inner; END_STRUCT;
    ST_Inner : STRUCT n : INT := 3; END_STRUCT
END_TYPE
VAR_GLOBAL g : ST_Outer; END_VAR
)"}},
               {{"g.inner.n", "INT = 3"}}},
        // An enumeration a declaration writes in place has no name of its
        // own: its values name it.
        Served{"EnumerationWrittenInPlace",
               {{"main.st",
                 "PROGRAM MAIN\nVAR\n  e : (A, B := 5, C) := C;\n"
                 "  f, g : DINT (X, Y);\nEND_VAR\nEND_PROGRAM\n"}},
               {{"MAIN.e", "(A, B, C) = C"}, {"MAIN.f", "(X, Y) = X"}, {"MAIN.g", "(X, Y) = X"}}},
        Served{"ConfigurationNamesTheInstances",
               {{"plant.st", R"(
PROGRAM program0
VAR v : INT := 7; END_VAR
v := v + 1;
END_PROGRAM
PROGRAM spare
VAR w : INT; END_VAR
END_PROGRAM
CONFIGURATION config
    VAR_GLOBAL gLimit : INT := 40; END_VAR
    RESOURCE resource1 ON PLC
        TASK fast (INTERVAL := T#10ms, PRIORITY := 1);
        PROGRAM instance0 WITH fast : program0 (v := gLimit);
        PROGRAM instance1 : program0;
    END_RESOURCE
END_CONFIGURATION
)"}},
               {{"instance0.v", "INT = 7"},
                {"instance1.v", "INT = 7"},
                {"gLimit", "INT = 40"},
                {"program0.v", "none"},
                {"spare.w", "none"}}},
        Served{"GlobalsUnderTheirOwnNames",
               {{"gvl.st", R"(
VAR_GLOBAL
    x : DINT := -5;
    sName : STRING(10) := 'pump';
END_VAR
VAR_GLOBAL CONSTANT kMax : INT := 99; END_VAR
)"}},
               {{"x", "DINT = -5"}, {"sName", "STRING(10) = 'pump'"}, {"kMax", "INT = 99"}}},
        Served{"SeveralNamesInOneDeclaration",
               {{"main.st", "PROGRAM MAIN VAR a, b, c : INT := 4; END_VAR END_PROGRAM"}},
               {{"MAIN.a", "INT = 4"}, {"MAIN.b", "INT = 4"}, {"MAIN.c", "INT = 4"}}},
        Served{"FunctionBlockInstanceMembers",
               {{"main.st", R"(
FUNCTION_BLOCK FB_Valve
VAR_INPUT bOpen : BOOL; END_VAR
VAR_OUTPUT nState : INT := 3; END_VAR
VAR_TEMP nScratch : INT; END_VAR
VAR tLast : UDINT; END_VAR
IF bOpen THEN nState := 1; END_IF
END_FUNCTION_BLOCK
PROGRAM MAIN
VAR fbValve : FB_Valve := (bOpen := TRUE); aValves : ARRAY[1..2] OF FB_Valve; END_VAR
fbValve(bOpen := TRUE);
END_PROGRAM
)"}},
               {{"MAIN.fbValve.bOpen", "BOOL = TRUE"},
                {"MAIN.fbValve.nState", "INT = 3"},
                {"MAIN.fbValve.tLast", "UDINT = 0"},
                {"MAIN.fbValve.nScratch", "none"},
                {"MAIN.aValves[2].nState", "INT = 3"}}},
        Served{"BodiesHoldingEndProgramInCommentsAndStrings",
               {{"main.st", R"(
PROGRAM MAIN
VAR n : INT := 1; s : STRING; END_VAR
(* END_PROGRAM (* nested *) END_PROGRAM *)
// END_PROGRAM
/* END_PROGRAM */
s := 'END_PROGRAM'; s := "END_PROGRAM";
CASE n OF 1: n := 2; ELSE n := 3; END_CASE
END_PROGRAM
PROGRAM SECOND VAR m : INT := 2; END_VAR END_PROGRAM
)"}},
               {{"MAIN.n", "INT = 1"}, {"SECOND.m", "INT = 2"}}},
        Served{"FunctionsAndTheirVariablesGiveNoSymbols",
               {{"main.st", R"(
FUNCTION F_Twice : INT
VAR_INPUT n : INT; END_VAR
F_Twice := 2 * n;
END_FUNCTION
PROGRAM MAIN VAR n : INT := 5; END_VAR END_PROGRAM
)"}},
               {{"MAIN.n", "INT = 5"}, {"F_Twice.n", "none"}, {"n", "none"}}},
        Served{"KeywordsAndTypeNamesInAnyCase",
               {{"main.st", R"(
type st_pair : struct a : int := 1; b : int := 2; end_struct end_type
program Main var p : ST_PAIR; end_var end_program
)"}},
               {{"Main.p.b", "INT = 2"}}},
        Served{"AliasesAndEnumerationsStartAsDeclared",
               {{"types.st", R"(
TYPE
    T_Name : STRING(20) := 'pump';
    E_Color : (RED, GREEN := 5, BLUE) := BLUE;
    E_Mode : DINT (OFF, ON);
END_TYPE
PROGRAM MAIN VAR sName : T_Name; eColor : E_Color; eMode : E_Mode; END_VAR END_PROGRAM
)"}},
               {{"MAIN.sName", "STRING(20) = 'pump'"},
                {"MAIN.eColor", "E_Color = BLUE"},
                {"MAIN.eMode", "E_Mode = OFF"}}},
        Served{"EnumerationsByNameAndTypedLiterals",
               {{"gvl.st", R"(
TYPE E_Color : (RED, GREEN := 5, BLUE); E_Level : USINT (LOW, HIGH) := HIGH; END_TYPE
VAR_GLOBAL
    eGreen : E_Color := GREEN;
    eBlue : E_Color := E_Color#BLUE;
    eLevel : E_Level;
    tDelay : TIME := T#1s500ms;
    nTyped : INT := INT#-7;
    wHex : WORD := 16#FF;
    nBits : BYTE := 2#1010;
    wsText : WSTRING(5) := "abc";
END_VAR
)"}},
               {{"eGreen", "E_Color = GREEN"},
                {"eBlue", "E_Color = BLUE"},
                {"eLevel", "E_Level = HIGH"},
                {"tDelay", "TIME = T#1s500ms"},
                {"nTyped", "INT = -7"},
                {"wHex", "WORD = 16#00FF"},
                {"nBits", "BYTE = 16#0A"},
                {"wsText", "WSTRING(5) = \"abc\""}}},
        Served{"ArrayInitialisers",
               {MOTOR_TYPES, {"gvl.st", R"(
VAR_GLOBAL
    aRepeated : ARRAY[1..7] OF INT := [3(2), 2(1, 4)];
    aShort : ARRAY[0..3] OF INT := [7, 8];
    aGrid : ARRAY[1..2, 1..3] OF INT := [1, 2, 3, 4, 5, 6];
    aNested : ARRAY[1..2] OF ARRAY[1..2] OF INT := [[1, 2], [3, 4]];
    aMotors : ARRAY[1..2] OF ST_Motor := [(bOn := TRUE)];
END_VAR
)"}},
               {{"aRepeated", "ARRAY[1..7] OF INT = 2, 2, 2, 1, 4, 1, 4"},
                {"aShort[1]", "INT = 8"},
                {"aShort[3]", "INT = 0"},
                {"aGrid[2,1]", "INT = 4"},
                {"aGrid[1,3]", "INT = 3"},
                {"aNested[2][1]", "INT = 3"},
                {"aMotors[1].bOn", "BOOL = TRUE"},
                {"aMotors[1].fSpeed", "REAL = 1.5"},
                {"aMotors[2].bOn", "BOOL = FALSE"}}},
        Served{"StandardBlocksReferencesAndPointers",
               {{"main.st", R"(
TYPE ST_Node : STRUCT pNext : POINTER TO ST_Node; nValue : INT; END_STRUCT END_TYPE
FUNCTION_BLOCK FB_Scale
VAR_IN_OUT nTarget : INT; END_VAR
VAR_INPUT fFactor : REAL := 2; END_VAR
END_FUNCTION_BLOCK
PROGRAM MAIN
VAR
    tDelay : TON := (PT := T#300ms);
    fbScale : FB_Scale;
    stNode : ST_Node;
END_VAR
END_PROGRAM
)"}},
               {{"MAIN.tDelay.PT", "TIME = T#300ms"},
                {"MAIN.tDelay.Q", "BOOL = FALSE"},
                {"MAIN.fbScale.nTarget", "REFERENCE TO INT = 16#0000000000000000"},
                {"MAIN.fbScale.fFactor", "REAL = 2"},
                {"MAIN.stNode.pNext", "POINTER TO ST_Node = 16#0000000000000000"}}},
        Served{"SubrangesAliasesAndExtendedBlocks",
               {{"main.st", R"(
TYPE
    T_Percent : INT (0..100) := 50;
    T_Grid : ARRAY[1..2, 1..2] OF REAL;
END_TYPE
FUNCTION_BLOCK FB_Base VAR nBase : INT := 1; END_VAR END_FUNCTION_BLOCK
FUNCTION_BLOCK FB_Derived EXTENDS FB_Base VAR nOwn : INT := 2; END_VAR END_FUNCTION_BLOCK
VAR_GLOBAL
    nLevel : T_Percent;
    aGrid : T_Grid := [1.5];
    fb : FB_Derived;
END_VAR
)"}},
               {{"nLevel", "INT(0..100) = 50"},
                {"aGrid[1,1]", "REAL = 1.5"},
                {"aGrid[2,2]", "REAL = 0"},
                {"fb.nBase", "INT = 1"},
                {"fb.nOwn", "INT = 2"}}}),
    CaseName{});

// What a declaration's block and pragmas make of its symbol beyond its value.
// The example program the project ships reads as its comments say: the
// variable variable-monitor watches, a retained recipe, blocks that run,
// and every start value from its types.
TEST(ExampleProgram, ServesWhatItsCommentsPromise) {
    // Each file keeps its path as its name, so a fault found in the example points at the file to
    // open. The program comes before the types it uses, which the reader accepts in either order.
    std::vector<SourceFile> files;
    for (const char *path : {EXAMPLE_PROGRAM, EXAMPLE_TYPES}) {
        const auto text = plcsim::read_symbol_file(path);
        // Stops at a file that cannot be read, before its text is used and before the reader would
        // report types it then lacks.
        ASSERT_TRUE(text) << text.error();
        files.push_back({path, *text});
    }
    auto program = plcsim::read_iec_program(files);
    ASSERT_TRUE(program) << program.error();
    // A note marks something declared but not served, as the unnamed address in the next test
    // shows; the example is expected to have none.
    EXPECT_TRUE(program->notes.empty());
    plcsim::SymbolTable &table = program->table;
    // Hides the function of the same name above and gives the value without its type, which is why
    // the type of MAIN.PLCVar is checked apart. The expected texts below come from the two example
    // files, so a start value changed there has to be changed here as well.
    const auto shown = [&table](const std::string &name) {
        const auto part = table.resolve(name);
        return part ? plcsim::format_value(part->type, part->value()) : "(none)";
    };
    // find takes the name of a whole symbol and returns a pointer to it, whereas resolve, used by
    // the lambda, also follows a path to a member or an element.
    EXPECT_EQ(table.find("MAIN.PLCVar")->type.name(), "UDINT");
    EXPECT_EQ(shown("MAIN.eMode"), "RUNNING");
    EXPECT_EQ(shown("MAIN.aStations[3].eMode"), "STOPPED");
    EXPECT_EQ(shown("MAIN.aStations[2].aValves"), "TRUE, FALSE, TRUE, FALSE");
    // Both indices stand in one pair of brackets, as they do for any array declared with two
    // dimensions; an array of arrays would take [2][1].
    EXPECT_EQ(shown("MAIN.stRecipe.aSetpoints[2,1]"), "4");
    EXPECT_EQ(shown("MAIN.tDelay.PT"), "T#300ms");
    // The path runs through two blocks: tFill is a member of fbFiller, and PT is the timer's own
    // input.
    EXPECT_EQ(shown("MAIN.fbFiller.tFill.PT"), "T#3s");
    EXPECT_EQ(shown("nLineSpeed"), "120");
    EXPECT_TRUE(table.find("MAIN.stRecipe")->retain);
    EXPECT_TRUE(table.find("MAIN.nMaxSpeed")->constant);
    EXPECT_EQ(table.find("MAIN.bStartButton")->address, "%IX0.0");
    // Only the presence of a behaviour is checked, so its text in the example may change freely.
    EXPECT_TRUE(table.find("MAIN.fTemp")->behaviour);
}

TEST(IecSource, BlocksAddressesAndPragmasMarkTheirSymbols) {
    auto program = plcsim::read_iec_program({{"main.st", R"(
PROGRAM MAIN
VAR
    bIn AT %IX1.1 : BOOL;
    {attribute 'hide'}
    fTemp : REAL := 20; {sine 18..22 60s}
    {count 1 every 1s}
    nTicks : UDINT;
END_VAR
VAR CONSTANT kMax : DINT := 100; END_VAR
VAR RETAIN nKept : INT; END_VAR
VAR PERSISTENT nKeptToo : INT; END_VAR
VAR_TEMP nTemp : INT; END_VAR
VAR_EXTERNAL gShared : INT; END_VAR
END_PROGRAM
VAR_GLOBAL gShared : INT; AT %QW2 : WORD; END_VAR
)"}});
    ASSERT_TRUE(program) << program.error();
    auto &table = program->table;
    // find returns a null pointer for a name the table does not have, so each symbol is asserted
    // before it is first dereferenced; a missing one then fails by name instead of ending the run.
    ASSERT_NE(table.find("MAIN.bIn"), nullptr);
    EXPECT_EQ(table.find("MAIN.bIn")->address, "%IX1.1");
    ASSERT_NE(table.find("MAIN.fTemp"), nullptr);
    // The behaviour is optional as well, and has to be there before its text can be read.
    ASSERT_TRUE(table.find("MAIN.fTemp")->behaviour);
    // The text is what stands between the braces, without them.
    EXPECT_EQ(table.find("MAIN.fTemp")->behaviour->text, "sine 18..22 60s");
    ASSERT_NE(table.find("MAIN.nTicks"), nullptr);
    ASSERT_TRUE(table.find("MAIN.nTicks")->behaviour);
    EXPECT_EQ(table.find("MAIN.nTicks")->behaviour->text, "count 1 every 1s");
    EXPECT_FALSE(table.find("MAIN.bIn")->behaviour);
    ASSERT_NE(table.find("MAIN.kMax"), nullptr);
    EXPECT_TRUE(table.find("MAIN.kMax")->constant);
    // The two marks are independent: VAR CONSTANT sets constant alone, and a plain VAR, like that
    // of bIn, sets neither.
    EXPECT_FALSE(table.find("MAIN.kMax")->retain);
    EXPECT_TRUE(table.find("MAIN.nKept")->retain);
    // RETAIN and PERSISTENT end in the same mark, so the table does not tell them apart by it.
    EXPECT_TRUE(table.find("MAIN.nKeptToo")->retain);
    EXPECT_FALSE(table.find("MAIN.bIn")->constant || table.find("MAIN.bIn")->retain);
    // VAR_TEMP variables get no symbol, just as the scratch variable of a function block gets
    // none.
    EXPECT_EQ(table.find("MAIN.nTemp"), nullptr);
    // VAR_EXTERNAL only refers to a global, so the variable is served once, under the global's own
    // name, and not a second time beneath MAIN.
    EXPECT_EQ(table.find("MAIN.gShared"), nullptr);
    EXPECT_NE(table.find("gShared"), nullptr);
    // A located variable without a name is no fault: the program is still read, and the note says
    // why the address is missing from the table. The whole list is compared, so any further note
    // fails the test.
    EXPECT_EQ(program->notes, std::vector<std::string>{
                                  "main.st:16: note: AT %QW2 has no name, so it is not served"});
}

// A part's behaviour, as the runtime moves it: its path after the symbol's name and its text.
std::vector<std::pair<std::string, std::string>> moving(const plcsim::Symbol *symbol) {
    // Keeps the order of the symbol's moving parts, so comparing the result checks that order too.
    // A path begins with its separator, as in [1].fLevel for an array or .bRunning for a block,
    // and can be appended to the symbol's name as it is. The symbol is dereferenced unchecked, so
    // callers must pass a name the table has.
    std::vector<std::pair<std::string, std::string>> out;
    for (const plcsim::MovingPart &m : symbol->movingParts) {
        out.emplace_back(m.path, m.behaviour.text);
    }
    return out;
}

TEST(IecSource, AMembersBehaviourMovesThatMemberInEveryValueOfItsType) {
    auto program = plcsim::read_iec_program({{"main.st", R"(
TYPE ST_Tank : STRUCT fLevel : REAL; {sine 0..100 10s} nId : INT; END_STRUCT END_TYPE
FUNCTION_BLOCK FB_Pump
VAR_OUTPUT {square 2s} bRunning : BOOL; END_VAR
VAR stTank : ST_Tank; END_VAR
END_FUNCTION_BLOCK
PROGRAM MAIN VAR aTanks : ARRAY[1..2] OF ST_Tank; fbPump : FB_Pump; END_VAR END_PROGRAM
)"}});
    ASSERT_TRUE(program) << program.error();
    using Moving = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(moving(program->table.find("MAIN.aTanks")),
              (Moving{{"[1].fLevel", "sine 0..100 10s"}, {"[2].fLevel", "sine 0..100 10s"}}));
    // Members come in the order of declaration, and the path goes on through a nested structure:
    // stTank brings in the sine of its own type.
    EXPECT_EQ(moving(program->table.find("MAIN.fbPump")),
              (Moving{{".bRunning", "square 2s"}, {".stTank.fLevel", "sine 0..100 10s"}}));
}

// A pragma that names a part of the variable moves that part alone.
TEST(IecSource, APragmaNamingAPartMovesThatPartAlone) {
    auto program = plcsim::read_iec_program({{"main.st", R"(
TYPE ST_Tank : STRUCT fLevel : REAL; nId : INT; END_STRUCT END_TYPE
PROGRAM MAIN
VAR
    aTanks : ARRAY[1..3] OF ST_Tank; {[2].FLEVEL sine 0..100 10s} {[3].nId count 1 every 1s}
END_VAR
END_PROGRAM
)"}});
    ASSERT_TRUE(program) << program.error();
    using Moving = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(moving(program->table.find("MAIN.aTanks")),
              (Moving{{"[2].fLevel", "sine 0..100 10s"}, {"[3].nId", "count 1 every 1s"}}));
    EXPECT_FALSE(program->table.find("MAIN.aTanks")->behaviour);
}

// One program that must be refused. The failure is compared as a whole, so it has to list the
// faults a mistake brings with it, too, and in their order.
struct Refused {
    const char *name;
    std::vector<SourceFile> files;
    std::string failure;  // the whole text: a fault a line
};

class RefusedProgram : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedProgram, NamesTheFileTheLineAndTheFault) {
    const auto program = plcsim::read_iec_program(GetParam().files);
    // The error can be read only when there is no program, so a source accepted by mistake ends
    // the test here.
    ASSERT_FALSE(program);
    // Lines are joined by line breaks with none after the last, and each begins with the file's
    // name as given and a line counted from 1.
    EXPECT_EQ(program.error(), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedProgram,
    ::testing::Values(
        Refused{"UndeclaredType",
                {{"main.st", "PROGRAM MAIN\nVAR\n  st : ST_Nothing;\nEND_VAR\nEND_PROGRAM\n"}},
                "main.st:3: undeclared type ST_Nothing"},
        Refused{"PragmaNamingNoPart",
                {{"main.st",
                  "VAR_GLOBAL\n  a : ARRAY[1..2] OF INT; {[3] count 1 every 1s}\nEND_VAR\n"}},
                "main.st:2: {[3] count 1 every 1s}: a has no part [3]"},
        Refused{"TooManyValuesForAnArray",
                {{"main.st", "VAR_GLOBAL\n  a : ARRAY[1..2] OF INT := [1, 2, 3];\nEND_VAR\n"}},
                "main.st:2: the start value of a: ARRAY[1..2] OF INT takes 2 values, not 3"},
        Refused{
            "StructureForADint",
            {{"main.st", "VAR_GLOBAL\n  n : DINT :=\n (a := 1);\nEND_VAR\n"}},
            "main.st:3: the start value of n: a DINT is written as one value, not as a structure "
            "'(a := 1)'"},
        Refused{
            "TooManyRepeatedValues",
            {{"main.st", "VAR_GLOBAL\n  a : ARRAY[1..5] OF INT := [3(2), 2(1, 4)];\nEND_VAR\n"}},
            "main.st:2: the start value of a: ARRAY[1..5] OF INT takes 5 values, not 7"},
        Refused{"ValueTheEnumerationDoesNotHave",
                {{"main.st",
                  "TYPE E_Color : (RED, GREEN); END_TYPE\n"
                  "VAR_GLOBAL\n  e : E_Color := PURPLE;\nEND_VAR\n"}},
                "main.st:3: the start value of e: 'PURPLE' is no value of E_Color (RED, GREEN)"},
        Refused{"StartOutsideTheSubrange",
                {{"main.st", "VAR_GLOBAL\n  n : INT (0..100) := 101;\nEND_VAR\n"}},
                "main.st:2: the start value of n: '101' is outside INT(0..100)"},
        Refused{"NumberForAStructure",
                {MOTOR_TYPES, {"main.st", "VAR_GLOBAL\n  st : ST_Motor := 5;\nEND_VAR\n"}},
                "main.st:2: the start value of st: a ST_Motor is written (member := value, ...), "
                "not '5'"},
        Refused{
            "MemberTheStructureDoesNotHave",
            {MOTOR_TYPES, {"main.st", "VAR_GLOBAL\n  st : ST_Motor := (bOff := TRUE);\nEND_VAR\n"}},
            "main.st:2: the start value of st: ST_Motor has no member 'bOff'"},
        Refused{"ArrayTooLargeForOneValue",
                {{"main.st", "VAR_GLOBAL\n  a : ARRAY[0..9999] OF LREAL;\nEND_VAR\n"}},
                "main.st:2: ARRAY[0..9999] OF LREAL takes 80000 bytes, more than the 65472 a value "
                "may take"},
        Refused{"FunctionBlockInstanceInVarConstant",
                {{"main.st",
                  "FUNCTION_BLOCK FB_A VAR n : INT; END_VAR END_FUNCTION_BLOCK\n"
                  "PROGRAM MAIN\nVAR CONSTANT\n  fb : FB_A;\nEND_VAR\nEND_PROGRAM\n"}},
                "main.st:4: fb is an instance of the function block FB_A, which VAR CONSTANT "
                "cannot hold"},
        Refused{"NameTwiceInAnotherCase",
                {{"main.st",
                  "PROGRAM MAIN\nVAR\n  a : INT;\nEND_VAR\nVAR_OUTPUT\n  A : INT;\n"
                  "END_VAR\nEND_PROGRAM\n"}},
                "main.st:6: A is declared twice (first on line 3)"},
        Refused{"GlobalTwiceAcrossFiles",
                {{"a.st", "VAR_GLOBAL\n  gX : INT;\nEND_VAR\n"},
                 {"b.st", "\nVAR_GLOBAL gx : INT; END_VAR\n"}},
                "b.st:2: gx is declared twice (first at a.st:2)"},
        Refused{"ProgramVariableThatIsAPartOfAGlobal",
                {{"main.st",
                  "TYPE ST_Pair : STRUCT a : INT; END_STRUCT END_TYPE\n"
                  "VAR_GLOBAL\n  st : ST_Pair;\nEND_VAR\n"
                  "PROGRAM st\nVAR\n  a : INT;\nEND_VAR\nEND_PROGRAM\n"}},
                "main.st:7: st.a is declared twice (first at main.st:3, as a part of st)"},
        Refused{"ProgramVariableInAnotherCaseThatIsAPartOfAGlobal",
                {{"a.st", "PROGRAM ST\nVAR\n  A : INT;\nEND_VAR\nEND_PROGRAM\n"},
                 {"b.st",
                  "TYPE ST_Pair : STRUCT a : INT; END_STRUCT END_TYPE\n"
                  "VAR_GLOBAL\n  st : ST_Pair;\nEND_VAR\n"}},
                "a.st:3: ST.A is declared twice (first at b.st:3, as a part of st)"},
        Refused{"NameLongerThanASymbolsMayBe",
                {{"main.st", "PROGRAM " + std::string(200, 'P') + "\nVAR\n  " +
                                 std::string(55, 'v') + " : INT;\nEND_VAR\nEND_PROGRAM\n"}},
                "main.st:3: the name " + std::string(40, 'P') +
                    "... has 256 characters, more "
                    "than 255"},
        Refused{"TypeTwiceAcrossFiles",
                {{"a.st", "TYPE T : INT; END_TYPE\n"}, {"b.st", "TYPE\n t : DINT;\nEND_TYPE\n"}},
                "b.st:2: type t is declared twice (first at a.st:1)"},
        Refused{"TypeCycle",
                {{"types.st",
                  "TYPE\n  ST_A : STRUCT b : ST_B; END_STRUCT\n"
                  "  ST_B : STRUCT a : ST_A; END_STRUCT\nEND_TYPE\n"}},
                "types.st:2: ST_A contains itself, through ST_B"},
        Refused{"UnterminatedComment",
                {{"main.st",
                  "PROGRAM MAIN\nVAR n : INT; END_VAR\n(* a (* nested *)\n"
                  "comment\nEND_PROGRAM\n"}},
                "main.st:1: PROGRAM has no END_PROGRAM\n"
                "main.st:3: the comment begun here has no *)"},
        Refused{"UnterminatedString",
                {{"main.st", "VAR_GLOBAL\n  s : STRING := 'open;\nEND_VAR\n"}},
                "main.st:2: the string begun here has no closing ' on its line\n"
                "main.st:3: expected ; after the declaration of s, not 'END_VAR'"},
        Refused{"UnterminatedStructure",
                {{"types.st", "TYPE ST_A :\nSTRUCT\n  n : INT;\nEND_TYPE\n"}},
                "types.st:2: STRUCT has no END_STRUCT"},
        Refused{"InstanceOfNoProgram",
                {{"config.st", "CONFIGURATION c\n  PROGRAM p : Missing;\nEND_CONFIGURATION\n"}},
                "config.st:2: PROGRAM p runs Missing, which is no declared PROGRAM"},
        Refused{"BehaviourTheTypeCannotTake",
                {{"main.st", "VAR_GLOBAL\n  s : STRING; {square 1s}\nEND_VAR\n"}},
                "main.st:2: {square 1s}: a square moves a BOOL, not STRING(80)"},
        Refused{
            "MembersBehaviourItsTypeCannotTake",
            {{"types.st", "TYPE ST_A : STRUCT\n  s : STRING; {square 1s}\nEND_STRUCT END_TYPE\n"}},
            "types.st:2: {square 1s}: a square moves a BOOL, not STRING(80)"},
        Refused{"OddBytesShownEscaped",
                {{"main.st", "VAR_GLOBAL\n  \x01x : INT;\nEND_VAR\n"}},
                "main.st:2: expected a variable's name, not '\\x01'"}),
    CaseName{});

TEST(IecSource, ReportsEveryFaultOfARunInTheOrderOfTheFiles) {
    const auto program = plcsim::read_iec_program(
        {{"a.st",
          "PROGRAM MAIN\nVAR\n  x : Nope;\n  y : INT := 'text';\n  z : INT\nEND_VAR\n"
          "END_PROGRAM\n"},
         {"b.st", "VAR_GLOBAL\n  g : ARRAY[1..2] OF INT := [1, 2, 3];\nEND_VAR\n"}});
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error(),
              "a.st:3: undeclared type Nope\n"
              "a.st:4: the start value of y: ''text'' is not a whole number\n"
              "a.st:6: expected ; after the declaration of z, not 'END_VAR'\n"
              "b.st:2: the start value of g: ARRAY[1..2] OF INT takes 2 values, "
              "not 3");
}

TEST(IecSource, ShowsTheFirstTwentyFaultsAndCountsTheRest) {
    std::string text = "VAR_GLOBAL\n";
    for (int i = 0; i < 25; ++i) {
        text += "  v" + std::to_string(i) + " : Nope;\n";
    }
    text += "END_VAR\n";
    const auto program = plcsim::read_iec_program({{"many.st", text}});
    ASSERT_FALSE(program);
    const std::string &error = program.error();
    // Cuts the text at its first line break, so the first fault has to be that of v0 and nothing
    // may stand before it.
    EXPECT_EQ(error.substr(0, error.find('\n')), "many.st:2: undeclared type Nope");
    // Ties the count directly to the line of v19: a twenty-first fault shown, or only nineteen,
    // would break this text.
    EXPECT_NE(error.find("many.st:21: undeclared type Nope\nand 5 more faults"), std::string::npos)
        << error;
    // Makes sure that nothing follows the count, which the search above would let pass.
    EXPECT_TRUE(error.ends_with("\nand 5 more faults")) << error;
}

// Whatever the file holds, a fault comes back in time, never a crash.
struct Hostile {
    const char *name;
    std::string text;
    // The whole expected text, which may hold more than one fault, a line for each.
    const char *failure;
};

class HostileSource : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileSource, IsRefusedInOneLine) {
    // The file is named x.st in each case, which is why the expected faults begin with that name.
    const auto program = plcsim::read_iec_program({{"x.st", GetParam().text}});
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error(), GetParam().failure);
}

// Needed for texts of more than one character, since std::string's own constructor repeats a
// single one. Zero times gives an empty string.
std::string repeated(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Builds length + 1 types, each an alias of the next and only the last a real type, so resolving
// T0 leads through all of them. For 2 it gives T0 : T1, T1 : T2 and T2 : INT. Type Ti stands on
// line i + 2, because TYPE takes the first line.
std::string alias_chain(int length) {
    std::string text = "TYPE\n";
    for (int i = 0; i < length; ++i) {
        text += "T" + std::to_string(i) + " : T" + std::to_string(i + 1) + ";\n";
    }
    return text + "T" + std::to_string(length) + " : INT;\nEND_TYPE\n";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HostileSource,
    ::testing::Values(
        Hostile{"CommentsNestedDeep", repeated("(*", 100000) + repeated("*)", 99999),
                "x.st:1: the comment begun here has no *)"},
        Hostile{"ParenthesesNestedDeep",
                "VAR_GLOBAL a : INT := " + std::string(100000, '(') + "; END_VAR",
                "x.st:1: expected ; after the declaration of a, not the end of the file\n"
                "x.st:1: VAR_GLOBAL has no END_VAR"},
        Hostile{"NamedTypesNestedDeep", alias_chain(100),
                "x.st:67: T65 nests more than 64 types deep"},
        Hostile{"EnumerationValueBeyond64Bits", "TYPE E : (A := 99999999999999999999); END_TYPE",
                "x.st:1: the value of A is no whole number of 64 bits: '99999999999999999999'"}),
    CaseName{});

// A text and whether it is to be taken for IEC source rather than for a symbol file. The two
// formats share TYPE and VAR blocks, so such a block alone does not settle the answer.
struct Kind {
    const char *name;
    const char *text;
    bool iec;
};

class SourceKind : public ::testing::TestWithParam<Kind> {};

// Only the kind is asked for, from the text alone and without a file name; whether the text could
// also be read without faults is not tested here.
TEST_P(SourceKind, IsToldByTheFilesContent) {
    EXPECT_EQ(plcsim::is_iec_source(GetParam().text), GetParam().iec);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SourceKind,
    ::testing::Values(
        Kind{"SymbolLines", "MAIN.PLCVar : UDINT;\n", false},
        Kind{"SymbolFileWithATypeFirst",
             "TYPE ST_A :\nSTRUCT\n  n : INT;\nEND_STRUCT\nEND_TYPE\nMAIN.a : ST_A;\n", false},
        Kind{"SymbolFileWithACommentInAType",
             "TYPE ST_A :\nSTRUCT\n  n : INT;  # (* counted\nEND_STRUCT\nEND_TYPE\n", false},
        Kind{"SymbolFileWithAVarBlock", "# plant\nVAR CONSTANT\n  MAIN.k : INT := 1;\nEND_VAR\n",
             false},
        Kind{"Empty", "", false},
        Kind{"ProgramAfterAComment", "(* plant *)\n{attribute 'x'}\nPROGRAM MAIN END_PROGRAM\n",
             true},
        Kind{"TypesAlone", "TYPE ST_A : STRUCT n : INT; END_STRUCT END_TYPE\n", true},
        Kind{"GlobalsAfterTypes", "TYPE T : INT; END_TYPE\nvar_global x : T; end_var\n", true}),
    CaseName{});

}  // namespace
}  // namespace testing_support
