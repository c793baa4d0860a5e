// plcsim's router commands, against a router of the test's own: typed symbols
// from a file, the live trace of a whole run of the program, a trace
// reader that stops reading, answers held back by delay, and watch.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kivdll/kivdll.h"
#include "plcsim/plc/plc_types.h"
#include "plcsim/trace/trace_record.h"
#include "tests/background_command.h"
#include "tests/case_names.h"
#include "tests/library_port.h"
#include "tests/motor_type.h"
#include "tests/pty_session.h"
#include "tests/raw_client.h"
#include "tests/router_process.h"
#include "wire/frame.h"
#include "wire/groups.h"
#include "wire/kiv_status.h"

namespace testing_support {
namespace {

// The wire carries a symbol's name with its closing zero, so the length written is one more than
// the name's: "MAIN.PLCVar" has 11 characters and goes out as 12 bytes, the "write 12" that the
// trace tests look for.
Bytes name_bytes(const std::string &name) {
    Bytes b(name.begin(), name.end());
    b.push_back(0);
    return b;
}

// A symbol file of the test's own.
class SymbolFile {
public:
    // The path is built from dir_, which must therefore be initialised first. The stream is a
    // temporary, destroyed at the end of its statement, so the text is flushed and the file closed
    // before a router is started on it.
    explicit SymbolFile(const std::string &text) : path_(dir_.path() + "/plant.sym") {
        std::ofstream(path_) << text;
    }
    const std::string &path() const { return path_; }

private:
    // Declared before path_ because members are initialised in the order of their declaration, and
    // path_ is made from this directory's path.
    TempDir dir_;
    std::string path_;
};

// A trace reader that speaks the wire itself, so the test decides when it reads.
class TraceReader {
public:
    // Subscribes within the constructor and waits for the router's status, so a test that has seen
    // subscribed() return true can cause events and expect to find them in this reader's stream.
    // The body is four bytes, the format in the first and zeros in the rest.
    explicit TraceReader(const std::string &socket,
                         wire::TraceFormat format = wire::TraceFormat::TEXT)
        : client_(socket) {
        Bytes body(4, 0);
        body[0] = static_cast<std::uint8_t>(format);
        client_.send(frame(wire::Kind::TRACE, 1, body));
        subscribed_ = client_.status() == 0;
    }
    bool subscribed() const { return subscribed_; }
    // The next line of the trace, empty when none came in time.
    std::string line(milliseconds timeout = LONG_WAIT) {
        // A time-out and a frame of another kind both give an empty string. Callers take an empty
        // line as the end of what can be read, which is what stops line_with and the loops built
        // on line().
        const auto f = client_.next_frame(timeout);
        if (!f || f->header.kind != wire::Kind::TRACE_LINE) {
            return {};
        }
        return {f->payload.begin(), f->payload.end()};
    }
    // Reads until a line holds text; that line, or empty.
    std::string line_with(const std::string &text) {
        // Lines passed over on the way are consumed and gone, and the next call starts behind the
        // line found. Tests rely on this to match one request after another, and must look for
        // events in the order they happen.
        for (std::string l = line(); !l.empty(); l = line()) {
            if (l.find(text) != std::string::npos) {
                return l;
            }
        }
        return {};
    }

private:
    RawClient client_;
    bool subscribed_ = false;
};

// ----- typed symbols -----

struct TypedCase {
    const char *name;
    const char *type;
    // Bytes the value takes on the wire. A string has one more than its declared length, so
    // STRING(16) takes 17, and ARRAY[0..1] OF STRING(5) takes 2 * (5 + 1) = 12.
    std::uint32_t size;
    // The text handed to set, which need not be the text get prints: a WORD set as 48879 is shown
    // as 16#BEEF.
    const char *set;
    const char *shown;
};

class TypedSymbol : public ::testing::TestWithParam<TypedCase> {};

// Sets the value by command, then speaks the wire itself to read and write it by handle: at the
// exact size, one byte short and one byte long. The last get shows that the refused writes left
// the value as it was.
TEST_P(TypedSymbol, ReadsBackWhatIsSetAndMovesOnlyItsExactSize) {
    const TypedCase &c = GetParam();
    const SymbolFile file(std::string("MAIN.x : ") + c.type + ";\n");
    RouterProcess router({"--symbols", file.path()});
    ASSERT_TRUE(router.ready()) << router.log();
    const auto set = plcsim(router.socket(), {"set", "MAIN.x", c.set});
    ASSERT_TRUE(set.exited(0)) << set.err;
    EXPECT_EQ(plcsim(router.socket(), {"get", "MAIN.x"}).out, std::string(c.shown) + "\n");

    RawClient client(router.socket());
    // A raw client opens its port before it sends requests, and takes the status of that frame off
    // the stream first; otherwise the next answer read would be the one to this frame.
    client.send(frame(wire::Kind::OPEN_PORT, 1));
    ASSERT_EQ(client.status(), 0);
    // Asks for 4 bytes back, the handle, and writes the name. The answer is then 8 bytes long: a
    // status of 4 followed by the handle.
    client.send(request(KIV_GROUP_HANDLE_BY_NAME, 0, 4, name_bytes("MAIN.x")));
    const auto obtained = client.answer();
    ASSERT_TRUE(obtained && obtained->size() == 8);
    std::uint32_t handle = 0;
    // The handle starts behind the 4 bytes of status. It is copied out byte by byte, since the
    // buffer promises no alignment for a 32-bit read.
    std::memcpy(&handle, obtained->data() + 4, 4);

    client.send(request(KIV_GROUP_VALUE_BY_HANDLE, handle, c.size, {}));
    const auto read = client.answer();
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 4 + c.size) << "status and exactly the symbol's bytes";
    // The value without its status, kept as the source for the writes below, so that the one write
    // accepted puts back what was already there.
    const Bytes value(read->begin() + 4, read->end());
    // For the one-byte types the smaller size is 0: a read of no bytes, and a write that carries
    // none. Both must be refused as a wrong size, just like a size that is too large.
    for (const std::uint32_t wrong : {c.size - 1, c.size + 1}) {
        client.send(request(KIV_GROUP_VALUE_BY_HANDLE, handle, wrong, {}));
        EXPECT_EQ(client.status(), KIV_STATUS_WRONG_SIZE) << "read of " << wrong;
        // Cuts off the last byte or adds a single zero, so the data differs from a valid write in
        // nothing but its length.
        Bytes tooShortOrLong = value;
        tooShortOrLong.resize(wrong, 0);
        // A write is the same request with a read length of 0 and the value as its data; a read
        // has the length and no data.
        client.send(request(KIV_GROUP_VALUE_BY_HANDLE, handle, 0, tooShortOrLong));
        EXPECT_EQ(client.status(), KIV_STATUS_WRONG_SIZE) << "write of " << wrong;
    }
    client.send(request(KIV_GROUP_VALUE_BY_HANDLE, handle, 0, value));
    EXPECT_EQ(client.status(), 0) << "a write of exactly its size";
    EXPECT_EQ(plcsim(router.socket(), {"get", "MAIN.x"}).out, std::string(c.shown) + "\n")
        << "no refused request changed the value";
}

// Values are picked to show a wrong width or sign: 0xFFFFFFFF must come back as 4294967295 and not
// as -1, and -5000000000 does not fit in 32 bits. -2.25 is exact in binary, so its text is stable.
// In the array of strings the comma inside 'a, b' must not split the element.
INSTANTIATE_TEST_SUITE_P(
    Types, TypedSymbol,
    ::testing::Values(
        TypedCase{"Bool", "BOOL", 1, "TRUE", "TRUE"}, TypedCase{"Sint", "SINT", 1, "-7", "-7"},
        TypedCase{"Word", "WORD", 2, "48879", "16#BEEF"},
        TypedCase{"Int", "INT", 2, "-300", "-300"},
        TypedCase{"Udint", "UDINT", 4, "0xFFFFFFFF", "4294967295"},
        TypedCase{"Lint", "LINT", 8, "-5000000000", "-5000000000"},
        TypedCase{"Real", "REAL", 4, "-2.25", "-2.25"},
        TypedCase{"Lreal", "LREAL", 8, "3.141592653589793", "3.141592653589793"},
        TypedCase{"String", "STRING(16)", 17, "Pump 1", "'Pump 1'"},
        TypedCase{"ArrayOfDint", "ARRAY[1..4] OF DINT", 16, "1,2,3,-4", "1, 2, 3, -4"},
        TypedCase{"ArrayOfString", "ARRAY[0..1] OF STRING(5)", 12, "'a, b', 'c'", "'a, b', 'c'"}),
    CaseName{});

// The array has one BYTE for each byte allowed, so its size is exactly the limit. Both ways out
// are tried, the text that get prints and the raw answer to a read by handle, because either could
// be cut short on its own.
TEST(SymbolFileServe, TheLargestValueAllowedMovesWholeByGetAndByHandle) {
    const std::uint32_t largest = plcsim::MAX_VALUE_SIZE;
    const SymbolFile file("MAIN.aBig : ARRAY[1.." + std::to_string(largest) + "] OF BYTE;\n");
    RouterProcess router({"--symbols", file.path()});
    ASSERT_TRUE(router.ready()) << router.log();
    const auto got = plcsim(router.socket(), {"get", "MAIN.aBig"});
    ASSERT_TRUE(got.exited(0)) << got.err;
    // A BYTE of zero prints as 16#00, so counting that text counts the elements. A listing cut
    // anywhere would give a smaller number.
    EXPECT_EQ(count_of(got.out, "16#00"), static_cast<int>(largest));

    RawClient client(router.socket());
    client.send(frame(wire::Kind::OPEN_PORT, 1));
    ASSERT_EQ(client.status(), 0);
    client.send(request(KIV_GROUP_HANDLE_BY_NAME, 0, 4, name_bytes("MAIN.aBig")));
    const auto obtained = client.answer();
    ASSERT_TRUE(obtained && obtained->size() == 8);
    std::uint32_t handle = 0;
    std::memcpy(&handle, obtained->data() + 4, 4);
    client.send(request(KIV_GROUP_VALUE_BY_HANDLE, handle, largest, {}));
    const auto read = client.answer();
    ASSERT_TRUE(read.has_value());
    // The whole value and the 4 bytes of status in front of it.
    EXPECT_EQ(read->size(), 4 + largest);
}

// The first line is valid and the second is not, so the complaint must carry line number 2. One
// bad line refuses the whole file: serve exits with 1 and leaves no socket behind for a client to
// find.
TEST(SymbolFileServe, AFaultyLineKeepsTheRouterFromStartingAndNamesIt) {
    const SymbolFile file("MAIN.PLCVar : UDINT;\nMAIN.n : INTEGER;\n");
    TempDir dir;
    const auto served = run_command(
        PLCSIM_PROGRAM, {"serve", "--socket", dir.path() + "/sock", "--symbols", file.path()});
    EXPECT_TRUE(served.exited(1)) << served.status;
    EXPECT_EQ(served.err, "plcsim: " + file.path() + ":2: unknown type 'INTEGER'\n");
    EXPECT_NE(access((dir.path() + "/sock").c_str(), F_OK), 0);
}

TEST(SymbolFileServe, TheShippedExampleServesAndItsVariableCountsUp) {
    // The short cycle lets the counting variable move soon, and it is the 10ms that the NOTES
    // column must show for it below.
    RouterProcess router({"--symbols", EXAMPLE_SYMBOLS, "--cycle-ms", "10"});
    ASSERT_TRUE(router.ready()) << router.log();
    const auto listed = plcsim(router.socket(), {"symbols"});
    ASSERT_TRUE(listed.exited(0)) << listed.err;
    const auto rows = lines_of(listed.out);
    // A fatal check, because rows[0] and rows[1] are indexed next.
    ASSERT_GE(rows.size(), 3U) << listed.out;
    EXPECT_TRUE(rows[0].starts_with("NAME ") && rows[0].ends_with(" BYTES  NOTES")) << rows[0];
    // The cycle's count is the watched variable's behaviour.
    EXPECT_TRUE(rows[1].starts_with("MAIN.PLCVar ") &&
                rows[1].find(" UDINT ") != std::string::npos &&
                rows[1].ends_with(" 4      count 1 every 10ms"))
        << rows[1];
    EXPECT_NE(listed.out.find(" ARRAY[0..4] OF INT "), std::string::npos) << listed.out;
    // Each feature of the example: a member of a structure in an array,
    // a constant, a value that moves.
    const auto row_of = [&rows](const std::string &name) {
        // The space after the name keeps a longer name from matching: a search for "MAIN.stLine"
        // must not stop at "MAIN.stLine.stDrive.fSpeed".
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const std::string &r) {
            return r.starts_with(name + " ");
        });
        // A row that is not there becomes an empty string, so the expectations below fail with the
        // listing printed and nothing is dereferenced past the end.
        return it == rows.end() ? std::string{} : *it;
    };
    // Three INT of 2 bytes make the 6. The row ends there because a member with nothing to remark
    // has no note.
    EXPECT_TRUE(row_of("MAIN.aMotors[2].aTemps").ends_with(" ARRAY[0..2] OF INT        6"))
        << listed.out;
    EXPECT_TRUE(row_of("MAIN.nMaxSpeed").ends_with("  constant")) << listed.out;
    EXPECT_TRUE(row_of("MAIN.fTemp").ends_with("  sine 18..22 60s")) << listed.out;
    EXPECT_TRUE(row_of("MAIN.stLine.stDrive.fSpeed").find(" REAL ") != std::string::npos)
        << listed.out;
    EXPECT_EQ(plcsim(router.socket(), {"get", "MAIN.aLevels"}).out, "10, 20, 30, 40, 50\n");
    // Polled, since the first cycle may not have run yet. Empty output means the command printed
    // no value, and is not taken for a count that has moved.
    EXPECT_TRUE(eventually([&] {
        const auto got = plcsim(router.socket(), {"get", "MAIN.PLCVar"}).out;
        return !got.empty() && got != "0\n";
    }));
}

