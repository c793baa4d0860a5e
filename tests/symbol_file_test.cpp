// What serve makes of the file it is given with --symbols, as a user meets
// it: only a regular file of a bounded size is read, refused in one line
// otherwise without blocking, and odd bytes in it are either taken as
// editors write them or shown visibly in the one line that refuses them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/plc/symbol_file.h"
#include "tests/case_names.h"
#include "tests/router_process.h"

namespace testing_support {
namespace {

// Binary mode keeps CR and LF as given, and the string's own length keeps NUL bytes. The temporary
// stream closes when the statement ends, so the bytes are handed over before a caller starts
// serve.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each search resumes after the text just put in, so a replacement that itself contains word is
// not replaced again. word must not be empty: find would match at every position and the loop
// would never end.
std::string replaced(std::string text, const std::string &word, const std::string &by) {
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size())) {
        text.replace(at, word.size(), by);
    }
    return text;
}

// text, then up to size bytes in all: a hole the file system keeps for
// free, read as NUL bytes, when padding is none, else padding. Written a
// piece at a time, so that a file of hundreds of megabytes is never held
// whole in memory.
std::string file_of_size(const std::string &dir, const std::string &text, std::size_t size,
                         char padding = '\0') {
    std::string path = dir + "/plant.sym";
    {
        // The block closes the stream before truncate runs. Text still in the stream's buffer
        // would otherwise be written only after the length was set.
        std::ofstream out(path, std::ios::binary);
        out << text;
        if (padding != '\0') {
            const std::string piece(std::size_t{1} << 20U, padding);
            // size must be at least text.size(), since the subtraction is unsigned and would wrap.
            // For the largest accepted file, 268435456 less 30 bytes of text leaves 268435426: 255
            // whole pieces of 1 MiB and a last one of 1048546 bytes.
            for (std::size_t left = size - text.size(); left > 0;) {
                const std::size_t n = std::min(left, piece.size());
                out.write(piece.data(), static_cast<std::streamsize>(n));
                left -= n;
            }
        }
    }
    // Without padding this stretches the file from the text's length to size. With padding the
    // file already has that length and nothing changes. A failure marks the test as failed, but
    // the path is still returned.
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
        ADD_FAILURE() << "cannot make " << path << " " << size << " bytes long";
    }
    return path;
}

// make is a plain function pointer, so the lambdas given for it can capture nothing; whatever they
// need comes through dir.
struct RefusedFile {
    const char *name;
    // Makes the thing to serve in the test's folder; its path.
    std::string (*make)(const std::string &dir);
    const char *line;  // the one line on standard error; PATH stands for the path
};

class RefusedSymbolFile : public ::testing::TestWithParam<RefusedFile> {};

TEST_P(RefusedSymbolFile, StopsServeAtOnceWithOneLine) {
    TempDir dir;
    const std::string path = GetParam().make(dir.path());
    const std::string socket = dir.path() + "/r/sock";
    // The ten seconds turn a serve that hangs into a failed test instead of a stuck one. A status
    // of -1 is read as that case and ends the test here, since the checks after it need a process
    // that ended by itself.
    const auto served = run_command(
        PLCSIM_PROGRAM, {"serve", "--socket", socket, "--symbols", path}, {}, milliseconds(10000));
    ASSERT_NE(served.status, -1) << "serve blocked on the file";
    EXPECT_TRUE(served.exited(1)) << served.status;
    EXPECT_EQ(served.out, "");
    // The whole of standard error is compared, so an additional line fails the test as much as a
    // wrong one.
    EXPECT_EQ(served.err, replaced(GetParam().line, "PATH", path));
    EXPECT_NE(access(socket.c_str(), F_OK), 0) << "nothing was served";
}

