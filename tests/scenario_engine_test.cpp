// A scenario's steps run against a router in the test's own process, on a
// clock the test moves: the steps at their times, the plant's answers to
// the clients' writes, the seed's repeat, and the expectations checked
// against what a client did, with the evidence the report shows.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/cli/command_words.h"
#include "plcsim/core/router.h"
#include "plcsim/scenario/expectations.h"
#include "plcsim/scenario/scenario_check.h"
#include "plcsim/scenario/scenario_engine.h"
#include "tests/case_names.h"
#include "tests/frames.h"
#include "wire/kiv_status.h"

namespace plcsim::scenario {
namespace {

using namespace std::chrono_literals;
using testing_support::Bytes;
using testing_support::frame;
using testing_support::PrintTo;
using testing_support::request;

// MAIN.nNoise is the one symbol here with a rule that changes it by itself. The others hold their
// value until a step or a client sets them, so the tests can predict them.
constexpr const char *TABLE =
    "MAIN.PLCVar : UDINT;\n"
    "MAIN.bStart : BOOL;\n"
    "MAIN.bRunning : BOOL;\n"
    "MAIN.fLevel : REAL;\n"
    "MAIN.bAlarm : BOOL;\n"
    "MAIN.nSetpoint : INT;\n"
    "MAIN.nActual : INT;\n"
    "MAIN.nNoise : INT {random 0..30000 every 100ms};\n"
    "MAIN.nCopy : INT;\n";

// Records what the engine asks of the world outside instead of doing it. A stop or stall step
// therefore leaves the test's router running, and only the kind of change is kept, not the length
// of a stall.
class SeenOutside : public Outside {
public:
    void type_key(const std::string &bytes) override { keys.push_back(bytes); }
    void change_router(const RouterStep &step) override { changes.push_back(step.change); }
    std::vector<std::string> keys;
    std::vector<RouterChange> changes;
};

// A router, a scenario's engine on it and a clock the test moves; a
// client of the library's kind whose requests the test makes.
class ScenarioRun : public ::testing::Test {
protected:
    // Builds everything in the order it depends on: the router from its symbols, the scenario
    // checked against those symbols, then the engine. A test calls it before any other helper,
    // since router_ and engine_ are empty until then. It may be called again for a fresh run.
    void begin(const std::string &text, std::uint64_t seed = 1) {
        auto table = SymbolTable::parse(TABLE, "t.symbols");
        ASSERT_TRUE(table) << table.error();
        router_.emplace(std::move(*table));
        auto read = read_scenario(text, "t.scenario", cli::check_command_words);
        ASSERT_TRUE(read) << read.error();
        scenario_ = std::move(*read);
        ASSERT_EQ(check_against(scenario_, router_->plc().symbols()), std::vector<std::string>{});
        // The engine gets a function and not a time, so it sees now_ as the test moves it.
        engine_.emplace(scenario_, outside_, [this] { return now_; });
        // The engine receives the router's trace, and this is how it learns what clients do. It is
        // connected before the router starts so that nothing from the start is missed.
        router_->trace_to(&*engine_);
        router_->start(start_, 0ms);
        // Router and engine get the same start, so that their times since the start agree.
        engine_->start(start_, *router_, seed);
    }

    // Runs everything due up to the time since the start, as the event
    // loop would wake for it.
    void run_to(Duration since) {
        const auto until = start_ + since;
        for (;;) {
            // Takes the earlier of the engine's next due time and the router's next step, and
            // jumps the clock straight to it. Going from one due time to the next makes each step
            // run at its own time and not all of them at the end.
            auto wake = engine_->next_due();
            if (const auto step = router_->next_step(); step && (!wake || *step < *wake)) {
                wake = step;
            }
            if (!wake || *wake > until) {
                break;
            }
            // A time that is already past must not turn the clock back.
            now_ = std::max(now_, *wake);
            // The router moves first, so a step due at the same moment as one of the router's own
            // changes runs after that change.
            router_->advance(now_);
            engine_->run_due(now_, *router_);
        }
        // The clock ends exactly at the asked time even if nothing was due there, so a request
        // sent next carries that time.
        now_ = until;
        router_->advance(now_);
        engine_->run_due(now_, *router_);
    }

    // An unknown name gives "(none)", which differs from the values the tests expect, so a
    // misspelt symbol fails its check.
    std::string value(const std::string &name) {
        const auto part = router_->plc().find(name);
        return part ? format_value(part->type, part->value()) : "(none)";
    }

