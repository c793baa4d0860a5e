// plcsim run as CI runs it: a scenario and a client under test, the
// client's misbehaviour caught with its evidence, the exit statuses a
// script tells apart, the JUnit file a CI system reads, and every way the
// run ends taking the command down with it.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/background_command.h"
#include "tests/case_names.h"
#include "tests/router_process.h"

namespace testing_support {
namespace {

// The dynamic loader searches LD_LIBRARY_PATH ahead of the system's default folders, so a program
// run with this environment takes a library found in STANDIN_DIR before an installed one of the
// same name.
Env with_standin() { return {{"LD_LIBRARY_PATH", STANDIN_DIR}}; }

// A scenario written into a folder of the test's own.
class ScenarioFile {
public:
    // The stream is a temporary, so it is flushed and closed at the end of its statement, and the
    // file is complete before a run reads it. Binary mode keeps the bytes as given, which the
    // JUnit test's non-text bytes need.
    explicit ScenarioFile(const std::string &text) : path_(dir_.path() + "/test.scenario") {
        std::ofstream(path_, std::ios::binary) << text;
    }
    const std::string &path() const { return path_; }
    // Only makes up the path and creates nothing: one test counts on the file being absent,
    // another has the run write it.
    std::string beside(const std::string &name) const { return dir_.path() + "/" + name; }

private:
    // Must stay declared before path_: members are built in this order, and path_ is made from
    // dir_.path().
    TempDir dir_;
    std::string path_;
};

// The extra arguments come after the scenario's path, so they can be options such as --seed as
// well as "--" and a command with its operands. The 30 s given here lies above the 20 s at which
// the client scenarios end themselves, so a client that hangs is reported by plcsim and not cut
// off by the test.
CommandResult run(const std::string &scenario, std::vector<std::string> extra) {
    std::vector<std::string> args{"run", scenario};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_command(PLCSIM_PROGRAM, args, with_standin(), milliseconds(30000));
}

// Compares whole lines, so a verdict buried in a longer line does not count. Where a line carries
// a part that varies, such as a time, the tests search the output for a piece of text instead.
bool has_line(const std::string &out, const std::string &line) {
    const auto lines = lines_of(out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ScenarioRun, TheReadmesDemoPassesAgainstVariableMonitor) {
    const auto r = run(SCENARIO_DIR "/variable-monitor.scenario", {"--", MONITOR_PROGRAM});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    // Each step in its turn, after its time, then the verdicts.
    std::vector<std::string> steps;
    for (const std::string &line : lines_of(r.out)) {
        // A step's line has a six-character time, two spaces, then its text from column 8, as in
        // "0.500s  at 0.5s key Enter". The size is tested first so that line[1] and both substr
        // calls stay in range. A time of 10 s or more has its point at index 2 and would not be
        // picked up.
        if (line.size() > 8 && line[1] == '.' && line.substr(6, 2) == "  ") {
            steps.push_back(line.substr(8));
        }
    }
    const std::string started = std::string("started ") + MONITOR_PROGRAM;
    const std::vector<std::string> wanted{
        started,         "at 0.5s key Enter",   "at 1s set MAIN.PLCVar 11", "at 1.5s key Enter",
        "at 2.5s key q", "the command exited 0"};
    // Has to stop the test on a mismatch: steps[0] and steps.begin() + 1 below need at least one
    // step.
    ASSERT_EQ(steps.size(), wanted.size()) << r.out;
    // Only the start of this line is compared, as more may follow the program's path; the steps
    // after it must match exactly and in order.
    EXPECT_TRUE(steps[0].starts_with(wanted[0])) << r.out;
    EXPECT_EQ(std::vector<std::string>(steps.begin() + 1, steps.end()),
              std::vector<std::string>(wanted.begin() + 1, wanted.end()))
        << r.out;
    // The verdicts quote line numbers of variable-monitor.scenario, so adding or removing a line
    // above its expectations means changing 14 and 17 here.
    EXPECT_TRUE(has_line(r.out, "PASS  line 14: expect write MAIN.PLCVar 0 within 500ms")) << r.out;
    EXPECT_TRUE(has_line(r.out, "PASS  line 17: expect handles released")) << r.out;
    EXPECT_TRUE(has_line(r.out, "the command exited 0")) << r.out;
    EXPECT_TRUE(has_line(r.out, "seed 42")) << r.out;
    EXPECT_TRUE(has_line(r.out, SCENARIO_DIR "/variable-monitor.scenario: all 4 expectations hold"))
        << r.out;
}

// One client and the report it must lead to. The failed verdict and the path with its summary are
// matched as whole lines, each piece of evidence as a part of the text under that verdict.
struct Misbehaviour {
    const char *name;
    std::vector<std::string> client;  // the misbehaving client's operands
    const char *failed;               // the line of the verdict that fails
    std::vector<const char *> evidence;
    const char *summary;  // after the scenario's path
};

class MisbehavingClient : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(MisbehavingClient, FailsItsScenarioWithTheEvidence) {
    const ScenarioFile s(
        "at 0s set MAIN.PLCVar 11\n"
        "expect write MAIN.PLCVar 0 within 5s\n"
        "expect handles released\n"
        "expect exit 0\n"
        "end after 20s\n");
    std::vector<std::string> args{"--", MISBEHAVING_CLIENT};
    args.insert(args.end(), GetParam().client.begin(), GetParam().client.end());
    const auto r = run(s.path(), args);
    EXPECT_TRUE(r.exited(1)) << r.status << r.out << r.err;
    const auto lines = lines_of(r.out);
    const auto failed = std::find(lines.begin(), lines.end(), GetParam().failed);
    // Stops here when the verdict is absent, since failed + 1 below would step past the end of the
    // lines.
    ASSERT_NE(failed, lines.end()) << r.out;
    // Its evidence follows it, indented, up to the next verdict.
    std::string evidence;
    // Evidence is indented by eight spaces, which substr(8) takes off again. The loop ends at the
    // first line without that indent, so evidence printed under another failed verdict cannot
    // satisfy this one.
    for (auto it = failed + 1; it != lines.end() && it->starts_with("        "); ++it) {
        evidence += it->substr(8) + "\n";
    }
    for (const char *line : GetParam().evidence) {
        EXPECT_NE(evidence.find(line), std::string::npos) << line << " in\n" << evidence;
    }
    EXPECT_TRUE(has_line(r.out, "PASS  line 4: expect exit 0")) << r.out;
    EXPECT_TRUE(has_line(r.out, s.path() + GetParam().summary)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Clients, MisbehavingClient,
    ::testing::Values(Misbehaviour{"keeps its handle",
                                   {"keeps-handle"},
                                   "FAIL  line 3: expect handles released",
                                   {"ended holding the handles of MAIN.PLCVar, left to the router",
                                    "missing: the release of each handle before its client's end"},
                                   ": 2 of 3 expectations failed"},
                      Misbehaviour{"writes the wrong value",
                                   {"writes", "5"},
                                   "FAIL  line 2: expect write MAIN.PLCVar 0 within 5s",
                                   {"wrote MAIN.PLCVar 5",
                                    "missing: a write of MAIN.PLCVar 0 between 0.000s and 5.000s"},
                                   ": 1 of 3 expectations failed"}),
    testing_support::CaseName{});

// The router's own steps, met by the stand-in library: each scenario's
// expectations hold only when the step did what it says.
struct RouterSteps {
    const char *name;
    // Must end with a newline, because the test appends its own "end after 20s" line directly to
    // it.
    const char *steps;
    std::vector<std::string> client;
};

class ScenarioRouterStep : public ::testing::TestWithParam<RouterSteps> {};

TEST_P(ScenarioRouterStep, IsMetByTheClientAsItSays) {
    const ScenarioFile s(std::string(GetParam().steps) + "end after 20s\n");
    std::vector<std::string> args{"--", MISBEHAVING_CLIENT};
    args.insert(args.end(), GetParam().client.begin(), GetParam().client.end());
    const auto r = run(s.path(), args);
    // Exit 0 stands for every expectation in the scenario holding, so the verdict lines need no
    // check of their own; the output is shown if one fails.
    EXPECT_TRUE(r.exited(0)) << r.status << r.out << r.err;
}

// In the stopped case, "expect exit 1" speaks of the client's status, and the run still exits 0
// because that is what was expected. The last case has stop and start both at 0s and counts on
// their taking effect in the file's order: the other way round, the router would be down and the
// write could not come.
INSTANTIATE_TEST_SUITE_P(Steps, ScenarioRouterStep,
                         ::testing::Values(
                             // The write can only come once the stall is over, after the 1s step.
                             RouterSteps{"stalled answers nothing until its time is over",
                                         "at 0s stall router 1s\n"
                                         "at 1s key Space\n"
                                         "expect write MAIN.PLCVar 5 within 10s\n"
                                         "expect exit 0\n",
                                         {"writes", "5"}},
                             RouterSteps{"stopped refuses the client",
                                         "at 0s stop router\n"
                                         "expect exit 1\n"
                                         "expect stderr \"cannot open a port\"\n"
                                         "expect no write MAIN.PLCVar\n",
                                         {"writes", "5"}},
                             RouterSteps{"started again serves at the same socket",
                                         "at 0s stop router\n"
                                         "at 0s start router\n"
                                         "expect write MAIN.PLCVar 5\n"
                                         "expect exit 0\n",
                                         {"writes", "5"}}),
                         testing_support::CaseName{});

TEST(ScenarioRun, AScenarioItCannotReadOrACommandItCannotStartExitsTwo) {
    // Two lines are wrong here, but the exact comparison of stderr below allows for the first
    // one's message only.
    const ScenarioFile bad("at 1s set MAIN.PLCVar\nat 2s set MAIN.Nothing 1\nexpect exit 0\n");
    const auto unread = run(bad.path(), {});
    EXPECT_TRUE(unread.exited(2)) << unread.status;
    EXPECT_EQ(unread.err, "plcsim: " + bad.path() + ":1: wrong number of arguments for set\n");

    const ScenarioFile unknown("at 2s set MAIN.Nothing 1\n");
    const auto unchecked = run(unknown.path(), {});
    EXPECT_TRUE(unchecked.exited(2)) << unchecked.status;
    EXPECT_EQ(unchecked.err, "plcsim: " + unknown.path() + ":1: no symbol is named MAIN.Nothing\n");

    // The scenario itself is good, so the exit status 2 can come only from the command. The
    // missing program is named inside the test's own new folder, where nothing else could have put
    // one.
    const ScenarioFile good("expect exit 0\n");
    const auto unstarted = run(good.path(), {"--", good.beside("no-such-program")});
    EXPECT_TRUE(unstarted.exited(2)) << unstarted.status << unstarted.out;
    EXPECT_NE(unstarted.err.find("cannot run " + good.beside("no-such-program") +
                                 ": No such file or directory"),
              std::string::npos)
        << unstarted.err;
}

TEST(ScenarioRun, WithoutACommandItServesUntilTheEndAndChecksWhoCame) {
    const ScenarioFile s(
        "at 0s set MAIN.PLCVar 3\n"
        "end after 300ms\n"
        "expect no write MAIN.PLCVar\n"
        "expect exit 0\n");
    const auto r = run(s.path(), {});
    EXPECT_TRUE(r.exited(1)) << r.out << r.err;
    EXPECT_NE(r.out.find("  the end after 0.300s has come"), std::string::npos) << r.out;
    EXPECT_TRUE(has_line(r.out, "PASS  line 3: expect no write MAIN.PLCVar"))
        << "the scenario's own set is no client's write\n"
        << r.out;
    EXPECT_TRUE(has_line(r.out, "FAIL  line 4: expect exit 0")) << r.out;
    EXPECT_TRUE(has_line(r.out, "        the command was not run: no command was given")) << r.out;
}

TEST(ScenarioRun, ACommandThatCrashesEndsTheRunWithItsSignal) {
    // The 600 s end lies far beyond the 30 s given to the run, so the report can come in time only
    // if the crash itself ends the run.
    const ScenarioFile s("expect exit 0\nend after 600s\n");
    // The shell replaces $$ with its own process id, so it is the command itself that dies of the
    // signal and not a child of it.
    const auto r = run(s.path(), {"--", "/bin/sh", "-c", "kill -SEGV $$"});
    EXPECT_TRUE(r.exited(1)) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "the command was ended by signal 11 (Segmentation fault)"))
        << r.out;
}

TEST(ScenarioRun, TheSeedGivenOnTheCommandLineIsTheRunsOverTheFilesOwn) {
    const ScenarioFile s("seed 42\nend after 10ms\n");
    // Without the option the file's seed is used, which shows that the 7 below comes from the
    // command line.
    EXPECT_TRUE(has_line(run(s.path(), {}).out, "seed 42"));
    const auto r = run(s.path(), {"--seed", "7"});
    EXPECT_TRUE(has_line(r.out, "seed 7")) << r.out;
}

TEST(ScenarioRun, ACommandThatIgnoresSigtermIsKilledAtTheEnd) {
    const ScenarioFile s("end after 200ms\nexpect exit 0\n");
    // The empty trap makes the shell ignore SIGTERM, and its sleep children inherit that. The run
    // therefore needs both stages: SIGTERM at 0.2 s, then, after 1 s without an end, SIGKILL,
    // which a process can neither ignore nor catch.
    const auto r =
        run(s.path(), {"--", "/bin/sh", "-c", "trap '' TERM; while :; do sleep 1; done"});
    EXPECT_TRUE(r.exited(1)) << r.out << r.err;
    EXPECT_NE(r.out.find("the end after 0.200s has come: SIGTERM to the command"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("did not end in 1.000s: SIGKILL"), std::string::npos) << r.out;
    EXPECT_TRUE(has_line(r.out, "the command was ended by signal 9 (Killed)")) << r.out;
}

TEST(ScenarioRun, SigtermToTheRunEndsTheCommandAndStillReports) {
    const ScenarioFile s("expect exit 0\n");
    // The scenario has no end of its own and the command sleeps for ten minutes, so the signal
    // sent below is what ends the run.
    BackgroundCommand runner(PLCSIM_PROGRAM, {"run", s.path(), "--", "/bin/sleep", "600"});
    // Waits until the command is running; a signal sent earlier could end plcsim before there was
    // a command to stop.
    ASSERT_TRUE(runner.wait_for("started /bin/sleep")) << runner.out() << runner.err();
    const int status = runner.stop(SIGTERM);
    EXPECT_TRUE(exited_with(status, 1)) << status << runner.out();
    EXPECT_NE(runner.out().find("interrupted: SIGTERM to the command"), std::string::npos)
        << runner.out();
    EXPECT_NE(runner.out().find("FAIL  line 1: expect exit 0"), std::string::npos) << runner.out();
    EXPECT_NE(runner.out().find("the command was ended by signal 15"), std::string::npos)
        << runner.out();
}

TEST(ScenarioRun, TheScenariosChangesAreInTheTraceMarkedAsItsOwn) {
    // The changes repeat because the trace joins a run already under way: a step taken once at 0s
    // could be over before the trace was there to see it.
    const ScenarioFile s("every 100ms set MAIN.PLCVar 7\nevery 100ms key q\nend after 600s\n");
    BackgroundCommand runner(PLCSIM_PROGRAM, {"run", s.path()});
    ASSERT_TRUE(runner.wait_for("the router serves at ")) << runner.out() << runner.err();
    const std::string out = runner.out();
    // Takes what lies between " at " and the end of the first line. In "the router serves at
    // /tmp/x/sock" the match is at 17, so the path starts at 21, and with the newline at 32 its
    // length is 32 - 17 - 4 = 11.
    const std::string socket =
        out.substr(out.find(" at ") + 4, out.find('\n') - out.find(" at ") - 4);
    BackgroundCommand trace(PLCSIM_PROGRAM, {"trace", "--socket", socket});
    EXPECT_TRUE(trace.wait_for("scenario: set MAIN.PLCVar 7 -> 0")) << trace.out() << trace.err();
    EXPECT_TRUE(trace.wait_for("scenario: key q -> 0")) << trace.out();
    trace.stop(SIGTERM);
    // A scenario without expectations has none to fail, so the interrupted run exits 0 here and
    // not 1.
    EXPECT_TRUE(exited_with(runner.stop(SIGTERM), 0)) << runner.out();
}

// Hostile text in an expectation's name and in a line of the command's
// output comes back whole from the JUnit file, through python3's parser.
TEST(ScenarioRun, TheJunitFileParsesBackWithHostileText) {
    // XML 1.0 has no way to hold the byte \x01, and \xff\xfe is not valid UTF-8, so neither can go
    // into the file as it is. The space before "end" matters to C++ too: a hex escape takes in
    // every hex digit after it, and "e" is one.
    const ScenarioFile s(
        "expect stdout \"<&>\\\"' ]]> \x01 \xff\xfe end\"\n"
        "expect exit 0\n");
    const std::string junit = s.beside("junit.xml");
    const auto r = run(s.path(), {"--junit", junit, "--", "/usr/bin/printf",
                                  "ok <tag> & \"quoted\" ']]>' \\001 \\377 caf\\303\\251\\n"});
    EXPECT_TRUE(r.exited(1)) << r.out << r.err;
    // Printing repr() makes quotes, backslashes and the line end visible, so the comparison below
    // covers each character the parser gave back.
    const auto parsed = run_command(
        "python3", {"-c",
                    "import sys, xml.etree.ElementTree as T\n"
                    "suite = T.parse(sys.argv[1]).getroot().find('testsuite')\n"
                    "print(suite.get('tests'), suite.get('failures'))\n"
                    "for case in suite.iter('testcase'):\n"
                    "    f = case.find('failure')\n"
                    "    print(repr(case.get('name')), 'FAIL' if f is not None else 'PASS')\n"
                    "print(repr(suite.find('system-out').text))\n",
                    junit});
    ASSERT_TRUE(parsed.exited(0)) << parsed.err << read_file(junit);
    // Two levels of escaping lie over each other here. The name holds \x01 as four plain
    // characters, repr() doubles the backslash, and the C++ literal doubles both again, giving
    // four. The é, being valid text, comes back unchanged.
    EXPECT_EQ(parsed.out,
              "2 1\n"
              "'line 1: expect stdout \"<&>\\\\\"\\' ]]> \\\\x01 \\\\xff\\\\xfe end\"' FAIL\n"
              "'line 2: expect exit 0' PASS\n"
              "'ok <tag> & \"quoted\" \\']]>\\' \\\\x01 \\\\xff café\\n'\n")
        << read_file(junit);
}

}  // namespace
}  // namespace testing_support
