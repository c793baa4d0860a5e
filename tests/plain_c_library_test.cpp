// The stand-in KivDll is, to its clients, a plain C library as the
// router's own is: it needs nothing beyond the C library, exports the six
// operations and nothing else, and so loads into a C program and into a
// C++ program with a runtime of its own alike. The program needs no C++
// runtime either.
#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/case_names.h"
#include "tests/router_process.h"

namespace testing_support {
namespace {

// The shared objects a binary names for the loader to find.
std::set<std::string> needed_by(const std::string &binary) {
    const auto dump = run_command("readelf", {"--dynamic", binary});
    EXPECT_TRUE(dump.exited(0)) << dump.err;
    std::set<std::string> needed;
    for (const std::string &line : lines_of(dump.out)) {
        const auto open = line.find("(NEEDED)");
        const auto name = line.find('[');
        if (open != std::string::npos && name != std::string::npos) {
            needed.insert(line.substr(name + 1, line.find(']') - name - 1));
        }
    }
    return needed;
}

// `nm -D` lines of the binary's dynamic symbols, with its options.
std::vector<std::string> dynamic_symbols(const std::string &binary,
                                         const std::vector<std::string> &options) {
    std::vector<std::string> args{"-D", "--format=posix"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(binary);
    const auto listed = run_command("nm", args);
    EXPECT_TRUE(listed.exited(0)) << listed.err;
    return lines_of(listed.out);
}

bool is_c_library(const std::string &name) {
    return name.starts_with("libc.so.") || name.starts_with("ld-linux");
}

struct Binary {
    const char *name;
    const char *path;
    bool isKivDll;
};

class PlainCLibrary : public testing::TestWithParam<Binary> {
protected:
    void SetUp() override {
#ifdef SANITIZER_RUNTIME_LINKED
        GTEST_SKIP() << "a sanitizer build links its runtime into every binary";
#endif
    }
};

TEST_P(PlainCLibrary, NeedsNothingBeyondTheCLibrary) {
    const Binary &b = GetParam();
    const std::set<std::string> needed = needed_by(b.path);
    EXPECT_FALSE(needed.empty());
    for (const std::string &name : needed) {
        EXPECT_TRUE(is_c_library(name) || (!b.isKivDll && name == "libKivDll.so"))
            << b.name << " needs " << name;
    }
}

TEST_P(PlainCLibrary, SharesNoSymbolButTheSixOperations) {
    const Binary &b = GetParam();
    std::set<std::string> defined;
    for (const std::string &line : dynamic_symbols(b.path, {"--defined-only"})) {
        defined.insert(line.substr(0, line.find(' ')));
    }
    const std::set<std::string> operations{"KivPortOpen",        "KivPortClose",
                                           "KivGetLocalAddress", "KivSyncReadReq",
                                           "KivSyncWriteReq",    "KivSyncReadWriteReq"};
    if (b.isKivDll) {
        EXPECT_EQ(defined, operations) << b.name << " exports more or less than the six";
    }
    // What it leaves to the loader comes from the C library (versioned
    // GLIBC_), or is one of the operations; weak references to tools'
    // hooks bind to nothing. A C++ symbol here would bind to whichever
    // C++ runtime the process happens to hold.
    for (const std::string &line : dynamic_symbols(b.path, {"--undefined-only"})) {
        const std::string symbol = line.substr(0, line.find(' '));
        const bool weak = line.find(" w") != std::string::npos;
        EXPECT_TRUE(symbol.find("@GLIBC_") != std::string::npos || weak ||
                    (!b.isKivDll && operations.contains(symbol)))
            << b.name << " leaves " << symbol << " to the loader";
    }
}

// The lines of `readelf -lW` (program headers) or `readelf -dW` (dynamic
// section) of a binary.
std::vector<std::string> readelf(const std::string &option, const std::string &binary) {
    const auto dump = run_command("readelf", {option, binary});
    EXPECT_TRUE(dump.exited(0)) << dump.err;
    return lines_of(dump.out);
}

// The flags of each LOAD segment that starts at this file offset ("R E",
// "RW", ...): the first column after the offset and the sizes.
std::vector<std::string> load_flags_at(const std::vector<std::string> &headers,
                                       const std::string &offset) {
    std::vector<std::string> flags;
    for (const std::string &line : headers) {
        std::istringstream fields(line);
        std::string type;
        std::string at;
        fields >> type >> at;
        if (type != "LOAD" || at != offset) {
            continue;
        }
        std::string skip;
        for (int i = 0; i < 4 && fields >> skip; ++i) {
        }
        std::string rest;
        std::getline(fields, rest);
        // What is left is the flags, which may hold a blank, and the alignment.
        const auto align = rest.find_last_not_of(' ');
        const auto flagsEnd = rest.find_last_of(' ', align);
        const auto flagsStart = rest.find_first_not_of(' ');
        const auto last = rest.find_last_not_of(' ', flagsEnd);
        flags.push_back(rest.substr(flagsStart, last + 1 - flagsStart));
    }
    return flags;
}

INSTANTIATE_TEST_SUITE_P(Binaries, PlainCLibrary,
                         testing::Values(Binary{"the stand-in KivDll", STANDIN_LIBRARY, true},
                                         Binary{"the scripted KivDll", KIVDOUBLE_LIBRARY, true},
                                         Binary{"variable-monitor", MONITOR_PROGRAM, false}),
                         CaseName{});

// Loaded into its clients' programs, a KivDll leaves none of its pointers
// writable once loaded and keeps its code apart from its data.
TEST(KivDllHardening, ItsRelocationsAreReadOnlyOnceLoadedAndItsCodeLiesApart) {
    for (const Binary &b : {Binary{"the stand-in KivDll", STANDIN_LIBRARY, true},
                            Binary{"the scripted KivDll", KIVDOUBLE_LIBRARY, true}}) {
        const auto headers = readelf("-lW", b.path);
        const bool relro = std::any_of(headers.begin(), headers.end(), [](const std::string &l) {
            return l.find("GNU_RELRO") != std::string::npos;
        });
        EXPECT_TRUE(relro) << b.name << " has no GNU_RELRO segment";
        const auto dynamic = readelf("-dW", b.path);
        const bool boundAtLoad = std::any_of(
            dynamic.begin(), dynamic.end(),
            [](const std::string &l) { return l.find("BIND_NOW") != std::string::npos; });
        EXPECT_TRUE(boundAtLoad) << b.name << " binds lazily: its GOT stays writable";
        // With its code apart, the segment at the file's start (the ELF
        // headers) is read-only data, and the code a segment of its own.
        const auto first = load_flags_at(headers, "0x000000");
        ASSERT_EQ(first.size(), 1U) << b.name << ": no one LOAD segment at the file's start";
        EXPECT_EQ(first.front(), "R") << b.name << " maps its headers with its code";
    }
}

TEST(PlainCLibraryClients, ACProgramMakesTheRequestsOfAWatch) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    const auto run = run_command(C_CLIENT_PROGRAM, {"watch-once"}, router.env());
    EXPECT_TRUE(run.exited(0)) << run.err;
    EXPECT_EQ(run.out, "Value: 0\n");
}

TEST(PlainCLibraryClients, ACxxProgramWithARuntimeOfItsOwnMakesThemAndKeepsItsRuntime) {
#ifdef SANITIZER_RUNTIME_LINKED
    GTEST_SKIP() << "a sanitizer build takes every allocation into its own runtime";
#endif
    // The client exports its runtime: a clash would be possible at all.
    bool exportsItsNew = false;
    for (const std::string &line : dynamic_symbols(OWN_RUNTIME_CLIENT, {"--defined-only"})) {
        exportsItsNew = exportsItsNew || line.starts_with("_Znwm ");
    }
    ASSERT_TRUE(exportsItsNew) << "the client does not export its operator new";
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    const auto run = run_command(OWN_RUNTIME_CLIENT, {}, router.env());
    EXPECT_TRUE(run.exited(0)) << run.out << run.err;
    EXPECT_NE(run.out.find("every call worked"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace testing_support