    // The library's requests, by a client that opened its port.
    ClientId open_client() {
        const ClientId c = router_->connect();
        send(c, frame(wire::Kind::OPEN_PORT, 1));
        return c;
    }
    // The name is sent with its ending zero byte, and the handle is taken from the last four bytes
    // of the answer. The answer must therefore be at least four bytes long, and the name one that
    // the router knows.
    std::uint32_t handle_of(ClientId c, const std::string &name) {
        Bytes bytes(name.begin(), name.end());
        bytes.push_back(0);
        const Bytes out = send(c, request(0xF003, 0, 4, bytes));
        std::uint32_t handle = 0;
        std::memcpy(&handle, out.data() + out.size() - 4, sizeof handle);
        return handle;
    }
    void write(ClientId c, std::uint32_t handle, const Bytes &bytes) {
        send(c, request(0xF005, handle, 0, bytes));
    }
    void read(ClientId c, std::uint32_t handle, std::uint32_t size) {
        send(c, request(0xF005, handle, size, {}));
    }
    // The handle is sent as data with offset 0, unlike in read() and write(), where it is the
    // offset.
    void release(ClientId c, std::uint32_t handle) {
        send(c, request(0xF006, 0, 0, testing_support::u32_bytes(handle)));
    }
    // The clock does not move here. A step with no delay that this request sets off has run when
    // send() returns, while a delayed one waits for run_to().
    Bytes send(ClientId c, const Bytes &bytes) {
        Bytes out;
        EXPECT_TRUE(router_->receive(c, bytes, out));
        engine_->run_due(now_, *router_);  // as the event loop does after each round
        return out;
    }

    std::vector<Verdict> verdicts(const CommandEnd &end = {}) {
        return check_expectations(scenario_, *engine_, router_->plc().symbols(), end);
    }