// Text that is no value of the type ends the command with 2, while a refused constant or an
// unknown symbol ends it with 1. USINT stops at 255, so 300 is out of range, and the value the
// file gave, 2, must still be there afterwards.
TEST(SymbolFileServe, SetRefusesTextThatIsNoValueOfTheType) {
    RouterProcess router({"--symbols", EXAMPLE_SYMBOLS});
    ASSERT_TRUE(router.ready()) << router.log();
    const auto set = plcsim(router.socket(), {"set", "MAIN.nMode", "300"});
    EXPECT_TRUE(set.exited(2)) << set.status;
    EXPECT_EQ(set.err, "plcsim: cannot set MAIN.nMode: '300' is out of range for USINT (0..255)\n");
    EXPECT_EQ(plcsim(router.socket(), {"get", "MAIN.nMode"}).out, "2\n");
}

// The documented bounds of a symbol file, each at its limit and one past
// it, and the literal forms a start value may take: what serves reads
// back with get as it shows, and set takes what get shows.
struct Declaration {
    const char *name;
    // The symbol's name must come first and be followed by a space, since the test cuts the line
    // at its first space to learn which symbol to get and set.
    std::string line;
    const char *shown;  // null: the file is refused
    const char *why;    // what the refusal says
};

class SymbolFileDeclaration : public ::testing::TestWithParam<Declaration> {};

// Takes one of two paths. A declaration without a shown value must keep serve from starting, with
// a reason that contains why. Any other is served, read with get, set to the very text that get is
// expected to show, and read again.
TEST_P(SymbolFileDeclaration, ServesWithinItsBoundsAndIsRefusedPastThem) {
    const Declaration &d = GetParam();
    const SymbolFile file(d.line + "\n");
    // From "MAIN.s : STRING(5) := 'abcde';" this takes "MAIN.s".
    const std::string symbol = d.line.substr(0, d.line.find(' '));
    if (d.shown == nullptr) {
        TempDir dir;
        const auto served = run_command(
            PLCSIM_PROGRAM, {"serve", "--socket", dir.path() + "/sock", "--symbols", file.path()});
        EXPECT_TRUE(served.exited(1)) << served.status;
        EXPECT_TRUE(served.err.starts_with("plcsim: " + file.path() + ":1: ")) << served.err;
        EXPECT_NE(served.err.find(d.why), std::string::npos) << served.err;
        return;
    }
    // Reached only by declarations with a shown value; the refused ones have returned above, so
    // d.shown is not null from here on.
    RouterProcess router({"--symbols", file.path()});
    ASSERT_TRUE(router.ready()) << router.log();
    const auto got = plcsim(router.socket(), {"get", symbol});
    ASSERT_TRUE(got.exited(0)) << got.err;
    EXPECT_EQ(got.out, std::string(d.shown) + "\n");
    const auto set = plcsim(router.socket(), {"set", symbol, d.shown});
    ASSERT_TRUE(set.exited(0)) << set.err;
    // Compared with the first output and not with the literal, so this shows that set and get
    // agree on the escapes: 'it$'s' must survive being printed, parsed and printed again.
    EXPECT_EQ(plcsim(router.socket(), {"get", symbol}).out, got.out) << "read back the same";
}

