// serve --retain as a user meets it: the retained values back after a stop
// and after a kill at any moment, the file written whole and only when a
// retained value changed, a program changed since taking what still fits,
// and a damaged file refused until --retain-reset.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/plc/retained_values.h"
#include "plcsim/plc/symbol_table.h"
#include "tests/raw_client.h"
#include "tests/router_process.h"

namespace testing_support {
namespace {

const std::string PROGRAM =
    "VAR RETAIN\n"
    "    MAIN.nFirst : UDINT;\n"
    "    MAIN.nSecond : UDINT;\n"
    "    MAIN.sLabel : STRING(20) := 'start';\n"
    "END_VAR\n"
    "MAIN.PLCVar : UDINT;\n"
    "MAIN.nPlain : INT := 5;\n";

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The values a file of retained values holds, read as serve reads it onto
// the program; empty when it is refused (the reason in why).
std::map<std::string, std::string> held_in(const std::string &path,
                                           const std::string &program = PROGRAM,
                                           std::string *why = nullptr) {
    auto table = plcsim::SymbolTable::parse(program, "program");
    const auto restored = plcsim::restore_retained_values(read_file(path), *table);
    std::map<std::string, std::string> values;
    if (!restored) {
        if (why != nullptr) {
            *why = restored.error();
        }
        return values;
    }
    for (const plcsim::Symbol &s : table->symbols()) {
        if (s.retain) {
            values[s.name] = plcsim::format_value(s.type, s.value);
        }
    }
    return values;
}

class Retain : public ::testing::Test {
protected:
    void SetUp() override { write_file(symbols_, PROGRAM); }

    std::unique_ptr<RouterProcess> start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--symbols", symbols_, "--retain", retained_};
        args.insert(args.end(), extra.begin(), extra.end());
        auto router = std::make_unique<RouterProcess>(args);
        EXPECT_TRUE(router->ready()) << router->log();
        return router;
    }
    static std::string get(const RouterProcess &r, const std::string &name) {
        return plcsim(r.socket(), {"get", name}).out;
    }
    static void set(const RouterProcess &r, const std::string &name, const std::string &value) {
        const auto result = plcsim(r.socket(), {"set", name, value});
        ASSERT_TRUE(result.exited(0)) << result.err;
    }

    TempDir dir_;
    std::string symbols_ = dir_.path() + "/plant.symbols";
    std::string retained_ = dir_.path() + "/plant.retained";
};

TEST_F(Retain, ValuesSetAreBackAfterAStop) {
    auto router = start();
    EXPECT_NE(router->log().find("plcsim: " + retained_ +
                                 ": no file yet: the retained values start from their start "
                                 "values\n"),
              std::string::npos)
        << router->log();
    set(*router, "MAIN.nFirst", "42");
    set(*router, "MAIN.sLabel", "'it$'s kept'");
    set(*router, "MAIN.nPlain", "9");
    ASSERT_TRUE(exited_with(router->stop(SIGTERM), 0));
    struct stat st {};
    ASSERT_EQ(stat(retained_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777U, 0600U);

    router = start();
    EXPECT_EQ(get(*router, "MAIN.nFirst"), "42\n");
    EXPECT_EQ(get(*router, "MAIN.sLabel"), "'it$'s kept'\n");
    EXPECT_EQ(get(*router, "MAIN.nSecond"), "0\n");
    EXPECT_EQ(get(*router, "MAIN.nPlain"), "5\n") << "a value not retained starts anew";
    EXPECT_NE(router->log().find("plcsim: " + retained_ + ": restored 3 retained values\n"),
              std::string::npos)
        << router->log();
}

// The file holds a value soon after it is written, with no stop to wait
// for: a router killed then starts from it.
TEST_F(Retain, AValueWrittenIsInTheFileForARouterKilledAfter) {
    auto router = start();
    set(*router, "MAIN.nSecond", "7");
    ASSERT_TRUE(eventually([&] { return held_in(retained_)["MAIN.nSecond"] == "7"; }))
        << read_file(retained_);
    router->stop(SIGKILL);
    router = start();
    EXPECT_EQ(get(*router, "MAIN.nSecond"), "7\n");
}

// Both counters in one send, so the router takes them at one read: a file
// written between them would hold the two apart.
Bytes both_counters(std::uint32_t n, std::uint32_t sequence) {
    Bytes burst =
        frame(wire::Kind::SET_VALUE, sequence, set_value_body("MAIN.nFirst", u32_bytes(n)));
    const Bytes second =
        frame(wire::Kind::SET_VALUE, sequence + 1, set_value_body("MAIN.nSecond", u32_bytes(n)));
    burst.insert(burst.end(), second.begin(), second.end());
    return burst;
}

// What happens in a folder, as the kernel tells it.
class FolderWatch {
public:
    FolderWatch(const std::string &folder, std::uint32_t events)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(fd_, folder.c_str(), events);
    }
    ~FolderWatch() { close(fd_); }
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    // The events of the kind to the file of that name since last asked.
    // (The kernel folds events alike that follow each other unread into
    // one: watch another kind beside the one counted.)
    int taken(std::uint32_t kind, const std::string &name) const {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                count += (event->mask & kind) != 0 && event->len > 0 && name == event->name;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }
    // Waits for the next event; false when none came in time.
    bool next(milliseconds timeout = LONG_WAIT) const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(timeout.count())) == 1;
    }