    // The real clock is read just for a starting point. From there run_to() moves now_, so hours
    // of scenario time would cost no waiting.
    Clock::time_point start_ = Clock::now();
    Clock::time_point now_ = start_;
    // Optional so that begin() can build them anew. It replaces the router before the engine, so
    // an old router is gone before the engine it traces to.
    std::optional<Router> router_;
    Scenario scenario_;
    SeenOutside outside_;
    std::optional<Engine> engine_;
};

TEST_F(ScenarioRun, TimedStepsRunAtTheirTimesAndNotBefore) {
    begin(
        "at 1s set MAIN.PLCVar 11\n"
        "every 500ms from 1s to 2s set MAIN.nActual 7\n"
        "at 1.5s key Enter\n"
        "at 2s stall router 1s\n"
        "at 3s stop router\n");
    // One millisecond before the first step nothing may have run.
    run_to(999ms);
    EXPECT_EQ(value("MAIN.PLCVar"), "0");
    EXPECT_TRUE(engine_->steps_run().empty());
    run_to(1000ms);
    EXPECT_EQ(value("MAIN.PLCVar"), "11");
    EXPECT_EQ(value("MAIN.nActual"), "7");
    EXPECT_TRUE(outside_.keys.empty());
    run_to(5s);
    EXPECT_EQ(outside_.keys, std::vector<std::string>{"\r"});
    EXPECT_EQ(outside_.changes,
              (std::vector<RouterChange>{RouterChange::STALL, RouterChange::STOP}));
    std::vector<std::pair<std::size_t, Duration>> ran;
    for (const StepRun &r : engine_->steps_run()) {
        ran.emplace_back(scenario_.steps[r.step].line, r.at);
    }
    EXPECT_EQ(ran, (std::vector<std::pair<std::size_t, Duration>>{{1, 1000ms},
                                                                  {2, 1000ms},
                                                                  {2, 1500ms},
                                                                  {3, 1500ms},
                                                                  {2, 2000ms},
                                                                  {4, 2000ms},
                                                                  {5, 3000ms}}))
        << "every runs from its first time to its last, both included";
}

// The write at 1s is answered at 1.2s, so the value is checked one millisecond before and then at
// that time.
TEST_F(ScenarioRun, ThePlantAnswersAChangeAfterItsDelayAndOnlyOnAChange) {
    begin(
        "when MAIN.bStart becomes TRUE after 200ms set MAIN.bRunning TRUE\n"
        "when MAIN.bStart becomes FALSE set MAIN.bRunning FALSE\n");
    const ClientId c = open_client();
    const std::uint32_t start = handle_of(c, "MAIN.bStart");
    run_to(1s);
    write(c, start, Bytes{1});
    run_to(1199ms);
    EXPECT_EQ(value("MAIN.bRunning"), "FALSE");
    run_to(1200ms);
    EXPECT_EQ(value("MAIN.bRunning"), "TRUE");
    write(c, start, Bytes{1});  // no change: nothing answers it
    write(c, start, Bytes{0});
    EXPECT_EQ(value("MAIN.bRunning"), "FALSE") << "no delay: at once";
    // Leaves time for a late answer to the repeated TRUE to show itself. The count stays at 2, one
    // step for the turn to TRUE and one for the turn to FALSE.
    run_to(3s);
    EXPECT_EQ(engine_->steps_run().size(), 2U);
    write(c, start, Bytes{1});
    run_to(3200ms);
    EXPECT_EQ(value("MAIN.bRunning"), "TRUE") << "every turn to TRUE is answered";
}

// MAIN.fLevel starts at 0, so the <= 80 step runs at the start and the > 80 step does not. The
// value 80.5 turns the alarm on, and 80, which lies on the bound, turns it off again.
TEST_F(ScenarioRun, AComparisonAndAWriteSetOffTheirSteps) {
    begin(
        "when MAIN.fLevel > 80 set MAIN.bAlarm TRUE\n"
        "when MAIN.fLevel <= 80 set MAIN.bAlarm FALSE\n"
        "at 1s set MAIN.fLevel 80.5\n"
        "at 2s set MAIN.fLevel 80\n"
        "when written MAIN.nSetpoint after 100ms set MAIN.nActual MAIN.nSetpoint\n");
    run_to(10ms);
    EXPECT_EQ(value("MAIN.bAlarm"), "FALSE");
    ASSERT_EQ(engine_->steps_run().size(), 1U) << "a comparison true at the start runs there";
    run_to(1s);
    EXPECT_EQ(value("MAIN.bAlarm"), "TRUE");
    run_to(2s);
    EXPECT_EQ(value("MAIN.bAlarm"), "FALSE");

    const ClientId c = open_client();
    const std::uint32_t setpoint = handle_of(c, "MAIN.nSetpoint");
    // An INT is two bytes with the low one first, so this is 42. It is written at 2s, which makes
    // the copy due at 2.1s.
    write(c, setpoint, Bytes{42, 0});
    run_to(2099ms);
    EXPECT_EQ(value("MAIN.nActual"), "0");
    run_to(2100ms);
    EXPECT_EQ(value("MAIN.nActual"), "42") << "the plant copies the client's setpoint";
    // This repeats the value already there, which a becomes step would ignore but a written step
    // must answer. Both writes happen at 2.1s, so their answers are due at 2.2s.
    write(c, setpoint, Bytes{42, 0});
    write(c, setpoint, Bytes{43, 0});
    run_to(2300ms);
    EXPECT_EQ(value("MAIN.nActual"), "43") << "every write counts, a change or not";
}

TEST_F(ScenarioRun, AnotherPlcsimClientsSetIsAWriteAndTheScenariosOwnIsNot) {
    begin(
        "when written MAIN.nSetpoint set MAIN.nActual MAIN.nSetpoint\n"
        "at 1s set MAIN.nSetpoint 5\n");
    run_to(2s);
    EXPECT_EQ(value("MAIN.nActual"), "0") << "the scenario's own set answers no write";
    // This client opens no port and sends a SET_VALUE frame by symbol name, unlike the clients
    // from open_client(), which write through a handle.
    const ClientId page = router_->connect();
    send(page, frame(wire::Kind::SET_VALUE, 1,
                     testing_support::set_value_body("MAIN.nSetpoint", Bytes{9, 0})));
    // The clock already stands at 2s, so this only runs what has become due at that time.
    run_to(2s);
    EXPECT_EQ(value("MAIN.nActual"), "9") << "a set from plcsim's command or the page is a write";
}

TEST_F(ScenarioRun, TheSameSeedGivesTheSameRecord) {
    // A client reads the random value after each step: its record, times
    // and values, is the run's.
    const auto record = [this](std::uint64_t seed) {
        // The run before has moved now_ on, so each recording takes a new start. The lines must
        // still be equal for equal seeds, which means that their times have to count from the
        // start.
        start_ = Clock::now();
        now_ = start_;
        begin("every 100ms set MAIN.nCopy MAIN.nNoise\n", seed);
        const ClientId c = open_client();
        const std::uint32_t noise = handle_of(c, "MAIN.nNoise");
        std::vector<std::string> lines;
        for (int i = 1; i <= 10; ++i) {
            run_to(Duration(100 * i));
            read(c, noise, 2);
            lines.push_back(value("MAIN.nCopy"));
        }
        // The engine's record is added after the copied values, so two runs are equal only if both
        // the values and the clients' requests agree.
        for (const Record &r : engine_->record()) {
            lines.push_back(r.line());
        }
        return lines;
    };
    const auto first = record(42);
    EXPECT_EQ(record(42), first);
    EXPECT_NE(record(43), first) << "another seed, other values";
}

// One client's session: it reads MAIN.PLCVar three times, writes 5 at
// 1.2s (the step before the expectations ran at 1s), and ends holding the
// handle of MAIN.nSetpoint.
struct ExpectCase {
    const char *name;
    const char *expect;
    bool holds;
    const char *evidence;  // a line the evidence holds
};

class ScenarioExpectation : public ScenarioRun, public ::testing::WithParamInterface<ExpectCase> {};

TEST_P(ScenarioExpectation, HoldsOrNotWithItsEvidence) {
    begin(std::string("at 1s set MAIN.bStart TRUE\n") + GetParam().expect + "\n");
    const ClientId c = open_client();
    const std::uint32_t var = handle_of(c, "MAIN.PLCVar");
    // The handle is dropped on purpose. It is never released, so it is the one the client still
    // holds when it disconnects.
    handle_of(c, "MAIN.nSetpoint");
    for (int i = 0; i < 3; ++i) {
        read(c, var, 4);
    }
    run_to(1200ms);
    write(c, var, testing_support::u32_bytes(5));
    release(c, var);
    router_->disconnect(c);
    CommandEnd end;
    end.ran = true;
    // The form that wait() gives on Linux, with the exit status in the second byte: 3 << 8 is 768.
    // No error lines are filled in, which the stderr case relies on.
    end.waitStatus = 3 << 8;  // exited 3
    end.out = {"Value: 0", "Value: 5"};
    const auto v = verdicts(end);
    ASSERT_EQ(v.size(), 1U);
    EXPECT_EQ(v[0].holds, GetParam().holds);
    // The evidence is joined so that the expected text may stand in whichever line it likes. It is
    // asked for whether the expectation holds or not.
    std::string all;
    for (const std::string &line : v[0].evidence) {
        all += line + "\n";
    }
    EXPECT_NE(all.find(GetParam().evidence), std::string::npos) << all;
}

// Kinds of expectation appear both holding and failing where the session allows it. Taking a
// handle is not a read: the session takes one of MAIN.nSetpoint, yet a read of it counts as
// missing and the handle is given as evidence.
INSTANTIATE_TEST_SUITE_P(
    Expectations, ScenarioExpectation,
    ::testing::Values(
        ExpectCase{"read", "expect read MAIN.PLCVar", true, "client 1 read MAIN.PLCVar: 0"},
        ExpectCase{"exact reads", "expect 3 reads MAIN.PLCVar", true, "read MAIN.PLCVar"},
        ExpectCase{"too few reads", "expect 4 reads MAIN.PLCVar", false,
                   "missing: 4 reads of MAIN.PLCVar, 3 made"},
        ExpectCase{"no read", "expect read MAIN.nSetpoint", false,
                   "took a handle of MAIN.nSetpoint"},
        ExpectCase{"write in its window", "expect write MAIN.PLCVar 5 within 200ms", true,
                   "1.200s client 1 wrote MAIN.PLCVar 5"},
        ExpectCase{"write after its window", "expect write MAIN.PLCVar 5 within 199ms", false,
                   "missing: a write of MAIN.PLCVar 5 between 1.000s and 1.199s"},
        ExpectCase{"write of another value", "expect write MAIN.PLCVar 0", false,
                   "1.200s client 1 wrote MAIN.PLCVar 5"},
        ExpectCase{"no write", "expect no write MAIN.nSetpoint", true,
                   "no client wrote MAIN.nSetpoint"},
        ExpectCase{"a write where none may be", "expect no write MAIN.PLCVar", false,
                   "wrote MAIN.PLCVar 5"},
        ExpectCase{"a handle kept", "expect handles released", false,
                   "client 1 ended holding the handles of MAIN.nSetpoint, left to the router"},
        ExpectCase{"exit", "expect exit 3", true, "the command exited 3"},
        ExpectCase{"another exit", "expect exit 0", false, "the command exited 3"},
        ExpectCase{"a line of output", "expect stdout \"Value: 5\"", true, "stdout: Value: 5"},
        ExpectCase{"output missing", "expect stdout \"Value: 11\"", false,
                   "missing: a line of stdout holding \"Value: 11\""},
        ExpectCase{"error output empty", "expect stderr \"Error\"", false, "stderr stayed empty"}),
    testing_support::CaseName{});

// The run stops at 5s, before the step at 10s. The expectation must then fail with that as its
// reason, and not wait for or judge a write in a window without a beginning.
TEST_F(ScenarioRun, AWindowAfterAStepThatNeverRanNeverOpens) {
    begin("at 10s key q\nexpect write MAIN.PLCVar 0 within 1s\n");
    run_to(5s);
    const auto v = verdicts();
    ASSERT_EQ(v.size(), 1U);
    EXPECT_FALSE(v[0].holds);
    ASSERT_FALSE(v[0].evidence.empty());
    EXPECT_EQ(v[0].evidence[0],
              "the step before it (line 1) never ran, so its window never opened");
}

}  // namespace
}  // namespace plcsim::scenario
