// The Windows build (cross-built into build-windows/ with MinGW-w64) end to
// end under Wine: variable-monitor.exe in a terminal of its own, or with no
// console at all, against the scripted KivDll.dll.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/case_names.h"
#include "tests/pty_session.h"

namespace testing_support {
namespace {

const std::string WINE = "/usr/lib/wine/wine64";
const std::string PROGRAM = WINDOWS_BUILD_DIR "/bin/variable-monitor.exe";
const std::string KIVDOUBLE_DLL_DIR = WINDOWS_BUILD_DIR "/lib/kivdouble";
const std::string PREFIX = WINE_PREFIX_DIR;
const std::string PREFIX_BOOTED = PREFIX + "/.booted";  // left there by wine_prefix.sh

// Wine starts slowly on a loaded machine; these bound a hang, nothing more.
constexpr milliseconds WINE_WAIT{90000};

// The last two calls of every run, whatever their status.
const std::string RELEASE_CALL =
    "KivSyncWriteReq port=801 group=0xF006 offset=0x0 read=0 write=4 status=";
const std::string CLOSE_CALL = "KivPortClose status=";

bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A Unix path as a Windows program names it: Wine maps "/" to drive Z:.
std::string windows_path(const std::string &path) {
    std::string windows = "Z:" + path;
    for (char &c : windows) {
        if (c == '/') {
            c = '\\';
        }
    }
    return windows;
}

// The Windows text streams end each line the program writes in CR LF.
std::string with_crlf(std::string_view lines) {
    std::string text;
    for (const char c : lines) {
        if (c == '\n') {
            text += '\r';
        }
        text += c;
    }
    return text;
}

// What a terminal shows of the output: the text of each row, trailing
// blanks cut. Wine draws its console into the terminal with escape
// sequences (a blank, for one, comes as "erase line, cursor right"), so the
// bytes are not the program's own; the text on the screen is.
class Screen {
public:
    explicit Screen(std::string_view output) {
        for (std::size_t i = 0; i < output.size(); ++i) {
            if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
                std::size_t final = i + 2;  // parameter bytes, then a final byte
                while (final < output.size() && (output[final] < 0x40 || output[final] > 0x7E)) {
                    ++final;
                }
                if (final == output.size()) {
                    break;
                }
                control(output.substr(i + 2, final - i - 2), output[final]);
                i = final;
            } else if (output[i] == '\x1b') {
                ++i;  // a two-byte escape
            } else {
                put(output[i]);
            }
        }
    }

    std::string text() const {
        std::string text;
        for (std::string line : rows_) {
            line.erase(line.find_last_not_of(' ') + 1);
            text += line + '\n';
        }
        while (!text.empty() && (text == "\n" || text.ends_with("\n\n"))) {
            text.pop_back();  // the empty rows below the last line
        }
        return text;
    }

private:
    static std::size_t number(std::string_view params, std::size_t fallback) {
        const long n = std::strtol(std::string(params).c_str(), nullptr, 10);
        return n > 0 ? static_cast<std::size_t>(n) : fallback;
    }

    void control(std::string_view params, char final) {
        switch (final) {
        case 'C':
            col_ += number(params, 1);
            break;
        case 'K':
            if ((params.empty() || params == "0") && line().size() > col_) {
                line().resize(col_);
            }
            break;
        case 'H': {
            const auto semi = params.find(';');
            row_ = number(params.substr(0, semi), 1) - 1;
            col_ = semi == std::string_view::npos ? 0 : number(params.substr(semi + 1), 1) - 1;
            break;
        }
        default:
            break;  // the cursor shown or hidden, colours: nothing on the screen
        }
    }

    void put(char c) {
        if (c == '\r') {
            col_ = 0;
        } else if (c == '\n') {
            ++row_;
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            std::string &l = line();
            if (l.size() <= col_) {
                l.resize(col_ + 1, ' ');
            }
            l[col_++] = c;
        }
        line();  // the row the cursor is on exists
    }

    std::string &line() {
        if (rows_.size() <= row_) {
            rows_.resize(row_ + 1);
        }
        return rows_[row_];
    }

