// Who may serve at a socket and whom the router and its clients trust:
// one router per socket whatever the timing, a socket left alone by
// anyone but its own router, only the user's own router and clients
// trusted, and a router out of descriptors that neither spins nor drops
// the clients it has.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kivdll/kivdll.h"
#include "plcsim/core/router.h"
#include "plcsim/serve/serve.h"
#include "tests/case_names.h"
#include "tests/raw_client.h"
#include "tests/router_process.h"
#include "tests/stderr_capture.h"
#include "tests/unix_socket.h"
#include "wire/kiv_status.h"

namespace testing_support {
namespace {

constexpr uid_t NOBODY = 65534;

ino_t inode_of(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct ServeOptions {
    std::optional<uid_t> user;        // run as this user and group
    std::optional<rlim_t> fileLimit;  // RLIMIT_NOFILE
    int logFd = -1;                   // standard error; /dev/null when -1
    std::string program = PLCSIM_PROGRAM;
};

// `plcsim serve --socket socket` in a child, as options say; its pid.
pid_t start_serving(const std::string &socket, const ServeOptions &options = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = options.logFd >= 0 ? options.logFd : open("/dev/null", O_WRONLY);
        dup2(err, 2);
        if (options.fileLimit) {
            const rlimit limit{*options.fileLimit, *options.fileLimit};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (options.user && (setgid(*options.user) != 0 || setuid(*options.user) != 0)) {
            _exit(126);
        }
        execl(options.program.c_str(), options.program.c_str(), "serve", "--socket", socket.c_str(),
              nullptr);
        _exit(127);
    }
    return pid;
}

int stop_serving(pid_t pid) {
    kill(pid, SIGTERM);
    int status = -1;
    if (!wait_child(pid, status, LONG_WAIT)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return status;
}

TEST(OneRouterPerSocket, AStoppedRouterKeepsItsSocketAndASecondSaysWhoServes) {
    RouterProcess first;
    ASSERT_TRUE(first.ready());
    const ino_t bound = inode_of(first.socket());
    kill(first.pid(), SIGSTOP);  // busy: it accepts nobody for now
    const auto second = run_command(PLCSIM_PROGRAM, {"serve", "--socket", first.socket()});
    kill(first.pid(), SIGCONT);
    EXPECT_TRUE(second.exited(plcsim::ANOTHER_ROUTER_SERVES)) << second.status;
    EXPECT_EQ(count_of(second.err, "\n"), 1) << second.err;
    EXPECT_NE(second.err.find("pid " + std::to_string(first.pid())), std::string::npos)
        << second.err;
    EXPECT_EQ(inode_of(first.socket()), bound) << "the live router's socket is left alone";
    EXPECT_EQ(plcsim(first.socket(), {"status"}).out, "ports: 0\nhandles: 0\n");
}

// A router whose lock file was deleted (a cleaner of /tmp) is still the one
// that serves at its socket: a second finds it listening there and gives
// way, running or stopped, and the first goes on serving old clients and
// new alike.
class LockFileRemoved : public ::testing::TestWithParam<bool> {};

TEST_P(LockFileRemoved, ASecondRouterFindsTheFirstListeningAndGivesWay) {
    const bool stopped = GetParam();
    RouterProcess first;
    ASSERT_TRUE(first.ready());
    const ino_t bound = inode_of(first.socket());
    RawClient old(first.socket());
    old.send(frame(wire::Kind::OPEN_PORT, 1));
    ASSERT_EQ(old.status(), 0);
    ASSERT_EQ(unlink((first.socket() + ".lock").c_str()), 0);
    if (stopped) {
        kill(first.pid(), SIGSTOP);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto second = run_command(PLCSIM_PROGRAM, {"serve", "--socket", first.socket()});
        EXPECT_TRUE(second.exited(plcsim::ANOTHER_ROUTER_SERVES)) << second.status;
        EXPECT_EQ(count_of(second.err, "\n"), 1) << second.err;
        EXPECT_NE(second.err.find("another router (pid " + std::to_string(first.pid()) +
                                  ") is already serving at " + first.socket()),
                  std::string::npos)
            << "attempt " << attempt << ": " << second.err;
    }
    if (stopped) {
        kill(first.pid(), SIGCONT);
    }
    EXPECT_EQ(inode_of(first.socket()), bound) << "the live router's socket is left alone";
    old.send(frame(wire::Kind::LOCAL_ADDRESS, 2));
    EXPECT_EQ(old.status(), 0) << "the first router serves its old client";
    EXPECT_EQ(plcsim(first.socket(), {"status"}).out, "ports: 1\nhandles: 0\n")
        << "and new ones, and it is the router the old client's port is on";
}

INSTANTIATE_TEST_SUITE_P(FirstRouter, LockFileRemoved, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Stopped" : "Running"; });

TEST(OneRouterPerSocket, OfTwoStartedAtOnceExactlyOneServesEveryTime) {
    // 512 trials: a race that shows once in 200 is caught with odds of 12 to 1.
    constexpr int LANES = 8;
    constexpr int ROUNDS = 64;
    TempDir dir;
    for (int round = 0; round < ROUNDS; ++round) {
        std::array<std::array<pid_t, 2>, LANES> pairs{};
        // A round that fails part way leaves none of its routers running:
        // each is set to 0 once it is reaped, and the rest are ended here.
        struct Reaper {
            std::array<std::array<pid_t, 2>, LANES> &pairs;
            ~Reaper() {
                for (auto &pair : pairs) {
                    for (const pid_t pid : pair) {
                        if (pid > 0) {
                            kill(pid, SIGKILL);
                            waitpid(pid, nullptr, 0);
                        }
                    }
                }
            }
        } reaper{pairs};
        for (int lane = 0; lane < LANES; ++lane) {
            const std::string socket = dir.path() + "/" + std::to_string(lane);
            pairs[lane] = {start_serving(socket), start_serving(socket)};
        }
        for (int lane = 0; lane < LANES; ++lane) {
            const std::string socket = dir.path() + "/" + std::to_string(lane);
            int status = 0;
            std::optional<int> loser;
            ASSERT_TRUE(eventually(
                [&] {
                    for (int i = 0; i < 2 && !loser; ++i) {
                        if (waitpid(pairs[lane][i], &status, WNOHANG) == pairs[lane][i]) {
                            loser = i;
                            pairs[lane][i] = 0;
                        }
                    }
                    return loser.has_value();
                },
                LONG_WAIT))
                << "round " << round << ": neither router gave way";
            ASSERT_TRUE(exited_with(status, plcsim::ANOTHER_ROUTER_SERVES)) << "round " << round;
            const pid_t winner = pairs[lane][1 - *loser];
            ASSERT_TRUE(wait_for_socket(socket, LONG_WAIT, winner)) << "round " << round;
            const int stopped = stop_serving(winner);
            pairs[lane][1 - *loser] = 0;
            ASSERT_TRUE(exited_with(stopped, 0)) << "round " << round;
            ASSERT_EQ(inode_of(socket), 0U) << "round " << round << ": the socket is removed";
        }
    }
}

// The one that follows a router stopped by SIGTERM, started while the old
// one is still on its way out (tried again while the old one holds the
// lock), always serves: the old one never takes its socket away.
TEST(OneRouterPerSocket, TheRouterStartedAsTheLastOneStopsAlwaysServes) {
    constexpr int ROUNDS = 40;
    TempDir dir;
    const std::string socket = dir.path() + "/sock";
    // Whatever the test's end, no router of it is left running.
    struct Routers {
        pid_t serving = -1;
        pid_t next = -1;
        ~Routers() {
            for (const pid_t pid : {serving, next}) {
                if (pid > 0) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                }
            }
        }
    } routers;
    routers.serving = start_serving(socket);
    ASSERT_TRUE(wait_for_socket(socket, LONG_WAIT, routers.serving));
    for (int round = 0; round < ROUNDS; ++round) {
        kill(routers.serving, SIGTERM);
        const std::string log = dir.path() + "/log" + std::to_string(round);
        for (int attempt = 0; routers.next < 0; ++attempt) {
            ASSERT_LT(attempt, 10000) << "round " << round << ": no router took over";
            const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            routers.next = start_serving(socket, {std::nullopt, std::nullopt, logFd});
            close(logFd);
            int status = 0;
            bool refused = false;
            ASSERT_TRUE(eventually(
                [&] {
                    refused = waitpid(routers.next, &status, WNOHANG) == routers.next;
                    // Its own line, not a refusal's "already serving at".
                    return refused || read_file(log).starts_with("plcsim: serving at ");
                },
                LONG_WAIT))
                << "round " << round;
            if (refused) {
                routers.next = -1;
                ASSERT_TRUE(exited_with(status, plcsim::ANOTHER_ROUTER_SERVES))
                    << "round " << round << ": " << read_file(log);
            }
        }
        int status = -1;
        ASSERT_TRUE(wait_child(routers.serving, status, LONG_WAIT)) << "round " << round;
        EXPECT_TRUE(exited_with(status, 0)) << "round " << round;
        routers.serving = std::exchange(routers.next, -1);
        ASSERT_NE(inode_of(socket), 0U)
            << "round " << round
            << ": the new router's socket is gone; its log: " << read_file(log);
        ASSERT_EQ(plcsim(socket, {"status"}).out, "ports: 0\nhandles: 0\n") << "round " << round;
    }
    EXPECT_TRUE(exited_with(stop_serving(std::exchange(routers.serving, -1)), 0));
}

TEST(OneRouterPerSocket, AtExitASocketPutInItsPlaceIsLeftAlone) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    ASSERT_EQ(unlink(router.socket().c_str()), 0);
    const int other = bound_socket(router.socket());
    ASSERT_GE(other, 0);
    const ino_t replaced = inode_of(router.socket());
    EXPECT_TRUE(exited_with(router.stop(SIGTERM), 0));
    EXPECT_EQ(inode_of(router.socket()), replaced);
    close(other);
}

// A socket path that leads to a live router through a folder that is not
// safe, and what was done to make it so.
struct UnsafeFolder {
    const char *name;
    // Given the router's folder, makes it unsafe; the socket path to use,
    // empty when this user cannot make it so.
    std::string (*make)(const std::string &folder, const std::string &scratch);
};

class UnsafeFolderOfALiveRouter : public ::testing::TestWithParam<UnsafeFolder> {
protected:
    void TearDown() override { make_safe_again(); }
    void make_safe_again() const {
        (void)!chown(folder().c_str(), geteuid(), getegid());
        chmod(folder().c_str(), 0700);
    }
    std::string folder() const { return router_.socket().substr(0, router_.socket().rfind('/')); }

    RouterProcess router_;
    TempDir scratch_;
};

TEST_P(UnsafeFolderOfALiveRouter, IsRefusedByTheCommandsAndTheLibrary) {
    ASSERT_TRUE(router_.ready());
    const std::string socket = GetParam().make(folder(), scratch_.path());
    if (socket.empty()) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    // The commands that stay attached (trace, watch) are held to it as well.
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"status"}, {"trace"}, {"watch", "MAIN.PLCVar"}}) {
        const auto result = plcsim(socket, command);
        EXPECT_TRUE(result.exited(1)) << command[0] << ": " << result.status;
        EXPECT_TRUE(result.out.empty()) << command[0] << ": " << result.out;
        EXPECT_EQ(count_of(result.err, "\n"), 1) << command[0] << ": " << result.err;
        EXPECT_NE(result.err.find(socket.substr(0, socket.rfind('/'))), std::string::npos)
            << command[0] << ": " << result.err;
    }