// "MAIN." has 5 characters, which with 250 more makes 255, the longest name accepted. The case
// that must fail adds one more 'n' for 256.
const std::string LONGEST_NAME = "MAIN." + std::string(250, 'n');

// Cases come in pairs, one at a limit and one just past it. STRING(65471) is served and
// STRING(65472) is not; a text of 5 characters fills STRING(5) and one of 6 is refused with both
// numbers in the message.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SymbolFileDeclaration,
    ::testing::Values(
        Declaration{"TheLargestString", "MAIN.s : STRING(65471) := 'x';", "'x'", ""},
        Declaration{"AStringOneLarger", "MAIN.s : STRING(65472);", nullptr, "n from 1 to 65471"},
        Declaration{"AStringOfExactlyItsLength", "MAIN.s : STRING(5) := 'abcde';", "'abcde'", ""},
        Declaration{"AStringOneCharacterLonger", "MAIN.s : STRING(5) := 'abcdef';", nullptr,
                    "the text has 6 characters, more than the 5 of STRING(5)"},
        Declaration{"ANameOf255Characters", LONGEST_NAME + " : INT := 1;", "1", ""},
        Declaration{"ANameOf256Characters", LONGEST_NAME + "n : INT := 1;", nullptr, "255"}),
    CaseName{});

// The base stands before the #, and a sign goes in front of the base: 8#17 is 8 + 7 = 15 and
// -16#10 is -16, so [16#10, -2#11, +8#7] reads 16, -3, 7. In a string $' stands for a quote and $$
// for a dollar. A # inside quotes belongs to the text, while the one after the semicolon starts a
// comment.
INSTANTIATE_TEST_SUITE_P(
    Literals, SymbolFileDeclaration,
    ::testing::Values(
        Declaration{"Hex", "MAIN.n : UDINT := 16#FF;", "255", ""},
        Declaration{"Octal", "MAIN.n : UDINT := 8#17;", "15", ""},
        Declaration{"Binary", "MAIN.n : UDINT := 2#1010;", "10", ""},
        Declaration{"Plus", "MAIN.n : INT := +40;", "40", ""},
        Declaration{"Minus", "MAIN.n : INT := -40;", "-40", ""},
        Declaration{"MinusHex", "MAIN.n : DINT := -16#10;", "-16", ""},
        Declaration{"QuoteInAString", "MAIN.s : STRING(10) := 'it$'s';", "'it$'s'", ""},
        Declaration{"DollarInAString", "MAIN.s : STRING(10) := '$$5';", "'$$5'", ""},
        Declaration{"HashInAString", "MAIN.s : STRING(10) := 'no # 1'; # a comment", "'no # 1'",
                    ""},
        Declaration{"EscapesInAnArrayOfStrings",
                    "MAIN.a : ARRAY[0..2] OF STRING(8) := ['it$'s', '$$5', 'a, b'];",
                    "'it$'s', '$$5', 'a, b'", ""},
        Declaration{"HexInAnArray", "MAIN.a : ARRAY[1..3] OF INT := [16#10, -2#11, +8#7];",
                    "16, -3, 7", ""}),
    CaseName{});

// ----- trace -----

Env program_env(const RouterProcess &router) {
    Env env = router.env();
    // The dynamic loader searches this directory before its default ones, so a program started
    // with this environment finds shared libraries there first. It replaces a value the variable
    // may already have had.
    env["LD_LIBRARY_PATH"] = STANDIN_DIR;
    return env;
}

// Each pattern in a line of its own, in this order.
void expect_in_order(const std::vector<std::string> &lines,
                     const std::vector<std::vector<std::string>> &patterns) {
    // Stops the helper before lines[i] could be read past its end. A fatal failure here returns
    // from the helper alone, so the test that called it goes on to its next statement.
    ASSERT_EQ(lines.size(), patterns.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Every pattern is searched from the start of its line, so the patterns of one line must
        // all occur in it but may do so in a different order.
        for (const std::string &p : patterns[i]) {
            EXPECT_NE(lines[i].find(p), std::string::npos)
                << "line " << i << ": " << lines[i] << "\nlacks: " << p;
        }
    }
}

// Runs the monitor program in a terminal of its own beside a trace, changes the value once between
// its two reads, lets it quit, and then compares the trace as a whole, from opening the port to
// the disconnect. An extra line fails it as much as a missing one.
TEST(Trace, ShowsAWholeRunOfTheProgramInOrderWithNamesAndHandles) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    BackgroundCommand trace(PLCSIM_PROGRAM, {"trace", "--socket", router.socket()});
    // The trace is a process of its own and takes time to subscribe. Starting the program before
    // the router's log reports the reader could lose its first lines, and the comparison below
    // needs them all.
    ASSERT_TRUE(eventually([&] {
        return router.log().find("reads the trace") != std::string::npos;
    })) << router.log()
        << trace.err();
    PtySession s(wrapped(MONITOR_PROGRAM), program_env(router));
    ASSERT_TRUE(s.wait_for("Value: 0\n"));
    // The program must be waiting for a key before the value is set, so that its first read is
    // over and the key typed next leads to the read that shows 11.
    ASSERT_TRUE(s.wait_for_key_wait());
    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.PLCVar", "11"}).exited(0));
    s.type("\r");
    ASSERT_TRUE(s.wait_for("Value: 11\n")) << s.screen();
    ASSERT_TRUE(s.wait_for_key_wait());
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit()));
    // The trace's output comes through another process, so its last line is awaited before the
    // whole is compared.
    ASSERT_TRUE(trace.wait_for("disconnect")) << trace.out() << trace.err();

    // Matches only the beginning of the port's number, since it has no space behind it: any port
    // that starts with 3 will do.
    const std::string pid = "pid " + std::to_string(s.pid()) + " port 3";
    const std::string handle = "handle 0x";
    const std::string named = " = MAIN.PLCVar";
    // Values appear as their bytes with the lowest first, so 11 is 0b 00 00 00. The program
    // releases its handle before it leaves, which is why the disconnect frees 0 handles. The
    // change made by plcsim set belongs to no client's port and is therefore looked for without
    // the pid.
    expect_in_order(
        lines_of(trace.out()),
        {{pid, "open port -> 0"},
         {pid, "local address -> 0"},
         {pid, "request 0xF003 (handle by name)", "read 4 write 12", "\"MAIN.PLCVar\\0\"", "-> 0",
          handle, named},
         {pid, "request 0xF005 (value by handle)", handle, named,
          "read 4 write 0 -> 0 [00 00 00 00]"},
         // plcsim set's own change, as the step that makes it, from no port.
         {"port 0  change: set MAIN.PLCVar 11 -> 0"},
         {pid, "request 0xF005 (value by handle)", handle, named,
          "read 4 write 0 -> 0 [0b 00 00 00]"},
         {pid, "request 0xF005 (value by handle)", handle, named, "read 0 write 4 [00 00 00 00]",
          "-> 0"},
         {pid, "request 0xF006 (release handle)", "read 0 write 4", handle, named, "-> 0"},
         {pid, "disconnect: port closed, 0 handles freed"}});
    // stop gives a wait status, whose low seven bits hold the signal that ended the process. The
    // check therefore demands that the trace died of SIGINT itself and did not exit with a code.
    EXPECT_EQ(trace.stop(SIGINT) & 0x7F, SIGINT);
}

TEST(Trace, InJsonOneObjectALineWithTheHandlesFreedAtDisconnect) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    BackgroundCommand trace(PLCSIM_PROGRAM, {"trace", "--json", "--socket", router.socket()});
    ASSERT_TRUE(
        eventually([&] { return router.log().find("reads the trace") != std::string::npos; }));
    {
        RawClient client(router.socket());
        client.send(frame(wire::Kind::OPEN_PORT, 1));
        ASSERT_EQ(client.status(), 0);
        client.send(request(KIV_GROUP_HANDLE_BY_NAME, 0, 4, name_bytes("MAIN.PLCVar")));
        ASSERT_EQ(client.status(), 0);
    }  // gone, holding its handle
    ASSERT_TRUE(trace.wait_for("\"disconnect\"")) << trace.out();
    const auto lines = lines_of(trace.out());
    // Group 61443 is 0xF003, the request for a handle by name, and the 12 bytes written are the
    // name with its zero. The text form leaves that zero out. The client never released its
    // handle, so the disconnect must list the symbol it was for.
    expect_in_order(
        lines, {{"\"event\":\"open\"", "\"status\":0"},
                {"\"event\":\"request\"", "\"group\":61443", "\"write_length\":12",
                 "\"written_text\":\"MAIN.PLCVar\"", "\"symbol\":\"MAIN.PLCVar\"", "\"status\":0"},
                {"\"event\":\"disconnect\"", "\"freed\":[\"MAIN.PLCVar\"]"}});
    // A reader may split the stream at line ends, so a line must begin and end as one whole
    // object.
    for (const auto &line : lines) {
        EXPECT_TRUE(line.starts_with("{\"time\":\"") && line.ends_with("}")) << line;
    }
}