private:
    int fd_;
};

// Retained values enough for the file to take a while to write, so that a
// kill at the start of a write lands in the middle of it.
std::string bulky_program() {
    std::string program = PROGRAM + "VAR RETAIN\n";
    for (int i = 0; i < 16; ++i) {
        program += "    MAIN.aBulk" + std::to_string(i) + " : ARRAY[1..8000] OF LREAL;\n";
    }
    return program + "END_VAR\n";
}

// Killed at the moment it starts to write the file anew under a burst of
// writes, a few times over, the router leaves the file it had or the one it
// was writing, whole, and starts from it.
TEST_F(Retain, AKillDuringABurstOfWritesLeavesAWholeFileOfOneMoment) {
    const std::string program = bulky_program();
    write_file(symbols_, program);
    std::string counted = "0";
    for (int kill = 0; kill < 3; ++kill) {
        auto router = start();
        ASSERT_EQ(get(*router, "MAIN.nFirst"), counted + "\n") << "started from the file";
        ASSERT_EQ(get(*router, "MAIN.nSecond"), counted + "\n");
        FolderWatch folder(dir_.path(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
        RawClient client(router->socket());
        std::atomic<bool> stop{false};
        std::thread writer([&, from = std::stoul(counted)] {
            for (auto n = static_cast<std::uint32_t>(from + 1); !stop; ++n) {
                if (!client.try_send(both_counters(n, 2 * n)) || client.status() != 0 ||
                    client.status() != 0) {
                    return;  // the router is gone
                }
            }
        });
        // Twice written anew under the burst, then killed as the next
        // write begins: the temporary file made, or the file itself
        // touched.
        int written = 0;  // a new file in place, or the file itself written
        const bool rewritten = eventually([&] {
            written += folder.taken(IN_MOVED_TO | IN_CLOSE_WRITE, "plant.retained");
            return written >= 2;
        });
        const bool writing = folder.next();
        router->stop(SIGKILL);
        stop = true;
        writer.join();
        ASSERT_TRUE(rewritten && writing);

        std::string why;
        const auto held = held_in(retained_, program, &why);
        ASSERT_FALSE(held.empty()) << why;
        EXPECT_EQ(held.at("MAIN.nFirst"), held.at("MAIN.nSecond"))
            << "the two counters are of one moment";
        EXPECT_GT(std::stoul(held.at("MAIN.nFirst")), std::stoul(counted));
        counted = held.at("MAIN.nFirst");
    }
}

// A burst of writes costs one write of the file a period, and a router
// whose retained values stand still writes nothing, however much else
// moves: here a variable that counts up every millisecond.
TEST_F(Retain, IsWrittenOncePerPeriodOfWritesAndNotWhileRetainedValuesStandStill) {
    auto router = start({"--cycle-ms", "1"});
    FolderWatch folder(dir_.path(), IN_CREATE | IN_MOVED_TO);
    RawClient client(router->socket());
    constexpr std::uint32_t WRITES = 2000;
    const auto began = std::chrono::steady_clock::now();
    for (std::uint32_t n = 1; n <= WRITES; ++n) {
        client.send(frame(wire::Kind::SET_VALUE, n, set_value_body("MAIN.nFirst", u32_bytes(n))));
        ASSERT_EQ(client.status(), 0);
    }
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(eventually([&] { return held_in(retained_)["MAIN.nFirst"] == "2000"; }));
    const auto periods = took / std::chrono::milliseconds(200);
    EXPECT_LE(folder.taken(IN_MOVED_TO, "plant.retained"), periods + 2)
        << "in " << periods << " periods of writes";

    // Three periods on the router's own clock, with nothing retained written.
    const auto counted = [&] { return std::stoul(get(*router, "MAIN.PLCVar")); };
    const unsigned long from = counted();
    ASSERT_TRUE(eventually([&] { return counted() >= from + 600; }, LONG_WAIT * 3));
    EXPECT_EQ(folder.taken(IN_MOVED_TO, "plant.retained"), 0);
}

TEST_F(Retain, ValuesThatNoLongerFitTheProgramAreDroppedALineEach) {
    auto router = start();
    set(*router, "MAIN.nFirst", "1");
    set(*router, "MAIN.nSecond", "2");
    ASSERT_TRUE(exited_with(router->stop(SIGTERM), 0));
    write_file(symbols_,
               "VAR RETAIN\n"
               "    MAIN.nFirst : UDINT;\n"
               "    MAIN.sLabel : STRING(30) := 'new';\n"
               "END_VAR\n");
    router = start();
    EXPECT_EQ(get(*router, "MAIN.nFirst"), "1\n");
    EXPECT_EQ(get(*router, "MAIN.sLabel"), "'new'\n");
    const std::string at = "plcsim: " + retained_ + ": ";
    EXPECT_NE(router->log().find(at + "dropped MAIN.nSecond: no longer declared\n" + at +
                                 "dropped MAIN.sLabel: its type was STRING(20), now STRING(30)\n" +
                                 at + "restored 1 retained value\n"),
              std::string::npos)
        << router->log();
}

TEST_F(Retain, ADamagedFileIsRefusedAndStartedOverWithRetainReset) {
    auto router = start();
    set(*router, "MAIN.nFirst", "3");
    ASSERT_TRUE(exited_with(router->stop(SIGTERM), 0));
    std::string text = read_file(retained_);
    const auto value = text.find("\t3\n");
    ASSERT_NE(value, std::string::npos) << text;
    text[value + 1] = '4';
    write_file(retained_, text);

    const std::string socket = dir_.path() + "/refused/sock";
    const auto refused = run_command(PLCSIM_PROGRAM, {"serve", "--socket", socket, "--symbols",
                                                      symbols_, "--retain", retained_});
    EXPECT_TRUE(refused.exited(1)) << refused.status;
    EXPECT_EQ(refused.err, "plcsim: " + retained_ +
                               ": refused: its checksum is wrong: it was changed or damaged since "
                               "it was written (--retain-reset starts from the start values)\n");
    EXPECT_NE(access(socket.c_str(), F_OK), 0) << "nothing was served";
    EXPECT_EQ(read_file(retained_), text) << "the refused file is left as it was";

    router = start({"--retain-reset"});
    EXPECT_NE(router->log().find("plcsim: " + retained_ +
                                 ": its checksum is wrong: it was changed or damaged since it "
                                 "was written: the retained values start from their start "
                                 "values, as --retain-reset says\n"),
              std::string::npos)
        << router->log();
    EXPECT_EQ(get(*router, "MAIN.nFirst"), "0\n");
    std::string why;
    EXPECT_EQ(held_in(retained_, PROGRAM, &why)["MAIN.nFirst"], "0") << "written anew: " << why;
}

}  // namespace
}  // namespace testing_support