    setenv("KIV_ROUTER_SOCKET", socket.c_str(), 1);
    EXPECT_EQ(KivPortOpen(), 0);
    KivAddr addr{};
    EXPECT_EQ(KivGetLocalAddress(&addr), KIV_STATUS_NO_PORT);
    unsetenv("KIV_ROUTER_SOCKET");
    make_safe_again();
    EXPECT_EQ(plcsim(router_.socket(), {"status"}).out, "ports: 0\nhandles: 0\n")
        << "no port was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnsafeFolderOfALiveRouter,
    ::testing::Values(UnsafeFolder{"OpenToAll",
                                   [](const std::string &folder, const std::string &) {
                                       chmod(folder.c_str(), 0777);
                                       return folder + "/sock";
                                   }},
                      UnsafeFolder{"GroupMayEnter",
                                   [](const std::string &folder, const std::string &) {
                                       chmod(folder.c_str(), 0710);
                                       return folder + "/sock";
                                   }},
                      // Private by its mode, but to someone else.
                      UnsafeFolder{"OwnedByAnotherUser",
                                   [](const std::string &folder, const std::string &) {
                                       return chown(folder.c_str(), NOBODY, NOBODY) == 0
                                                  ? folder + "/sock"
                                                  : std::string{};
                                   }},
                      UnsafeFolder{"ReachedThroughALink",
                                   [](const std::string &folder, const std::string &scratch) {
                                       const std::string link = scratch + "/link";
                                       symlink(folder.c_str(), link.c_str());
                                       return link + "/sock";
                                   }}),
    CaseName{});