// The records plcsim web's relay takes make, event for event, the lines a
// JSON reader is sent; a format no reader asks for is refused.
TEST(Trace, RecordsMakeTheLinesAJsonReaderIsSent) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    TraceReader json(router.socket(), wire::TraceFormat::JSON);
    TraceReader records(router.socket(), wire::TraceFormat::RECORDS);
    // Both readers must be subscribed before the client connects; one that came later would miss
    // the opening, and the two streams would be compared out of step.
    ASSERT_TRUE(json.subscribed() && records.subscribed()) << router.log();
    {
        RawClient client(router.socket());
        client.send(frame(wire::Kind::OPEN_PORT, 1));
        ASSERT_EQ(client.status(), 0);
        client.send(request(KIV_GROUP_HANDLE_BY_NAME, 0, 4, name_bytes("MAIN.PLCVar")));
        ASSERT_EQ(client.status(), 0);
        // The client was never given this handle, so the request fails. That puts a refused
        // request into the comparison next to one that succeeded.
        client.send(request(KIV_GROUP_VALUE_BY_HANDLE, 0xBAD, 4, {}));
        ASSERT_NE(client.status(), 0);
    }  // gone, holding its handle
    // Takes one line from either reader per event, which keeps the two in step. The event's name
    // is checked first, so that two empty strings from a time-out cannot pass as equal.
    for (const char *event : {"open", "request", "request", "disconnect"}) {
        const std::string line = json.line();
        const std::string record = records.line();
        ASSERT_NE(line.find(std::string("\"event\":\"") + event + "\""), std::string::npos) << line;
        // A record is binary and may contain zeros, so it is passed with its length and not as a C
        // string. Rendered as JSON, it must give the other reader's line character for character,
        // time included.
        EXPECT_EQ(plcsim::record_line(
                      {reinterpret_cast<const std::uint8_t *>(record.data()), record.size()},
                      wire::TraceFormat::JSON),
                  line);
    }

    RawClient unknown(router.socket());
    // A well-formed body of four bytes with a format the router does not take. It gets no status,
    // only a closed connection.
    unknown.send(frame(wire::Kind::TRACE, 1, Bytes{3, 0, 0, 0}));
    EXPECT_TRUE(unknown.closed_unanswered());
}

// Two lowercase digits for a byte, the high half first, so 'M' (0x4D) becomes "4d". This has to
// match the form of the trace's "written" member, which it is compared with.
std::string hex_of(const Bytes &bytes) {
    std::string out;
    for (const std::uint8_t b : bytes) {
        constexpr const char *HEX = "0123456789abcdef";
        out += HEX[b >> 4U];
        out += HEX[b & 0xFU];
    }
    return out;
}

// Sends names full of quotes, backslashes, brackets, control bytes and a character beyond ASCII,
// then parses the output with a real JSON parser. An escape that is missing or wrong shows up as a
// line that does not parse or as text that differs from the name sent.
TEST(Trace, InJsonEveryLineParsesWhateverBytesAreWritten) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    BackgroundCommand trace(PLCSIM_PROGRAM, {"trace", "--json", "--socket", router.socket()});
    ASSERT_TRUE(
        eventually([&] { return router.log().find("reads the trace") != std::string::npos; }));
    // Names no symbol has, asked for by handle: their bytes show in the trace.
    const std::vector<std::string> names{"MAIN.\"quoted\"", "back\\slash", "\\\"",
                                         "}{,:[]\"",        "tab\there",   "bell\a",
                                         "\x01\x1f",        "\x7f",        "caf\xc3\xa9"};
    {
        RawClient client(router.socket());
        client.send(frame(wire::Kind::OPEN_PORT, 1));
        ASSERT_EQ(client.status(), 0);
        for (const std::string &name : names) {
            client.send(request(KIV_GROUP_HANDLE_BY_NAME, 0, 4, name_bytes(name)));
            // Reading the status after each request keeps the requests in step with their answers.
            // Being refused does not keep a request out of the trace.
            ASSERT_EQ(client.status(), KIV_STATUS_UNKNOWN_SYMBOL);
        }
    }
    ASSERT_TRUE(trace.wait_for("\"disconnect\"")) << trace.out();
    const auto lines = lines_of(trace.out());
    // One line for each name plus the opening and the disconnect: 9 names make 11 lines. A raw
    // line break inside a line would raise the count.
    ASSERT_EQ(lines.size(), names.size() + 2) << trace.out();
    std::vector<nlohmann::json> objects;
    for (const std::string &line : lines) {
        // With exceptions switched off, text that does not parse gives a discarded value, which
        // the next line reports together with the text.
        objects.push_back(nlohmann::json::parse(line, nullptr, false));
        ASSERT_FALSE(objects.back().is_discarded()) << "not JSON: " << line;
        // value() and contains() below look for members by key, and value() throws on anything but
        // an object, so the kind is made sure of first.
        ASSERT_TRUE(objects.back().is_object()) << line;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The opening is object 0, so the request for names[i] is object i + 1.
        const nlohmann::json &request = objects[i + 1];
        const std::string &name = names[i];
        EXPECT_EQ(request.value("event", ""), "request") << lines[i + 1];
        EXPECT_EQ(request.value("written", ""), hex_of(name_bytes(name))) << lines[i + 1];
        // Holds for 0x20 to 0x7E. The bytes of the accented letter fail it whether char is signed
        // or not: 0xC3 is negative in the one case and above 0x7F in the other. Quotes and
        // backslashes count as printable and must come back unescaped by the parser.
        const bool printable =
            std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
        if (printable) {
            EXPECT_EQ(request.value("written_text", ""), name) << lines[i + 1];
        } else {
            // The text member is absent altogether, not empty or altered; the hex member checked
            // above still carries the exact bytes.
            EXPECT_FALSE(request.contains("written_text")) << lines[i + 1];
        }
    }
    EXPECT_EQ(objects.back().value("event", ""), "disconnect");
}

// One reader subscribes and then reads nothing while the library makes many reads. The clients
// must not be slowed by it, and once the reader does read, the lines it gets and the lines it is
// told it lost must add up to all that happened.
TEST(Trace, AReaderThatStopsReadingLosesLinesNotTheClientsTime) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    TraceReader stalled(router.socket());
    ASSERT_TRUE(stalled.subscribed());
    // Far more trace than the reader's socket and its buffer in the router hold.
    constexpr int READS = 10000;
    // The library finds the router through this variable, so it is set before the port is opened.
    setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
    LibraryPort port;
    ASSERT_EQ(open_port_and_handle(port), 0);
    KivAddr &addr = port.addr;
    const std::uint32_t handle = port.handle;
    int answered = 0;
    for (int i = 0; i < READS; ++i) {
        std::uint32_t value = 1;
        // Counts the reads that succeed and goes on after a failure, so one check after the loop
        // tells how many were answered.
        answered +=
            KivSyncReadReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, handle, 4, &value) == 0 ? 1 : 0;
    }
    EXPECT_EQ(answered, READS) << "the router answered every read, within the time-out";

    // Now the reader reads: every event is a line it got or one it is told it lost.
    constexpr std::uint64_t EVENTS = 3 + READS;  // open, address, handle, the reads
    std::uint64_t got = 0;
    std::uint64_t lost = 0;
    // The sum to reach is 3 + 10000 = 10003, an event being either a line or part of a reported
    // loss. The check after the loop catches a sum that went past it, as when a notice counts too
    // many.
    while (got + lost < EVENTS) {
        const std::string line = stalled.line();
        // Without this fatal check an event neither delivered nor reported as lost would leave the
        // loop turning for ever on empty lines.
        ASSERT_FALSE(line.empty()) << "after " << got << " lines and " << lost << " lost";
        if (line.starts_with("-- ")) {
            // A notice has the form "-- N lost: ...". The number starts behind the three
            // characters "-- ", and stoull stops at the space after its digits.
            const auto n = std::stoull(line.substr(3));
            EXPECT_NE(line.find(" lost: this trace reader fell behind"), std::string::npos) << line;
            lost += n;
        } else {
            ++got;
        }
    }
    EXPECT_EQ(got + lost, EVENTS);
    // Guards the test itself: had the reader kept up, nothing would have been lost and the sum
    // would prove nothing about notices.
    EXPECT_GT(lost, 0U) << "the reader fell behind";
    EXPECT_GT(got, 0U);
    // Closed only after the counting, so that the disconnect is not among the events summed above.
    // Its line then shows that the reader receives new events again.
    KivPortClose();
    EXPECT_NE(stalled.line_with("disconnect"), "") << "the reader is served again once it reads";
}