// bytes is a std::string, so a plain literal passed here ends at its first NUL. Cases with a NUL
// inside build the string with an explicit length.
std::string file_with(const std::string &dir, const std::string &bytes) {
    std::string path = dir + "/plant.sym";
    write_file(path, bytes);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedSymbolFile,
    ::testing::Values(
        RefusedFile{"Directory", [](const std::string &dir) { return dir; },
                    "plcsim: cannot read the symbol file PATH: it is a directory, not a regular "
                    "file\n"},
        RefusedFile{"DevZero", [](const std::string &) { return std::string("/dev/zero"); },
                    "plcsim: cannot read the symbol file PATH: it is a character device, not a "
                    "regular file\n"},
        RefusedFile{"FifoWithNoWriter",
                    [](const std::string &dir) {
                        std::string path = dir + "/fifo";
                        // A plain open of a FIFO for reading waits until someone opens it for
                        // writing, and nobody does here. A serve that opened it that way would run
                        // into the test's time limit.
                        mkfifo(path.c_str(), 0600);
                        return path;
                    },
                    "plcsim: cannot read the symbol file PATH: it is a FIFO (named pipe), not a "
                    "regular file\n"},
        RefusedFile{"Missing", [](const std::string &dir) { return dir + "/none.sym"; },
                    "plcsim: cannot read the symbol file PATH: No such file or directory\n"},
        RefusedFile{"OneBytePastTheLimit",
                    [](const std::string &dir) {
                        // One byte past the limit: 14 bytes of a valid declaration, then a hole up
                        // to 268435457. The expected line spells both numbers out, so a change of
                        // MAX_SYMBOL_FILE_SIZE needs a change there too.
                        return file_of_size(dir, "MAIN.a : INT;\n",
                                            plcsim::MAX_SYMBOL_FILE_SIZE + 1);
                    },
                    "plcsim: the symbol file PATH has 268435457 bytes, more than the 268435456 "
                    "bytes (256 MiB) a symbol file may have\n"}),
    CaseName{});

// In the expected lines a doubled backslash is one backslash in the output: the NUL byte must come
// out as the four characters \x00, not as the raw byte.
INSTANTIATE_TEST_SUITE_P(
    OddBytes, RefusedSymbolFile,
    ::testing::Values(
        RefusedFile{"NulInAName",
                    [](const std::string &dir) {
                        // The length counts the NUL: 6 bytes of name, the NUL, then 8 more up to
                        // and with the line feed make 15. Without it the file would hold just
                        // MAIN.a.
                        return file_with(dir, std::string("MAIN.a\0 : INT;\n", 15));
                    },
                    "plcsim: PATH:1: 'MAIN.a\\x00' is not a symbol name\n"},
        RefusedFile{"NulInAType",
                    [](const std::string &dir) {
                        return file_with(dir, std::string("MAIN.a : IN\0T;\n", 15));
                    },
                    "plcsim: PATH:1: unknown type 'IN\\x00T'\n"},
        RefusedFile{"FormFeedOnALine",
                    [](const std::string &dir) { return file_with(dir, "MAIN.a : INT;\n\f\n"); },
                    "plcsim: PATH:2: expected NAME : TYPE [:= VALUE], not '\\f'\n"},
        RefusedFile{"FormFeedBeforeAName",
                    [](const std::string &dir) { return file_with(dir, "\fMAIN.a : INT;\n"); },
                    "plcsim: PATH:1: '\\fMAIN.a' is not a symbol name\n"},
        RefusedFile{"TerminalEscapeInAType",
                    [](const std::string &dir) { return file_with(dir, "MAIN.a : INT\x1b[2J;\n"); },
                    "plcsim: PATH:1: unknown type 'INT\\x1b[2J'\n"},
        RefusedFile{"ByteOrderMarkInTheMiddle",
                    [](const std::string &dir) {
                        return file_with(dir, "MAIN.a : INT;\n\xEF\xBB\xBFMAIN.b : INT;\n");
                    },
                    "plcsim: PATH:2: '\\xef\\xbb\\xbfMAIN.b' is not a symbol name (the line "
                    "holds a UTF-8 byte-order mark, as where two files were joined)\n"},
        RefusedFile{"Utf16",
                    [](const std::string &dir) {
                        // Two bytes of mark, then four letters each followed by its zero byte: 10
                        // in all. The big-endian case below has the zero byte before each letter
                        // instead.
                        return file_with(dir, std::string("\xFF\xFEM\0A\0I\0N\0", 10));
                    },
                    "plcsim: PATH:1: the file is UTF-16 (it begins with a UTF-16 byte-order "
                    "mark); a symbol file is ASCII or UTF-8\n"},
        RefusedFile{"Utf16BigEndian",
                    [](const std::string &dir) {
                        return file_with(dir, std::string("\xFE\xFF\0M\0A\0I\0N", 10));
                    },
                    "plcsim: PATH:1: the file is UTF-16 (it begins with a UTF-16 byte-order "
                    "mark); a symbol file is ASCII or UTF-8\n"},
        RefusedFile{"CrOnlyLinesCountedAsLines",
                    [](const std::string &dir) {
                        // The fault is in the third declaration. Were a lone CR no line end, the
                        // whole file would be one line and the message would say 1.
                        return file_with(dir, "MAIN.a : INT;\rMAIN.b : INT;\rMAIN.c : INTX;\r");
                    },
                    "plcsim: PATH:3: unknown type 'INTX'\n"},
        RefusedFile{"CrLfLinesCountedOnce",
                    [](const std::string &dir) {
                        return file_with(dir, "MAIN.a : INT;\r\n\r\nMAIN.c : INTX;\r\n");
                    },
                    "plcsim: PATH:3: unknown type 'INTX'\n"}),
    CaseName{});