// The tests of another user's peer need to be root to become that user.
class OtherUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "only root can run a peer as another user";
        }
        chmod(dir_.path().c_str(), 0711);  // the other user passes through
        // The build tree may lie in a folder that the other user cannot
        // enter (a clone in a mktemp folder): that user runs a copy.
        plcsim_ = dir_.path() + "/plcsim";
        std::filesystem::copy_file(PLCSIM_PROGRAM, plcsim_);
        std::filesystem::permissions(
            plcsim_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                         std::filesystem::perms::others_exec);
    }
    TempDir dir_;
    std::string plcsim_;
};

// A router of our own making that runs as NOBODY but answers like ours,
// at a socket in a folder that is ours and safe by the time it is used.
class ForeignRouter {
public:
    explicit ForeignRouter(const std::string &folder) : socket_(folder + "/sock") {
        mkdir(folder.c_str(), 0700);
        chmod(folder.c_str(), 0777);  // for the bind only
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            serve(ready[1]);
        }
        close(ready[1]);
        char byte = 0;
        ready_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        chmod(folder.c_str(), 0700);
    }
    ~ForeignRouter() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ForeignRouter(const ForeignRouter &) = delete;
    ForeignRouter &operator=(const ForeignRouter &) = delete;
    bool ready() const { return ready_; }
    const std::string &socket() const { return socket_; }
    pid_t pid() const { return pid_; }