// ----- delay -----

class DelayTest : public ::testing::Test {
protected:
    // The router and its trace reader are members, already built when this runs. A fatal failure
    // here makes the framework skip the test's body, so no test goes on with a router that is not
    // ready.
    void SetUp() override {
        ASSERT_TRUE(router_.ready());
        ASSERT_TRUE(reader_.subscribed());
        setenv("KIV_ROUTER_SOCKET", router_.socket().c_str(), 1);
    }
    // Closes the library's port while the router is still there, as the members are destroyed
    // after this. The time-out is taken out of the environment so that it does not reach tests run
    // later in the same process.
    void TearDown() override {
        KivPortClose();
        unsetenv("KIV_TIMEOUT_MS");
    }
    // Puts the time-out into the environment before the library opens its port, then keeps the
    // address and handle for read(). A test that speaks only the raw wire does not call it.
    void open_port(const char *timeoutMs) {
        setenv("KIV_TIMEOUT_MS", timeoutMs, 1);
        LibraryPort port;
        ASSERT_EQ(open_port_and_handle(port), 0);
        addr_ = port.addr;
        handle_ = port.handle;
    }
    std::int32_t read(std::uint32_t &value) {
        return KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &value);
    }
    void set(const char *value) const {
        ASSERT_TRUE(plcsim(router_.socket(), {"set", "MAIN.PLCVar", value}).exited(0));
    }
    // Takes the arguments by value because the command's own word is put in front of them:
    // {"0xF005", "20"} is run as delay 0xF005 20.
    void delay(std::vector<std::string> args) const {
        args.insert(args.begin(), "delay");
        ASSERT_TRUE(plcsim(router_.socket(), args).exited(0));
    }

    RouterProcess router_;
    // Initialised from router_, so it must stay declared below it. Destruction goes the other way
    // round, and the reader is gone before its router.
    TraceReader reader_{router_.socket()};
    KivAddr addr_{};
    std::uint32_t handle_ = 0;
};

TEST_F(DelayTest, LongerThanTheTimeOutTheReadTimesOutAndItsLateAnswerIsNeverTaken) {
    // The time-out is 200 ms against a delay of 1500 ms, so the library gives up long before the
    // answer leaves the router.
    open_port("200");
    set("5");
    delay({"0xF005", "1500"});
    // A value the symbol never has, so that the check after the time-out can tell an untouched
    // variable from one that was written.
    std::uint32_t value = 99;
    EXPECT_EQ(read(value), KIV_STATUS_TIMEOUT);
    EXPECT_EQ(value, 99U);
    // The router serves others while it holds the answer back.
    EXPECT_EQ(plcsim(router_.socket(), {"get", "MAIN.PLCVar"}).out, "5\n");
    set("7");
    // Once the late answer (5) has gone out, it waits first in line for the next read.
    const std::string late = reader_.line_with("held 1500 ms");
    ASSERT_NE(late, "");
    // The answer still carries 5 although the symbol was set to 7 while it was held, so the value
    // was taken when the request was handled and not when the answer left. That makes the two
    // answers distinguishable in the read below.
    EXPECT_NE(late.find("-> 0 [05 00 00 00]"), std::string::npos) << late;
    // The one delayed request has been used up, so this one is answered at once. The library must
    // drop the old answer and match the new one to this request; taking the first in line would
    // give 5.
    EXPECT_EQ(read(value), 0);
    EXPECT_EQ(value, 7U) << "the late answer was not taken for the next request";
}

TEST_F(DelayTest, ShorterThanTheTimeOutTheReadIsOnlySlow) {
    // Far longer than the delay, so that a slow machine does not turn the slow read into a
    // time-out.
    open_port("30000");
    set("5");
    delay({"0xF005", "300"});
    // Taken before the request goes out, so the time measured contains the whole delay. Only the
    // lower bound is checked, since nothing limits how late a busy machine may be.
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t value = 0;
    EXPECT_EQ(read(value), 0);
    EXPECT_EQ(value, 5U);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300))
        << "the answer cannot come before its delay is over";
}

TEST_F(DelayTest, AClientAskingWhileItsAnswersAreHeldIsNotReadWithoutEnd) {
    // One day in milliseconds, for all requests of the group: no held answer leaves, and none
    // frees its room, while the test runs.
    delay({"0xF005", "86400000", "all"});
    RawClient flood(router_.socket());
    flood.send(frame(wire::Kind::OPEN_PORT, 1));
    ASSERT_EQ(flood.status(), 0);
    // Requests whose answers are all held: the router stops reading them
    // once it holds as much as it lets a client leave unread.
    const std::size_t sent = flood.send_until_refused(request(KIV_GROUP_VALUE_BY_HANDLE, 1, 4, {}));
    // Sending stopped because the router no longer emptied the socket. Had the router kept
    // reading, the count would have come to FAR_BEYOND.
    EXPECT_LT(sent, FAR_BEYOND) << "the router went on taking requests it would only hold";
    EXPECT_EQ(plcsim(router_.socket(), {"get", "MAIN.PLCVar"}).out, "0\n")
        << "and it serves everyone else";
}

// Each answer held back and then sent frees the room it took: a client
// that keeps asking under a delay of every request, many times the
// answers the router lets it leave unread, is served to the end.
TEST_F(DelayTest, AnswersHeldAndSentFreeTheirRoom) {
    delay({"0xF005", "1", "all"});
    RawClient client(router_.socket());
    client.send(frame(wire::Kind::OPEN_PORT, 1));
    ASSERT_EQ(client.status(), 0);
    // 16 bytes an answer: some three times what fits in 256 KiB.
    constexpr int REQUESTS = 50000;
    // The client stays a few batches ahead of what it has read. Four batches are 1024 requests,
    // whose answers of 16 bytes make 16 KiB, well below the 256 KiB. Only room that is never given
    // back could add up to the limit.
    constexpr int BATCH = 256;
    const Bytes one = request(KIV_GROUP_VALUE_BY_HANDLE, 1, 4, {});
    Bytes batch;
    for (int i = 0; i < BATCH; ++i) {
        // Joins the requests into one buffer, so that 256 of them go out in a single send.
        batch.insert(batch.end(), one.begin(), one.end());
    }
    int sent = 0;
    // Gives the router a first supply of four batches before any answer is read, so there are held
    // answers from the start.
    for (; sent < 4 * BATCH; sent += BATCH) {
        client.send(batch);
    }
    for (int answered = 0; answered < REQUESTS; ++answered) {
        // No handle was ever obtained, so handle 1 is unknown and the answer is only a status. The
        // delay applies to refused requests as well, which makes this enough to fill and free the
        // room. A lost answer or a closed connection fails here with its number.
        ASSERT_EQ(client.status(), KIV_STATUS_UNKNOWN_HANDLE) << "answer " << answered;
        // One more batch for every 256 answers read, the first right after answer 0, keeps the
        // number outstanding about the same. The sending ends at 196 batches, 50176 requests, the
        // first whole number of batches to reach 50000.
        if (answered % BATCH == 0 && sent < REQUESTS) {
            client.send(batch);
            sent += BATCH;
        }
    }
    EXPECT_EQ(plcsim(router_.socket(), {"get", "MAIN.PLCVar"}).out, "0\n");
}

struct CountCase {
    const char *name;
    // Empty stands for leaving the word out, which delays a single request.
    std::vector<std::string> count;  // the delay's last word, if any
    int held;                        // reads answered late before one on time
};

// DelayTest already derives from testing::Test, so the parameter comes in through the interface
// alone; TestWithParam would add a second Test base.
class DelayCount : public DelayTest, public ::testing::WithParamInterface<CountCase> {};