struct AcceptedFile {
    const char *name;
    std::string bytes;
    // Made as large as this after the bytes, in blanks on a comment's
    // line; 0: as the bytes are.
    std::size_t size = 0;
};

class AcceptedSymbolFile : public ::testing::TestWithParam<AcceptedFile> {};

// The expected listing is fixed, so each case's bytes must declare exactly MAIN.a as INT and
// MAIN.b as BOOL, whatever else they hold.
TEST_P(AcceptedSymbolFile, ServesEverySymbolItDeclares) {
    TempDir dir;
    const std::string path = GetParam().size == 0
                                 ? file_with(dir.path(), GetParam().bytes)
                                 : file_of_size(dir.path(), GetParam().bytes, GetParam().size, ' ');
    RouterProcess router({"--symbols", path});
    // Nothing may be asked before the router is ready. If it never gets there, its log tells why.
    ASSERT_TRUE(router.ready()) << router.log();
    const auto listed = plcsim(router.socket(), {"symbols"});
    ASSERT_TRUE(listed.exited(0)) << listed.err;
    EXPECT_EQ(listed.out,
              "NAME    TYPE  BYTES\n"
              "MAIN.a  INT   2\n"
              "MAIN.b  BOOL  1\n");
}

// The largest case ends its text in '#', so the blanks that fill it up to the limit belong to a
// comment and declare nothing. Together with OneBytePastTheLimit it pins the limit from both
// sides.
INSTANTIATE_TEST_SUITE_P(
    Files, AcceptedSymbolFile,
    ::testing::Values(AcceptedFile{"ByteOrderMarkAtTheStart",
                                   "\xEF\xBB\xBFMAIN.a : INT;\nMAIN.b : BOOL;\n"},
                      AcceptedFile{"CrOnlyLineEnds", "MAIN.a : INT;\rMAIN.b : BOOL;\r"},
                      AcceptedFile{"CrLfLineEnds", "MAIN.a : INT;\r\nMAIN.b : BOOL;\r\n"},
                      AcceptedFile{"ExactlyAsLargeAsAllowed", "MAIN.a : INT;\nMAIN.b : BOOL;\n#",
                                   plcsim::MAX_SYMBOL_FILE_SIZE}),
    CaseName{});

// ----- several files, symbol files and IEC source alike -----

// What serve says on standard error when it refuses to start.
std::string refused_err(const std::vector<std::string> &symbolFiles, const TempDir &dir) {
    std::vector<std::string> args{"serve", "--socket", dir.path() + "/r/sock"};
    for (const std::string &f : symbolFiles) {
        // The files reach serve in the order given, and the tests below depend on it: the message
        // for a clash calls one place the first and blames the other file.
        args.insert(args.end(), {"--symbols", f});
    }
    const auto served = run_command(PLCSIM_PROGRAM, args, {}, milliseconds(10000));
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(served.exited(1)) << served.status;
    return served.err;
}

// Tests with several files need a name for each; file_with would write them all to the same
// plant.sym.
std::string file_named(const TempDir &dir, const std::string &name, const std::string &bytes) {
    std::string path = dir.path() + "/" + name;
    write_file(path, bytes);
    return path;
}

TEST(SymbolFiles, EachFaultOfTheIecSourceIsALineOfItsOwn) {
    TempDir dir;
    const std::string main = file_named(dir, "main.st",
                                        "PROGRAM MAIN\nVAR\n  a : Nope;\n  b : INT := TRUE;\n"
                                        "END_VAR\nEND_PROGRAM\n");
    // Both faults are expected from one run, in the order of their lines, so reading must go on
    // after the first.
    EXPECT_EQ(refused_err({main}, dir),
              "plcsim: " + main + ":3: undeclared type Nope\n" + "plcsim: " + main +
                  ":4: the start value of b: 'TRUE' is not a whole number\n");
}

TEST(SymbolFiles, ANameDeclaredInTwoFilesIsRefusedNamingBoth) {
    TempDir dir;
    const std::string main = file_named(dir, "main.st",
                                        "PROGRAM MAIN\nVAR\n  PLCVar : UDINT;\nEND_VAR\n"
                                        "END_PROGRAM\n");
    const std::string more = file_named(dir, "more.sym", "MAIN.b : INT;\nMAIN.PLCVar : UDINT;\n");
    // The clash is reported against the later file. The place in the IEC source carries its line,
    // 3, while the symbol file is named without one.
    EXPECT_EQ(refused_err({main, more}, dir),
              "plcsim: " + more + ": MAIN.PLCVar is declared twice (first at " + main + ":3)\n");
}