private:
    [[noreturn]] void serve(int readyFd) const {
        if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) {
            _exit(1);
        }
        const int fd = listening_socket(socket_);
        if (fd < 0) {
            _exit(1);
        }
        (void)!write(readyFd, "y", 1);
        plcsim::Router router;
        for (;;) {
            const int client = accept(fd, nullptr, nullptr);
            const plcsim::ClientId id = router.connect();
            std::uint8_t buf[4096];
            ssize_t n = 0;
            std::vector<std::uint8_t> out;
            while ((n = read(client, buf, sizeof buf)) > 0 &&
                   router.receive(id, {buf, static_cast<std::size_t>(n)}, out)) {
                (void)!write(client, out.data(), out.size());
                out.clear();
            }
            router.disconnect(id);
            close(client);
        }
    }

    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST_F(OtherUser, ARouterOfAnotherUserIsNotTrustedByTheCommandsOrTheLibrary) {
    ForeignRouter foreign(dir_.path() + "/f");
    ASSERT_TRUE(foreign.ready());
    {
        RawClient probe(foreign.socket());
        probe.send(frame(wire::Kind::OPEN_PORT, 1));
        ASSERT_EQ(probe.status(), 0) << "it would answer whoever asked";
    }
    const auto result = plcsim(foreign.socket(), {"status"});
    EXPECT_TRUE(result.exited(1)) << result.status;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_EQ(count_of(result.err, "\n"), 1) << result.err;
    EXPECT_NE(result.err.find("uid 65534"), std::string::npos) << result.err;

    setenv("KIV_ROUTER_SOCKET", foreign.socket().c_str(), 1);
    const testing_support::StderrCapture captured;
    EXPECT_EQ(KivPortOpen(), 0);
    unsetenv("KIV_ROUTER_SOCKET");
    EXPECT_EQ(captured.text(), "KivDll: cannot open a port: not trusting the router at " +
                                   foreign.socket() +
                                   ": the other end runs as another user (uid 65534, pid " +
                                   std::to_string(foreign.pid()) +
                                   "): choose a socket path in a folder that is yours alone "
                                   "(mode 700)\n");
}