// Makes as many reads as should be delayed, finds "held 20 ms" on the trace line of each, and then
// makes one more that must come without it.
TEST_P(DelayCount, HoldsThatManyOfItsGroupOnly) {
    open_port("30000");
    std::vector<std::string> args{"0xF005", "20"};
    args.insert(args.end(), GetParam().count.begin(), GetParam().count.end());
    delay(args);
    std::uint32_t value = 0;
    for (int i = 0; i < GetParam().held; ++i) {
        ASSERT_EQ(read(value), 0);
        // Takes this read's own line off the trace before the next read is made, so the line found
        // after the loop belongs to the last read and not to one of the delayed ones.
        const std::string line = reader_.line_with("request 0xF005");
        EXPECT_NE(line.find("held 20 ms"), std::string::npos) << "read " << i << ": " << line;
    }
    // A delay of all requests does not run out, so the five reads are only a sample of it, and it
    // takes a delay of 0 to end it before the read expected on time.
    if (GetParam().count == std::vector<std::string>{"all"}) {
        delay({"0xF005", "0"});
    }
    ASSERT_EQ(read(value), 0);
    const std::string onTime = reader_.line_with("request 0xF005");
    EXPECT_EQ(onTime.find("held"), std::string::npos) << onTime;
}

INSTANTIATE_TEST_SUITE_P(Counts, DelayCount,
                         ::testing::Values(CountCase{"OneByDefault", {}, 1},
                                           CountCase{"Three", {"3"}, 3},
                                           CountCase{"AllUntilLifted", {"all"}, 5}),
                         CaseName{});

// status lists what is pending as the page's API does: each failure and
// delay with its group, and how many requests it has left.
TEST(Status, ListsThePendingFailuresAndDelaysUntilTheyAreLifted) {
    // Nothing here sends a request of the groups concerned, so the counts stay as they were given.
    // The entries are made in a different order from the one listed: failures come before delays,
    // and within each the lower group comes first.
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    const std::string &socket = router.socket();
    ASSERT_TRUE(plcsim(socket, {"fail", "0xF005", "1808", "3"}).exited(0));
    ASSERT_TRUE(plcsim(socket, {"fail", "0xF003", "-5"}).exited(0));
    ASSERT_TRUE(plcsim(socket, {"delay", "0xF006", "250", "all"}).exited(0));
    ASSERT_TRUE(plcsim(socket, {"delay", "0xF005", "10", "2"}).exited(0));
    const auto listed = plcsim(socket, {"status"});
    EXPECT_TRUE(listed.exited(0)) << listed.err;
    const std::string failures =
        "failing: 0xF003 (handle by name) with status -5, the next request\n"
        "failing: 0xF005 (value by handle) with status 1808, the next 3 requests\n";
    const std::string delays =
        "delayed: 0xF005 (value by handle) by 10 ms, the next 2 requests\n"
        "delayed: 0xF006 (release handle) by 250 ms, every request until lifted\n";
    EXPECT_EQ(listed.out, "ports: 0\nhandles: 0\n" + failures + delays);
    // A failure is lifted by a count of 0, and the status given with it need not be the one it was
    // set with: 0xF003 was set with -5 and is lifted with 1. A delay is lifted by a time of 0,
    // without a count.
    for (const auto &lift : std::vector<std::vector<std::string>>{{"fail", "0xF005", "1808", "0"},
                                                                  {"fail", "0xF003", "1", "0"},
                                                                  {"delay", "0xF006", "0"},
                                                                  {"delay", "0xF005", "0"}}) {
        ASSERT_TRUE(plcsim(socket, lift).exited(0));
    }
    EXPECT_EQ(plcsim(socket, {"status"}).out, "ports: 0\nhandles: 0\n");
}

// ----- watch -----

TEST(Watch, PrintsALineForEachChangeMadeBySet) {
    RouterProcess router({"--symbols", EXAMPLE_SYMBOLS});
    ASSERT_TRUE(router.ready());
    BackgroundCommand watch(PLCSIM_PROGRAM, {"watch", "MAIN.PLCVar", "MAIN.aLevels",
                                             "--interval-ms", "20", "--socket", router.socket()});
    // The array is the last name on the command line, so its first line means that both start
    // values are out and the changes can begin. Setting earlier could show a changed value as the
    // start.
    ASSERT_TRUE(watch.wait_for(" MAIN.aLevels = 10, 20, 30, 40, 50\n")) << watch.err();
    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.PLCVar", "42"}).exited(0));
    ASSERT_TRUE(watch.wait_for(" MAIN.PLCVar = 42\n")) << watch.out();
    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.aLevels", "1,2,3,4,5"}).exited(0));
    ASSERT_TRUE(watch.wait_for(" MAIN.aLevels = 1, 2, 3, 4, 5\n")) << watch.out();
    const auto lines = lines_of(watch.out());
    // Two start values and two changes. With an interval of 20 ms many rounds pass meanwhile, and
    // none of them may repeat a value that has not changed.
    ASSERT_EQ(lines.size(), 4U) << watch.out();
    EXPECT_TRUE(lines[0].ends_with(" MAIN.PLCVar = 0")) << "the values at the start";
    // The length is tested first, so that the fixed positions are read only in a line long enough
    // to have them.
    for (const auto &line : lines) {
        // HH:MM:SS.mmm NAME = VALUE
        EXPECT_TRUE(line.size() > 13 && line[2] == ':' && line[5] == ':' && line[8] == '.' &&
                    line[12] == ' ')
            << line;
    }
    EXPECT_EQ(watch.stop(SIGINT) & 0x7F, SIGINT);
}

// The router pushes each change: a watch waits for no interval to pass
// before it shows the first, an element inside an array of structures as
// much as a symbol.
TEST(Watch, ShowsAChangeAsItIsPushedHoweverLongItsInterval) {
    // The interval is set to a whole day, so a watch that waited for it would show no change
    // before the test's waits run out.
    RouterProcess router({"--symbols", EXAMPLE_SYMBOLS});
    ASSERT_TRUE(router.ready());
    BackgroundCommand watch(PLCSIM_PROGRAM,
                            {"watch", "MAIN.PLCVar", "MAIN.aMotors[2].aTemps[1]", "--interval-ms",
                             "86400000", "--socket", router.socket()});
    ASSERT_TRUE(watch.wait_for(" MAIN.aMotors[2].aTemps[1] = 0\n")) << watch.err();
    // The neighbouring element is changed first. If the watch mistook it for the watched one, its
    // line would already be there when the later changes are awaited, and the count of 4 below
    // would be exceeded.
    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.aMotors[2].aTemps[0]", "5"}).exited(0));
    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.aMotors[2].aTemps[1]", "-7"}).exited(0));
    ASSERT_TRUE(watch.wait_for(" MAIN.aMotors[2].aTemps[1] = -7\n")) << watch.out();
    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.PLCVar", "42"}).exited(0));
    ASSERT_TRUE(watch.wait_for(" MAIN.PLCVar = 42\n")) << watch.out();
    const auto lines = lines_of(watch.out());
    EXPECT_EQ(lines.size(), 4U) << "its sibling's change is no line: " << watch.out();
    EXPECT_EQ(watch.stop(SIGINT) & 0x7F, SIGINT);
}

TEST(Watch, AnUnknownNameEndsItWithOneLine) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    // One of the two names exists, and still the command ends with 1: a single unknown name stops
    // the whole watch.
    const auto watched = plcsim(router.socket(), {"watch", "MAIN.PLCVar", "MAIN.Nothing"});
    EXPECT_TRUE(watched.exited(1));
    EXPECT_EQ(watched.err, "plcsim: unknown symbol: MAIN.Nothing\n");
}

// watch and trace, waiting on the router when it stops, say so in the
// same words.
struct Follower {
    const char *name;
    std::vector<std::string> args;
    std::string started;  // what it prints once it follows (empty: the log says so)
};

class FollowerOfAStoppedRouter : public ::testing::TestWithParam<Follower> {};

TEST_P(FollowerOfAStoppedRouter, SaysTheRouterHasGoneAway) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    // A copy, since the parameter is shared and constant and the socket's path must be added to
    // it.
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--socket", router.socket()});
    BackgroundCommand follower(PLCSIM_PROGRAM, args);
    // A trace prints nothing until something happens, so only the router's log tells that it has
    // subscribed. A watch prints its start value and can be awaited by that. Stopping the router
    // before either point would test a failure to connect and not a lost router.
    if (GetParam().started.empty()) {
        ASSERT_TRUE(eventually([&] {
            return router.log().find("reads the trace") != std::string::npos;
        })) << router.log();
    } else {
        ASSERT_TRUE(follower.wait_for(GetParam().started)) << follower.err();
    }
    const std::string socket = router.socket();
    router.stop(SIGTERM);
    const std::string gone = "plcsim: the router at " + socket + " has gone away\n";
    // The whole of the error output is compared, so a second complaint or a different wording from
    // one of the two commands fails as well.
    EXPECT_TRUE(eventually([&] { return follower.err() == gone; })) << follower.err();
}