TEST(SymbolFiles, ASymbolThatIsAPartOfOneInAnotherFileIsRefused) {
    TempDir dir;
    const std::string lines = file_named(dir, "plant.sym", "GVL.a : INT;\n");
    const std::string globals = file_named(
        dir, "gvl.st",
        "TYPE ST_Pair : STRUCT a : INT; END_STRUCT END_TYPE\nVAR_GLOBAL\n  GVL : ST_Pair;\n"
        "END_VAR\n");
    EXPECT_EQ(refused_err({lines, globals}, dir), "plcsim: " + globals +
                                                      ":3: GVL.a is declared twice (first at " +
                                                      lines + ", and again as a part of GVL)\n");
}

// In another case as much: the joining of the files finds a part by its
// name in any case.
TEST(SymbolFiles, SymbolsInAnotherCaseThatArePartsOfOneInAnotherFileAreRefused) {
    TempDir dir;
    // Both symbols clash with parts of GVL, yet one line is expected. It names gvl.A although
    // gvl.B comes first in this file, and spells it as written here.
    const std::string lines = file_named(dir, "plant.sym", "gvl.B : INT;\ngvl.A : INT;\n");
    const std::string globals =
        file_named(dir, "gvl.st",
                   "TYPE ST_Pair : STRUCT a : INT; b : INT; END_STRUCT END_TYPE\nVAR_GLOBAL\n"
                   "  GVL : ST_Pair;\nEND_VAR\n");
    EXPECT_EQ(refused_err({lines, globals}, dir), "plcsim: " + globals +
                                                      ":3: gvl.A is declared twice (first at " +
                                                      lines + ", and again as a part of GVL)\n");
}

TEST(SymbolFiles, SymbolFilesAndIecSourceAreServedAsOneTableAfterTheNotes) {
    TempDir dir;
    const std::string types = file_named(dir, "types.st", "TYPE T_Count : UDINT := 12; END_TYPE\n");
    const std::string globals = file_named(dir, "globals.st",
                                           "VAR_GLOBAL\n  gCount : T_Count;\n  AT %QW2 : WORD;\n"
                                           "END_VAR\nVAR_GLOBAL RETAIN\n  gKept AT %MD4 : DINT;\n"
                                           "END_VAR\n");
    const std::string lines = file_named(dir, "plant.sym", "MAIN.b : BOOL := TRUE;\n");
    // types.st comes last although globals.st uses its T_Count, so a type must be found whatever
    // the order of the files.
    RouterProcess router({"--symbols", globals, "--symbols", lines, "--symbols", types});
    ASSERT_TRUE(router.ready()) << router.log();
    // The note is searched for within the log, not compared with all of it, and it does not keep
    // the router from getting ready.
    EXPECT_NE(router.log().find("plcsim: " + globals +
                                ":3: note: AT %QW2 has no name, so it is not served\n"),
              std::string::npos)
        << router.log();
    // gCount has no start value of its own; the 12 is the default of its type T_Count, declared in
    // the other file.
    EXPECT_EQ(plcsim(router.socket(), {"get", "gCount"}).out, "12\n");
    EXPECT_EQ(plcsim(router.socket(), {"get", "MAIN.b"}).out, "TRUE\n");
    // The listing notes what is retained and where it is directly addressed.
    const std::string listed = plcsim(router.socket(), {"symbols"}).out;
    const auto row_of = [&listed](const std::string &name) {
        // The line feed before the name and the blank after it make the whole name match, not a
        // part of a longer one. at is the position of that line feed, so with the next one at 50
        // and at 20, the row is the 29 characters from 21 to 49.
        const auto at = listed.find("\n" + name + " ");
        return at == std::string::npos ? std::string("(none)")
                                       : listed.substr(at + 1, listed.find('\n', at + 1) - at - 1);
    };
    EXPECT_TRUE(row_of("gKept").ends_with("  retained, at %MD4")) << listed;
    // The row must end with the size, 4 bytes for a UDINT, so any remark after it would fail. A
    // missing row gives "(none)", which fails too.
    EXPECT_TRUE(row_of("gCount").ends_with("  4")) << "gCount is neither: " << listed;
}

}  // namespace
}  // namespace testing_support
