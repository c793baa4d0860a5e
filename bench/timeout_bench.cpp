// How long a request that gets no answer waits, for a few KIV_TIMEOUT_MS:
// the time-out to the millisecond, not the kernel's next tick beyond it
// (a socket's own receive time-out alone waits 8 to 12 ms for 1 ms here).
// The router is stopped, so nothing is ever answered; each run is kept to
// 100 requests, fewer than its socket takes before a send would wait.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "kivdll/kivdll.h"
#include "kivdll/requests.h"
#include "wire/kiv_status.h"

namespace {

// A router of the benchmark's own in a temporary folder, for its life.
class StoppableRouter {
public:
    StoppableRouter() {
        char dir[] = "/tmp/kivbench_XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            return;
        }
        dir_ = dir;
        socket_ = dir_ + "/sock";
        pid_ = fork();
        if (pid_ == 0) {
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, 2);
            execl(PLCSIM_PROGRAM, PLCSIM_PROGRAM, "serve", "--socket", socket_.c_str(), nullptr);
            _exit(127);
        }
        setenv("KIV_ROUTER_SOCKET", socket_.c_str(), 1);
    }
    ~StoppableRouter() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    StoppableRouter(const StoppableRouter &) = delete;
    StoppableRouter &operator=(const StoppableRouter &) = delete;

    // Opens the process's port with this time-out, the router running.
    bool open_port(long timeoutMs) const {
        kill(pid_, SIGCONT);
        KivPortClose();
        setenv("KIV_TIMEOUT_MS", std::to_string(timeoutMs).c_str(), 1);
        for (int i = 0; i < 500; ++i) {
            if (KivPortOpen() != 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void stop() const { kill(pid_, SIGSTOP); }
    void resume() const { kill(pid_, SIGCONT); }

private:
    std::string dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

void BM_UnansweredRequest(benchmark::State &state) {
    static const StoppableRouter router;
    const long timeoutMs = state.range(0);
    KivAddr addr{};
    if (!router.open_port(timeoutMs) || KivGetLocalAddress(&addr) != 0) {
        state.SkipWithError("no port");
        return;
    }
    addr.port = 801;
    router.stop();
    std::uint32_t value = 0;
    for (auto _ : state) {
        if (KivSyncReadReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, 0, sizeof value, &value) !=
            KIV_STATUS_TIMEOUT) {
            state.SkipWithError("the request did not time out");
            break;
        }
    }
    router.resume();
    KivPortClose();
}

BENCHMARK(BM_UnansweredRequest)
    ->Name("UnansweredRequestWaitsItsTimeOut")
    ->Arg(1)
    ->Arg(7)
    ->Arg(25)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