INSTANTIATE_TEST_SUITE_P(Followers, FollowerOfAStoppedRouter,
                         ::testing::Values(Follower{"Watch",
                                                    {"watch", "MAIN.PLCVar", "--interval-ms", "5"},
                                                    "MAIN.PLCVar = 0\n"},
                                           Follower{"Trace", {"trace"}, ""}),
                         CaseName{});

// ----- a PLC program: structures, constants, forcing -----

const std::string MOTOR_PROGRAM = MOTOR +
                                  "MAIN.PLCVar : UDINT;\n"
                                  "MAIN.stMotor : ST_Motor;\n"
                                  "MAIN.aMotors : ARRAY[1..2] OF ST_Motor;\n"
                                  "VAR CONSTANT\n"
                                  "    MAIN.nMax : UINT := 3000;\n"
                                  "END_VAR\n";

// serve says how big a table it serves: the symbols declared, and the
// rows plcsim symbols lists of them when structures add members.
struct ServedTable {
    const char *name;
    std::string symbols;
    // A comma at the end asks the test to add the number of rows, which it takes from the listing
    // and not from a figure kept here.
    std::string counted;  // the line's start; a count of rows is the listing's
};

class ServedCount : public ::testing::TestWithParam<ServedTable> {};

TEST_P(ServedCount, IsSaidOnceTheRouterServes) {
    const SymbolFile file(GetParam().symbols);
    RouterProcess router({"--symbols", file.path()});
    ASSERT_TRUE(router.ready()) << router.log();
    const auto listing = lines_of(plcsim(router.socket(), {"symbols"}).out);
    // At least the header and one symbol, which also keeps the subtraction of the header below
    // from wrapping round when a listing is empty.
    ASSERT_GE(listing.size(), 2U);
    std::string line = "plcsim: the PLC serves " + GetParam().counted;
    if (GetParam().counted.ends_with(",")) {
        // The header is not a row of the table and is taken off. For MOTOR_PROGRAM the line
        // expected runs "4 symbols, N rows with their members and elements", with N the rows
        // listed.
        line += " " + std::to_string(listing.size() - 1) + " rows with their members and elements";
    }
    // Searched with its line end, so "2 symbols" is not satisfied by a line that goes on to speak
    // of rows.
    EXPECT_TRUE(eventually([&] { return router.log().find(line + "\n") != std::string::npos; }))
        << line << " in:\n"
        << router.log();
}

// An array of an elementary type adds no rows, so the second table is announced by its symbols
// alone. MOTOR_PROGRAM declares four: a counter, a structure, an array of structures and a
// constant.
INSTANTIATE_TEST_SUITE_P(
    Tables, ServedCount,
    ::testing::Values(ServedTable{"OneSymbol", "MAIN.PLCVar : UDINT;\n", "1 symbol"},
                      ServedTable{"ElementaryOnly",
                                  "MAIN.a : INT;\nMAIN.b : ARRAY[1..4] OF WORD;\n", "2 symbols"},
                      ServedTable{"StructuresAndArraysOfThem", MOTOR_PROGRAM, "4 symbols,"}),
    CaseName{});

// A table longer than one answer holds is listed whole: each row once, in
// the table's order, under columns as wide as the longest name of all,
// which only the last answer brings.
struct LongTable {
    const char *name;
    // The ones with numbered names; the test adds one more with the longest name behind them.
    int symbols;
};

class LongListing : public ::testing::TestWithParam<LongTable> {};

// The number is not padded, so the name ending in 1 is also the beginning of the one ending in 10.
// The checks therefore compare the name together with the space that follows it.
std::string long_name(int i) { return "GVL.aRatherLongNameOfAValue" + std::to_string(i); }

TEST_P(LongListing, ListsEveryRowOnceInOrderUnderColumnsOfTheLongestName) {
    const int symbols = GetParam().symbols;
    std::string text;
    for (int i = 0; i < symbols; ++i) {
        text += long_name(i) + " : DINT;\n";
    }
    // Has 32 characters, against at most 31 for the numbered names: 27 and up to four digits for
    // 5999. Larger tables with five digits would need a longer name here.
    const std::string longest = "GVL.theLongestNameOfAllComesLast";
    text += longest + " : DINT;\n";
    const SymbolFile file(text);
    RouterProcess router({"--symbols", file.path()});
    ASSERT_TRUE(router.ready()) << router.log();
    const auto listed = plcsim(router.socket(), {"symbols"});
    ASSERT_TRUE(listed.exited(0)) << listed.err;
    const auto rows = lines_of(listed.out);
    // The numbered symbols, the one with the longest name, and the header.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(symbols) + 2);
    // The header fixes where the types begin, and that column must lie beyond the longest name.
    // Columns measured from the first answer alone would be too narrow for the last row.
    const std::size_t typeColumn = rows[0].find("TYPE");
    EXPECT_GT(typeColumn, longest.size()) << rows[0];
    for (int i = 0; i < symbols; ++i) {
        const std::string &row = rows[static_cast<std::size_t>(i) + 1];
        ASSERT_TRUE(row.starts_with(long_name(i) + " ")) << "row " << i << ": " << row;
        // None of the names contains "DINT", so the first place it is found is the type's column.
        ASSERT_EQ(row.find("DINT"), typeColumn) << row;
    }
    EXPECT_TRUE(rows.back().starts_with(longest + " ")) << rows.back();
    EXPECT_EQ(rows.back().find("DINT"), typeColumn) << rows.back();
}

// An answer holds some 1,300 of these rows.
INSTANTIATE_TEST_SUITE_P(Tables, LongListing,
                         ::testing::Values(LongTable{"OneAnswer", 10},
                                           LongTable{"TwoAnswers", 2000},
                                           LongTable{"SeveralAnswers", 6000}),
                         CaseName{});

// Only the standard output, line end included. A refusal goes to the error output and so does not
// show up here.
std::string got(const RouterProcess &router, const std::string &name) {
    return plcsim(router.socket(), {"get", name}).out;
}

TEST(PlcProgram, WhatGetPrintsOfAStructureSetTakesBackWholeOrByMember) {
    const SymbolFile file(MOTOR_PROGRAM);
    RouterProcess router({"--symbols", file.path()});
    ASSERT_TRUE(router.ready()) << router.log();
    // The start values come from the declaration of the type: a speed of 1.5 unless something sets
    // it, and FALSE and zeros for the rest.
    EXPECT_EQ(got(router, "MAIN.stMotor"), "(bOn := FALSE, fSpeed := 1.5, aTemps := [0, 0, 0])\n");
    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.stMotor",
                                         "(bOn := TRUE, fSpeed := 2.25, aTemps := [1, -2, 3])"})
                    .exited(0));
    const std::string shown = got(router, "MAIN.stMotor");
    EXPECT_EQ(shown, "(bOn := TRUE, fSpeed := 2.25, aTemps := [1, -2, 3])\n");
    // Changes one member first, so that setting the printed text back has something to undo.
    // Without it a set that did nothing would pass the check below.
    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.stMotor", "(bOn := FALSE)"}).exited(0));
    // The printed line ends with a line break that is no part of the value, so it is cut off
    // before the text is used as an argument.
    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.stMotor", shown.substr(0, shown.size() - 1)})
                    .exited(0));
    EXPECT_EQ(got(router, "MAIN.stMotor"), shown) << "get -> set -> get reads the same";

    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.stMotor.aTemps[1]", "7"}).exited(0));
    // The literal names one member only. bOn stays TRUE and aTemps keeps the 7 set just before,
    // where a set that built a fresh value from the type would bring back its start values.
    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.stMotor", "(fSpeed := 4)"}).exited(0));
    EXPECT_EQ(got(router, "MAIN.stMotor"), "(bOn := TRUE, fSpeed := 4, aTemps := [1, 7, 3])\n")
        << "a member set alone, and the members a literal leaves out, keep the rest";
    // By itself an array prints without the brackets it has inside a structure.
    EXPECT_EQ(got(router, "MAIN.stMotor.aTemps"), "1, 7, 3\n");

    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.aMotors[2].bOn", "TRUE"}).exited(0));
    const std::string array = got(router, "MAIN.aMotors");
    EXPECT_EQ(array,
              "(bOn := FALSE, fSpeed := 1.5, aTemps := [0, 0, 0]), (bOn := TRUE, fSpeed := 1.5, "
              "aTemps := [0, 0, 0])\n");
    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.aMotors", array.substr(0, array.size() - 1)})
                    .exited(0));
    EXPECT_EQ(got(router, "MAIN.aMotors"), array);

    // A member the type does not have makes the text no value of it, hence exit code 2, and the
    // message names the type and not the symbol's path.
    const auto wrong = plcsim(router.socket(), {"set", "MAIN.stMotor", "(bOff := TRUE)"});
    EXPECT_TRUE(wrong.exited(2));
    EXPECT_EQ(wrong.err, "plcsim: cannot set MAIN.stMotor: ST_Motor has no member 'bOff'\n");
    EXPECT_EQ(plcsim(router.socket(), {"get", "MAIN.stMotor.nothing"}).err,
              "plcsim: unknown symbol: MAIN.stMotor.nothing\n");
}