    std::vector<std::string> rows_;
    std::size_t row_ = 0;
    std::size_t col_ = 0;
};

std::string shown(std::string_view output) { return Screen(output).text(); }

// One Wine prefix serves the whole run: ctest makes it first (the fixture
// wine_prefix) and takes it down at the end. Run by hand, this binary makes
// it itself and takes it down when done.
class WinePrefix : public ::testing::Environment {
public:
    void SetUp() override {
        if (exists(WINE) && exists(PROGRAM) && !exists(PREFIX_BOOTED)) {
            std::string out;
            madeHere_ = exited_with(
                run_without_terminal({WINE_PREFIX_SCRIPT, "setup", PREFIX}, {}, out, WINE_WAIT));
        }
    }
    void TearDown() override {
        if (madeHere_) {
            std::string out;
            run_without_terminal({WINE_PREFIX_SCRIPT, "cleanup", PREFIX}, {}, out, WINE_WAIT);
        }
    }

private:
    bool madeHere_ = false;
};

const auto *const WINE_PREFIX_ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new WinePrefix);

class WineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reason is the line that scripts/test sums the skips up by; it
        // names every piece that is missing, so one install fixes them all.
        std::string missing;
        if (!exists(WINE)) {
            missing = "no Wine at " + WINE + " (package wine64)";
        }
        if (!exists(PROGRAM)) {
            missing += (missing.empty() ? "" : " and ");
            missing += "no Windows build at " + PROGRAM +
                       " (scripts/test makes it with x86_64-w64-mingw32-g++-posix, "
                       "package g++-mingw-w64-x86-64-posix)";
        }
        if (!missing.empty()) {
            GTEST_SKIP() << "Windows build under Wine: " << missing;
        }
        ASSERT_TRUE(exists(PREFIX_BOOTED)) << "no Wine prefix at " << PREFIX;
        char dir[] = "/tmp/wine_test_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        log_ = dir_ + "/calls.log";
    }
    void TearDown() override {
        if (!dir_.empty()) {
            unlink(log_.c_str());
            rmdir(dir_.c_str());
        }
    }

    Env env(const std::string &value = "7", const std::string &failures = "") const {
        Env e{{"WINEPREFIX", PREFIX},
              {"WINEDEBUG", "-all"},
              {"WINEPATH", windows_path(KIVDOUBLE_DLL_DIR)},  // where KivDll.dll is found
              {"KIVDOUBLE_LOG", windows_path(log_)},
              {"KIVDOUBLE_VALUE", value}};
        if (!failures.empty()) {
            e["KIVDOUBLE_FAIL"] = failures;
        }
        return e;
    }
    std::string calls() const { return read_file(log_); }
    int reads() const { return count_of(calls(), "KivSyncReadReq "); }
    bool ended_with_release_and_close() const {
        std::vector<std::string> lines;
        std::istringstream log(calls());
        for (std::string line; std::getline(log, line);) {
            lines.push_back(line);
        }
        return lines.size() >= 2 && lines[lines.size() - 2].starts_with(RELEASE_CALL) &&
               lines.back().starts_with(CLOSE_CALL);
    }

    static bool wait_shown(PtySession &s, const std::string &text) {
        return s.wait_until([&] { return shown(s.screen()) == text; }, WINE_WAIT);
    }

    // Wine takes the terminal out of canonical mode when the program first
    // asks the console for a key, and leaves it so; a key typed before that
    // would be the terminal's (echoed, Enter made LF).
    static bool wait_first_key_wait(PtySession &s) { return s.wait_for_raw_terminal(WINE_WAIT); }

    std::string dir_;
    std::string log_;
};

TEST_F(WineTest, ReadsAtOnceAgainOnEnterAndEndsOnQWithReleaseAndClose) {
    PtySession s(WINE, {PROGRAM}, env());
    ASSERT_TRUE(wait_shown(s, "Value: 7\n")) << s.screen();
    ASSERT_TRUE(wait_first_key_wait(s));
    EXPECT_EQ(reads(), 1);
    s.type("\r");
    ASSERT_TRUE(wait_shown(s, "Value: 7\nValue: 7\n")) << s.screen();
    s.type("q");
    const int status = s.wait_exit(WINE_WAIT);
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(shown(s.screen()), "Value: 7\nValue: 7\n") << "no echo, no prompt";
    EXPECT_EQ(reads(), 2);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
}

