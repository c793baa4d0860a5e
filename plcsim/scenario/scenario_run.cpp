#include "plcsim/scenario/scenario_run.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "plcsim/iec/fault_list.h"
#include "plcsim/iec/symbol_sources.h"
#include "plcsim/plc/text.h"
#include "plcsim/scenario/command_child.h"
#include "plcsim/scenario/expectations.h"
#include "plcsim/scenario/junit_xml.h"
#include "plcsim/scenario/run_report.h"
#include "plcsim/scenario/scenario_check.h"
#include "plcsim/scenario/scenario_engine.h"
#include "plcsim/serve/serve_hooks.h"

namespace plcsim::scenario {

namespace {

using namespace std::chrono_literals;

// After SIGTERM, the time the command has to end before SIGKILL.
constexpr Duration MOMENT_TO_END = 1s;
// After the command's end, the time its outputs and its connections have
// to close (a child it left may hold them) before the run ends anyway.
constexpr Duration TIME_TO_CLOSE = 2s;

void say(const std::string &line) {
    std::fprintf(stdout, "%s\n", text::visible(line).c_str());
    std::fflush(stdout);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The private folder of one run, mode 0700, and everything in it removed
// at the end.
class RunFolder {
public:
    RunFolder() {
        const char *tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/plcsim-run-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~RunFolder() {
        if (!path_.empty()) {
            unlink(socket().c_str());
            unlink((socket() + ".lock").c_str());
            rmdir(path_.c_str());
        }
    }
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;

    bool made() const { return !path_.empty(); }
    std::string socket() const { return path_ + "/router.sock"; }

private:
    std::string path_;
};

// The scenario and the command beside the router: the steps on its clock,
// the command's terminal and outputs, and every way the run ends.
class Runner : public ServeHooks, public Outside {
public:
    Runner(const Scenario &scenario, std::vector<std::string> command, std::string socket,
           std::uint64_t seed)
        : engine_(scenario, *this, [] { return Clock::now(); }),
          command_(std::move(command)),
          socket_(std::move(socket)),
          seed_(seed) {
        engine_.on_step([](const StepRun &run, const Step &step) {
            say(duration_text(run.at) + "  " + step.text +
                (run.outcome.empty() ? "" : ": " + run.outcome));
        });
    }

    void started(ServeControl &control) override {
        control_ = &control;
        // Where a reader of the run's trace (plcsim trace, plcsim web) finds it.
        say("the router serves at " + socket_);
        const auto now = Clock::now();
        engine_.start(now, control.router(), seed_);
        // The steps at 0s come before the command's first request: a router
        // stalled or stopped from the start is so when the command meets it.
        engine_.run_due(now, control.router());
        if (command_.empty()) {
            if (!engine_.end_time()) {
                say("no command and no end after: serving until Ctrl+C");
            }
            return;
        }
        problem_ = child_.start(command_, {{"KIV_ROUTER_SOCKET", socket_}});
        if (!problem_.empty()) {
            control.end();
            return;
        }
        for (const int fd :
             {child_.end_fd(), child_.terminal_fd(), child_.out_fd(), child_.err_fd()}) {
            control.watch_fd(fd);
        }
        say(duration_text(Duration{0}) + "  started " + command_[0] + " (pid " +
            std::to_string(child_.pid()) + ")");
    }

    std::optional<Clock::time_point> next_due() override {
        std::optional<Clock::time_point> wake;
        const auto earliest = [&wake](std::optional<Clock::time_point> t) {
            if (t && (!wake || *t < *wake)) {
                wake = t;
            }
        };
        if (!ending_) {
            earliest(engine_.next_due());
            earliest(engine_.end_time());
        }
        earliest(killAt_);
        earliest(closeBy_);
        return wake;
    }

    void round(ServeControl &control) override {
        const auto now = Clock::now();
        if (!ending_) {
            engine_.run_due(now, control.router());
            if (engine_.over(now)) {
                end_run(now, "the end after " + duration_text(*engine_.scenario().endAfter) +
                                 " has come");
            }
        }
        if (killAt_ && now >= *killAt_ && child_.running()) {
            say(at(now) + "  the command did not end in " + duration_text(MOMENT_TO_END) +
                ": SIGKILL");
            child_.signal(SIGKILL);
            killAt_.reset();
        }
        if (finished(now, control)) {
            control.stop_listening();  // so that every client's end is recorded
            control.end();
        }
    }

    void readable(int fd, ServeControl &control) override {
        if (fd != child_.end_fd()) {
            if (!child_.read_from(fd)) {
                control.forget_fd(fd);
            }
            return;
        }
        if (command_over(Clock::now())) {
            control.forget_fd(fd);
        }
    }

    void interrupted(ServeControl &) override { end_run(Clock::now(), "interrupted"); }

    TraceListener &listener() override { return engine_; }

    void type_key(const std::string &bytes) override { child_.type(bytes); }

    void change_router(const RouterStep &step) override {
        switch (step.change) {
        case RouterChange::STOP:
            control_->stop_listening();
            break;
        case RouterChange::START:
            control_->listen_again();
            break;
        case RouterChange::STALL:
            control_->stall_for(step.stall);
            break;
        }
    }

    const std::string &problem() const { return problem_; }
    const Engine &engine() const { return engine_; }

    // What the command did, its outputs read to their end.
    CommandEnd command_end() {
        CommandEnd end;
        end.ran = !command_.empty();
        if (end.ran) {
            for (const int fd : {child_.out_fd(), child_.err_fd()}) {
                if (fd >= 0) {
                    child_.read_from(fd);
                }
            }
            end.waitStatus = child_.ended().value_or(-1);
            end.out = lines_of(child_.out());
            end.err = lines_of(child_.err());
        }
        return end;
    }

    // The command still running when the loop ended at once (a second
    // signal): ended as end after ends it, waiting here.
    void stop_command() {
        if (!child_.running()) {
            return;
        }
        child_.signal(SIGTERM);
        const auto deadline = Clock::now() + MOMENT_TO_END;
        while (!child_.ended() && Clock::now() < deadline) {
            usleep(10000);  // a bounded wait for an end, no event loop left to tell of it
        }
        if (!child_.ended()) {
            child_.signal(SIGKILL);
            int status = 0;
            waitpid(child_.pid(), &status, 0);
        }
    }

private:
    std::string at(Clock::time_point now) const { return duration_text(engine_.since_start(now)); }

    void end_run(Clock::time_point now, const std::string &why) {
        if (ending_) {
            return;
        }
        ending_ = true;
        if (child_.running()) {
            say(at(now) + "  " + why + ": SIGTERM to the command");
            child_.signal(SIGTERM);
            killAt_ = now + MOMENT_TO_END;
        } else {
            say(at(now) + "  " + why);
        }
    }

    // Whether the command has ended; its end is told once, whichever of
    // its descriptors showed it first.
    bool command_over(Clock::time_point now) {
        if (!endTold_ && child_.ended()) {
            endTold_ = true;
            CommandEnd end;
            end.ran = true;
            end.waitStatus = *child_.ended();
            say(at(now) + "  the command " + end_text(end));
            killAt_.reset();
            closeBy_ = now + TIME_TO_CLOSE;
        }
        return endTold_;
    }

    bool finished(Clock::time_point now, ServeControl &control) {
        if (command_.empty()) {
            return ending_;
        }
        if (!command_over(now)) {
            return false;
        }
        const bool closed =
            child_.out_fd() < 0 && child_.err_fd() < 0 && control.router().status().ports == 0;
        return closed || (closeBy_ && now >= *closeBy_);
    }

    Engine engine_;
    std::vector<std::string> command_;
    std::string socket_;
    std::uint64_t seed_;
    ServeControl *control_ = nullptr;
    CommandChild child_;
    std::string problem_;
    bool ending_ = false;
    bool endTold_ = false;
    std::optional<Clock::time_point> killAt_;
    std::optional<Clock::time_point> closeBy_;
};

int cannot_run(const std::string &why) {
    std::fprintf(stderr, "plcsim: %s\n", text::visible(why).c_str());
    return CANNOT_RUN;
}

}  // namespace

int run_scenario(const RunOptions &options) {
    const auto read = load_scenario(options.scenario, options.check);
    if (!read) {
        return cannot_run(read.error());
    }
    const Scenario &scenario = *read;
    SymbolTable symbols = SymbolTable::builtin();
    if (!options.symbolFiles.empty()) {
        auto loaded = load_symbol_files(options.symbolFiles);
        if (!loaded) {
            return cannot_run(loaded.error());
        }
        symbols = std::move(loaded->table);
    }
    if (const auto faults = check_against(scenario, symbols); !faults.empty()) {
        return cannot_run(fault_report(faults));
    }
    const std::uint64_t seed = options.seed    ? *options.seed
                               : scenario.seed ? *scenario.seed
                                               : std::random_device{}();
    RunFolder folder;
    if (!folder.made()) {
        return cannot_run("cannot make a private folder for the router's socket");
    }
    // The values an expectation names are read by the types of the table,
    // which the router takes with it at its end.
    SymbolTable typesOf = symbols;
    Runner runner(scenario, options.command, folder.socket(), seed);
    const auto began = Clock::now();
    if (serve_driven(folder.socket(), Duration{0}, std::move(symbols), runner) != 0) {
        return CANNOT_RUN;
    }
    if (!runner.problem().empty()) {
        return cannot_run(runner.problem());
    }
    runner.stop_command();
    const CommandEnd end = runner.command_end();
    const auto verdicts = check_expectations(scenario, runner.engine(), typesOf, end);
    // A line at a time, each made visible: evidence holds what clients wrote.
    for (const std::string &line : lines_of(report_text(verdicts, end, seed, options.scenario))) {
        say(line);
    }
    if (!options.junit.empty()) {
        JunitRun run{options.scenario, verdicts, &end, seed,
                     std::chrono::duration<double>(Clock::now() - began).count()};
        std::ofstream out(options.junit, std::ios::binary | std::ios::trunc);
        out << junit_xml(run);
        if (!out) {
            std::fprintf(stderr, "plcsim: cannot write %s\n", text::visible(options.junit).c_str());
            return CANNOT_RUN;
        }
    }
    const bool allHold =
        std::all_of(verdicts.begin(), verdicts.end(), [](const Verdict &v) { return v.holds; });
    return allHold ? 0 : EXPECTATION_FAILED;
}

}  // namespace plcsim::scenario