TEST(PlcProgram, SetRefusesAConstantWithReadOnlyAndLeavesIt) {
    const SymbolFile file(MOTOR_PROGRAM);
    RouterProcess router({"--symbols", file.path()});
    ASSERT_TRUE(router.ready()) << router.log();
    const auto set = plcsim(router.socket(), {"set", "MAIN.nMax", "1"});
    // The text is a valid UINT and it is the router that refuses, so the exit code is 1 and not
    // the 2 of a wrong text.
    EXPECT_TRUE(set.exited(1));
    EXPECT_EQ(set.err, "plcsim: MAIN.nMax: the symbol is read-only (status " +
                           std::to_string(KIV_STATUS_READ_ONLY) +
                           "), a constant that no client may write\n");
    EXPECT_EQ(got(router, "MAIN.nMax"), "3000\n");
    const auto forced = plcsim(router.socket(), {"force", "MAIN.nMax", "1"});
    EXPECT_TRUE(forced.exited(1));
    // Compared with the message from set, so the two commands cannot drift apart in their words.
    EXPECT_EQ(forced.err, set.err) << "nor may it be forced";
}

TEST(PlcProgram, ForceHoldsAValueThatStatusAndSymbolsShowUntilUnforce) {
    const SymbolFile file(MOTOR_PROGRAM);
    // The counter is driven by a cycle of 5 ms, so the force has to hold against the program's own
    // writes as well as against the set below.
    RouterProcess router({"--symbols", file.path(), "--cycle-ms", "5"});
    ASSERT_TRUE(router.ready()) << router.log();
    ASSERT_TRUE(plcsim(router.socket(), {"force", "MAIN.PLCVar", "5"}).exited(0));
    ASSERT_TRUE(plcsim(router.socket(), {"force", "MAIN.stMotor.fSpeed", "-1"}).exited(0));
    // The write is accepted and has no effect while the force lasts: a client is not told by a
    // status that its value was not taken.
    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.PLCVar", "9"}).exited(0))
        << "a write to it succeeds";
    EXPECT_EQ(got(router, "MAIN.PLCVar"), "5\n");
    EXPECT_EQ(plcsim(router.socket(), {"status"}).out,
              "ports: 0\nhandles: 0\nforced: MAIN.PLCVar = 5\nforced: MAIN.stMotor.fSpeed = -1\n");
    const auto rows = lines_of(plcsim(router.socket(), {"symbols"}).out);
    ASSERT_GE(rows.size(), 4U);
    // The notes stand together, the force in front of the behaviour that it overrides for now.
    EXPECT_TRUE(rows[1].ends_with("  forced, count 1 every 5ms")) << rows[1];
    // A structure is marked when one of its members is forced, here fSpeed. The member bOn beside
    // it is not, so its row ends with its size of 1 byte.
    EXPECT_TRUE(rows[2].starts_with("MAIN.stMotor ") && rows[2].ends_with("  forced")) << rows[2];
    EXPECT_TRUE(rows[3].starts_with("MAIN.stMotor.bOn ") && rows[3].ends_with(" 1")) << rows[3];

    // The text is checked before the force is replaced, in the same words as for set apart from
    // the verb, and with exit code 2.
    const auto notAValue = plcsim(router.socket(), {"force", "MAIN.PLCVar", "-1"});
    EXPECT_TRUE(notAValue.exited(2));
    EXPECT_EQ(notAValue.err,
              "plcsim: cannot force MAIN.PLCVar: '-1' is out of range for UDINT (0..4294967295)\n");
    ASSERT_TRUE(plcsim(router.socket(), {"unforce", "MAIN.PLCVar"}).exited(0));
    // Lifting a force that is not there is an error of its own, with exit code 1, so a repeated
    // unforce is noticed.
    const auto again = plcsim(router.socket(), {"unforce", "MAIN.PLCVar"});
    EXPECT_TRUE(again.exited(1));
    EXPECT_EQ(again.err, "plcsim: MAIN.PLCVar is not forced\n");
    EXPECT_TRUE(eventually([&] { return got(router, "MAIN.PLCVar") != "5\n"; }))
        << "the cycle counts it again";
    // One force is left, on the structure's member, and all removes it without its name being
    // given; status must then list nothing as forced.
    ASSERT_TRUE(plcsim(router.socket(), {"unforce", "all"}).exited(0));
    EXPECT_EQ(plcsim(router.socket(), {"status"}).out, "ports: 0\nhandles: 0\n");
    EXPECT_EQ(plcsim(router.socket(), {"unforce", "MAIN.nothing"}).err,
              "plcsim: unknown symbol: MAIN.nothing\n");
}

TEST(PlcProgram, TheTraceAndWatchShowMembersByNameAndMarkWhatIsForced) {
    const SymbolFile file(MOTOR_PROGRAM);
    RouterProcess router({"--symbols", file.path()});
    ASSERT_TRUE(router.ready()) << router.log();
    // Forced before the readers subscribe, so the mark on the read below comes from the symbol's
    // state and not from an event they have seen.
    ASSERT_TRUE(plcsim(router.socket(), {"force", "MAIN.stMotor.fSpeed", "3"}).exited(0));
    TraceReader text(router.socket());
    TraceReader json(router.socket(), wire::TraceFormat::JSON);
    ASSERT_TRUE(text.subscribed() && json.subscribed());
    BackgroundCommand watch(PLCSIM_PROGRAM, {"watch", "MAIN.aMotors[2].aTemps[0]", "--interval-ms",
                                             "20", "--socket", router.socket()});
    // The start value is awaited so that the set at the end reaches a watch that is already
    // following.
    ASSERT_TRUE(watch.wait_for(" MAIN.aMotors[2].aTemps[0] = 0\n")) << watch.err();

    RawClient client(router.socket());
    client.send(frame(wire::Kind::OPEN_PORT, 1));
    ASSERT_EQ(client.status(), 0);
    client.send(request(KIV_GROUP_HANDLE_BY_NAME, 0, 4, name_bytes("MAIN.stMotor.fSpeed")));
    const auto obtained = client.answer();
    ASSERT_TRUE(obtained && obtained->size() == 8);
    std::uint32_t handle = 0;
    std::memcpy(&handle, obtained->data() + 4, 4);
    client.send(request(KIV_GROUP_VALUE_BY_HANDLE, handle, 4, {}));
    ASSERT_EQ(client.status(), 0);
    const std::string line = text.line_with("request 0xF005");
    // The mark stands right after the symbol's name in the text form. In JSON it is a member of
    // its own behind "symbol", and the group is written in decimal: 0xF005 is 61445.
    EXPECT_NE(line.find(" = MAIN.stMotor.fSpeed (forced) read 4 "), std::string::npos) << line;
    // Read from a second reader with a stream of its own, so the lines taken by the text reader
    // above are not missing here.
    const std::string record = json.line_with("\"group\":61445");
    EXPECT_NE(record.find("\"symbol\":\"MAIN.stMotor.fSpeed\",\"forced\":true"), std::string::npos)
        << record;

    ASSERT_TRUE(plcsim(router.socket(), {"set", "MAIN.aMotors[2].aTemps[0]", "-9"}).exited(0));
    ASSERT_TRUE(watch.wait_for(" MAIN.aMotors[2].aTemps[0] = -9\n")) << watch.out();
    EXPECT_EQ(watch.stop(SIGINT) & 0x7F, SIGINT);
}

}  // namespace
}  // namespace testing_support