class WineEndingKey : public WineTest, public ::testing::WithParamInterface<Key> {};

TEST_P(WineEndingKey, EndsWithReleaseAndClose) {
    PtySession s(WINE, {PROGRAM}, env());
    ASSERT_TRUE(wait_shown(s, "Value: 7\n")) << s.screen();
    ASSERT_TRUE(wait_first_key_wait(s));
    s.type(GetParam().bytes);
    const int status = s.wait_exit(WINE_WAIT);
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(reads(), 1);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
}

// An arrow key gives two codes; the first, 224, ends the watch.
INSTANTIATE_TEST_SUITE_P(Keys, WineEndingKey,
                         ::testing::Values(Key{"Space", " "}, Key{"Up", "\x1b[A"},
                                           Key{"EAcute", "\xc3\xa9"}),
                         CaseName{});

TEST_F(WineTest, AboveTenIsShownThenResetAndReadBackAsZero) {
    PtySession s(WINE, {PROGRAM}, env("4294967295"));
    ASSERT_TRUE(wait_shown(s, "Value: 4294967295\n")) << s.screen();
    ASSERT_TRUE(wait_first_key_wait(s));
    s.type("\r");
    ASSERT_TRUE(wait_shown(s, "Value: 4294967295\nValue: 0\n")) << s.screen();
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit(WINE_WAIT)));
}

TEST_F(WineTest, ErrorLinesReachTheConsoleInOrder) {
    // The reset fails; on Enter the read fails; the release then succeeds
    // and the close fails.
    PtySession s(WINE, {PROGRAM},
                 env("12",
                     "KivSyncWriteReq=1812,KivSyncReadReq=0,KivSyncReadReq=1808,"
                     "KivPortClose=-3"));
    ASSERT_TRUE(wait_shown(s, "Value: 12\nError: KivSyncWriteReq: 1812\n")) << s.screen();
    ASSERT_TRUE(wait_first_key_wait(s));
    s.type("\r");
    ASSERT_TRUE(wait_shown(s,
                           "Value: 12\nError: KivSyncWriteReq: 1812\n"
                           "Error: KivSyncReadReq: 1808\n"))
        << s.screen();
    s.type("q");
    EXPECT_TRUE(exited_with(s.wait_exit(WINE_WAIT)));
    EXPECT_EQ(shown(s.screen()),
              "Value: 12\nError: KivSyncWriteReq: 1812\nError: KivSyncReadReq: 1808\n"
              "Error: KivPortClose: -3\n");
}

// With no console at all the key read returns at once: one read, then the
// release and the close. The bytes written are the Linux build's lines, each
// ended in CR LF.
struct Script {
    const char *name;
    const char *value;
    const char *failures;
    const char *linuxOutput;
};

class WineWithoutConsole : public WineTest, public ::testing::WithParamInterface<Script> {};

TEST_P(WineWithoutConsole, ReadsOnceAndWritesTheLinuxLinesInCrLf) {
    const Script &script = GetParam();
    std::string out;
    const int status =
        run_without_terminal({WINE, PROGRAM}, env(script.value, script.failures), out, WINE_WAIT);
    EXPECT_TRUE(exited_with(status)) << "wait status " << status;
    EXPECT_EQ(out, with_crlf(script.linuxOutput));
    EXPECT_EQ(reads(), 1);
    EXPECT_TRUE(ended_with_release_and_close()) << calls();
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, WineWithoutConsole,
    ::testing::Values(Script{"Value", "7", "", "Value: 7\n"},
                      Script{"AllBitsSet", "4294967295", "", "Value: 4294967295\n"},
                      Script{"FailedRead", "7", "KivSyncReadReq=1808",
                             "Error: KivSyncReadReq: 1808\n"},
                      Script{"FailedResetAndClose", "12", "KivSyncWriteReq=1812,KivPortClose=-3",
                             "Value: 12\nError: KivSyncWriteReq: 1812\nError: KivPortClose: -3\n"}),
    CaseName{});

}  // namespace
}  // namespace testing_support