TEST_F(OtherUser, TheRouterServesOnlyClientsOfItsOwnUser) {
    const std::string folder = dir_.path() + "/f";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), NOBODY, NOBODY), 0);
    const std::string logPath = dir_.path() + "/log";
    const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const pid_t router = start_serving(folder + "/sock", {NOBODY, std::nullopt, logFd, plcsim_});
    close(logFd);
    ASSERT_TRUE(wait_for_socket(folder + "/sock", LONG_WAIT, router));
    {
        RawClient root(folder + "/sock");  // root is let through by the socket's mode
        // The router may close the connection before the request is sent.
        (void)root.try_send(frame(wire::Kind::OPEN_PORT, 1));
        EXPECT_EQ(root.status(), -1) << "no answer";
        EXPECT_TRUE(root.closed_by_router());
    }
    EXPECT_TRUE(exited_with(stop_serving(router), 0));
    EXPECT_NE(read_file(logPath).find("refused a client: the other end runs as "
                                      "another user (uid 0"),
              std::string::npos)
        << read_file(logPath);
}

TEST(OutOfDescriptors, TheRouterServesItsClientsWithoutSpinningAndTakesTheRestLater) {
    TempDir dir;
    const std::string socket = dir.path() + "/sock";
    const std::string logPath = dir.path() + "/log";
    const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t router = start_serving(socket, {std::nullopt, 32, logFd});
    close(logFd);
    ASSERT_TRUE(wait_for_socket(socket, LONG_WAIT, router));
    // Connecting needs only room in the backlog: more connect than the router can take.
    constexpr int CLIENTS = 60;
    std::vector<std::unique_ptr<RawClient>> clients;
    clients.reserve(CLIENTS);
    for (int i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::make_unique<RawClient>(socket));
    }
    ASSERT_TRUE(eventually([&] { return count_of(read_file(logPath), "out of descriptors") == 1; }))
        << read_file(logPath);

    const long long before = cpu_ticks(router);
    const auto start = std::chrono::steady_clock::now();
    clients.front()->send(frame(wire::Kind::OPEN_PORT, 1));
    EXPECT_EQ(clients.front()->status(), 0) << "a client it has is served";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a spin would fill it
    const auto wallTicks = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count() *
                           sysconf(_SC_CLK_TCK) / 1000;
    EXPECT_LT(cpu_ticks(router) - before, wallTicks / 2) << "the router spins";

    clients.erase(clients.begin(), clients.begin() + 50);
    clients.back()->send(frame(wire::Kind::OPEN_PORT, 1));
    EXPECT_EQ(clients.back()->status(), 0) << "the last to connect is served once there is room";
    clients.clear();
    EXPECT_TRUE(exited_with(stop_serving(router), 0));
    EXPECT_EQ(count_of(read_file(logPath), "out of descriptors"), 1)
        << "one line for the whole shortage";
}

}  // namespace
}  // namespace testing_support
