// plcsim web end to end, against a router of the test's own: each call of
// the JSON API and its refusals, the rules that keep other sites and other
// users out, the trace as an event stream, and the bounds that keep one
// slow or hostile client from harming the others.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kivdll/kivdll.h"
#include "tests/background_command.h"
#include "tests/case_names.h"
#include "tests/library_port.h"
#include "tests/router_process.h"
#include "tests/unix_socket.h"
#include "tests/web_process.h"
#include "wire/groups.h"

namespace testing_support {
namespace {

using Json = nlohmann::json;

// A router and plcsim web beside it.
class WebBeside : public ::testing::Test {
protected:
    // Both processes are started while the fixture is constructed. SetUp only checks that they
    // came up and makes the client, because an ASSERT can end a test from there but not from a
    // constructor.
    explicit WebBeside(const std::vector<std::string> &routerArgs) : router_(routerArgs) {}
    void SetUp() override {
        ASSERT_TRUE(router_.ready());
        ASSERT_TRUE(web_.ready()) << web_.process().out() << web_.process().err();
        client_ = web_.client();
    }
    // The library's port belongs to the test program, not to the fixture, so it is closed after
    // each test, also after those that opened none.
    void TearDown() override { KivPortClose(); }

    std::string get_value(const std::string &name) const {
        // Asks the router through the command line and not through plcsim web, which makes it an
        // independent witness of what the API did. The last character, the newline, is cut off.
        const CommandResult r = plcsim(router_.socket(), {"get", name});
        return r.out.empty() ? "" : r.out.substr(0, r.out.size() - 1);
    }

    // A port of the library's own on the test's router, with a handle.
    void open_port() {
        // Has to be set before the port is opened, since this is how the library is pointed at the
        // test's own router.
        setenv("KIV_ROUTER_SOCKET", router_.socket().c_str(), 1);
        LibraryPort port;
        // A failed ASSERT leaves only open_port, not the test that called it; addr_ and handle_
        // then keep their old values.
        ASSERT_EQ(open_port_and_handle(port), 0);
        addr_ = port.addr;
        handle_ = port.handle;
    }
    std::int32_t read(std::uint32_t &value) {
        return KivSyncReadReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &value);
    }

    static Json json_of(const std::optional<HttpAnswer> &r) {
        // No answer gives a JSON null and a body that is no JSON a discarded value. Neither throws
        // here, so the checks that follow can report it.
        return r ? Json::parse(r->body, nullptr, false) : Json();
    }

    // The order of these members counts: web_ is started with the socket of router_, and on
    // destruction plcsim web goes before the router it depends on.
    RouterProcess router_;
    WebProcess web_{router_.socket()};
    std::unique_ptr<HttpClient> client_;
    KivAddr addr_{};
    std::uint32_t handle_ = 0;
};

// The example symbols, some of which move.
class WebTest : public WebBeside {
protected:
    WebTest() : WebBeside({"--symbols", EXAMPLE_SYMBOLS}) {}
};

// ----- the API -----

TEST_F(WebTest, SymbolsListsEveryNameTypeAndValueAsGetPrintsThem) {
    // The array is changed first, from the command line, so that the listing has to show a value
    // set by another client.
    ASSERT_TRUE(plcsim(router_.socket(), {"set", "MAIN.aLevels", "1, 2, 3, 4, 5"}).exited(0));
    const auto r = client_->Get("/api/symbols");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    const Json answer = json_of(r);
    ASSERT_TRUE(answer.contains("symbols")) << r->body;
    // The example symbols give 43 rows, with structures and their members each on a row of their
    // own. A symbol added there changes this number, and the one in the Accept-Encoding test near
    // the end.
    EXPECT_EQ(answer["total"], 43);
    ASSERT_EQ(answer["symbols"].size(), 43U);
    EXPECT_EQ(answer["symbols"][0], Json({{"name", "MAIN.PLCVar"},
                                          {"type", "UDINT"},
                                          {"value", "0"},
                                          {"constant", false},
                                          {"forced", false},
                                          {"moves", nullptr},
                                          {"parent", nullptr}}));
    // The comparison in the loop would also hold for a listing that lacks the array. The flag
    // proves that the row was there, with its new value and its type.
    bool levelsSeen = false;
    for (const Json &s : answer["symbols"]) {
        if (s["moves"].is_null()) {  // a moving value may have moved since
            EXPECT_EQ(s["value"], get_value(s["name"])) << s;
        }
        levelsSeen |= s["name"] == "MAIN.aLevels" && s["value"] == "1, 2, 3, 4, 5" &&
                      s["type"] == "ARRAY[0..4] OF INT";
    }
    EXPECT_TRUE(levelsSeen) << r->body;
}

TEST_F(WebTest, SymbolsNameEachMemberWithTheStructureItIsIn) {
    const auto r = client_->Get("/api/symbols");
    ASSERT_TRUE(r);
    const Json answer = json_of(r);
    std::map<std::string, Json> rows;
    for (const Json &row : answer["symbols"]) {
        rows[row["name"]] = row;
    }
    const auto parent = [&rows](const std::string &name) { return rows[name]["parent"]; };
    // The parent is the nearest row above, not the outermost one: MAIN.aMotors[2].aTemps names
    // MAIN.aMotors[2], which in turn names MAIN.aMotors, which has none.
    EXPECT_EQ(parent("MAIN.aMotors"), nullptr);
    EXPECT_EQ(parent("MAIN.aMotors[2]"), "MAIN.aMotors");
    EXPECT_EQ(parent("MAIN.aMotors[2].aTemps"), "MAIN.aMotors[2]");
    EXPECT_EQ(parent("MAIN.stLine.stDrive.fSpeed"), "MAIN.stLine.stDrive");
    EXPECT_EQ(parent("MAIN.aLevels"), nullptr) << "an array of numbers is listed whole";
    // Asked with contains, because operator[] on the map would add an empty row under that name
    // and hide that the listing had none.
    EXPECT_FALSE(rows.contains("MAIN.aLevels[0]"));
    EXPECT_EQ(rows["MAIN.stMotor"]["value"], "(bOn := TRUE, fSpeed := 1.5, aTemps := [0, 0, 0])");
    EXPECT_EQ(rows["MAIN.stMotor"]["type"], "ST_Motor");
    EXPECT_EQ(rows["MAIN.nMaxSpeed"]["constant"], true);
    EXPECT_EQ(rows["MAIN.stMotor"]["constant"], false);
    // A value that moves says how in words, and one that stands still has null. Other tests use
    // that null to pick out the rows whose values they can compare.
    EXPECT_EQ(rows["MAIN.fTemp"]["moves"], "sine 18..22 60s");
    EXPECT_EQ(rows["MAIN.nUp"]["moves"], "uptime");
}

// Both ways to change a value are tried, a write and a force, and both get 409. The value is read
// from the router in between, so that a refusal which had written all the same would show.
TEST_F(WebTest, AConstantIsRefusedAsReadOnlyAndStays) {
    const auto r =
        client_->Put("/api/symbols/MAIN.nMaxSpeed", R"({"value": "1"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409) << r->body;
    EXPECT_EQ(json_of(r)["error"],
              "MAIN.nMaxSpeed: the symbol is read-only (status 7018), a "
              "constant that no client may write");
    EXPECT_EQ(get_value("MAIN.nMaxSpeed"), "3000");
    const auto f =
        client_->Put("/api/forces/MAIN.nMaxSpeed", R"({"value": "1"})", "application/json");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status, 409) << f->body;
}

// One run through the life of a force, where each step needs the state the one before it left:
// forced, written to while held, listed, refused new values, released, released again, and at last
// two forces let go at once.
TEST_F(WebTest, AForceHoldsTheValueUntilItsDeleteLetsItGo) {
    // The value goes in as a JSON number here and as text in the write below. Both are taken, and
    // both answers give it as text.
    const auto forced =
        client_->Put("/api/forces/MAIN.stMotor.fSpeed", R"({"value": 7.5})", "application/json");
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->status, 200) << forced->body;
    EXPECT_EQ(json_of(forced), Json({{"name", "MAIN.stMotor.fSpeed"},
                                     {"type", "REAL"},
                                     {"value", "7.5"},
                                     {"forced", true}}));
    // The write is answered 200 although the force hides it, so the status alone does not tell a
    // client that its value is in effect; the value and forced in the answer do.
    const auto set =
        client_->Put("/api/symbols/MAIN.stMotor.fSpeed", R"({"value": "1"})", "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200);
    EXPECT_EQ(json_of(set)["value"], "7.5") << "a write to it changes nothing read";
    EXPECT_EQ(json_of(set)["forced"], true);

    const Json status = json_of(client_->Get("/api/status"));
    EXPECT_EQ(status["forced"],
              Json::array({{{"name", "MAIN.stMotor.fSpeed"}, {"type", "REAL"}, {"value", "7.5"}}}));
    // A structure is marked when a member of it is forced, while the member beside it, bOn, is
    // not. The flag makes sure that the loop met a marked row at all.
    bool marked = false;
    const Json listing = json_of(client_->Get("/api/symbols"));
    for (const Json &row : listing["symbols"]) {
        if (row["name"] == "MAIN.stMotor" || row["name"] == "MAIN.stMotor.fSpeed") {
            EXPECT_EQ(row["forced"], true) << row;
            marked = true;
        } else if (row["name"] == "MAIN.stMotor.bOn") {
            EXPECT_EQ(row["forced"], false);
        }
    }
    EXPECT_TRUE(marked);

    // Neither refusal may disturb the force in place: the DELETE after them still has to find it
    // and answer 200.
    const auto bad =
        client_->Put("/api/forces/MAIN.stMotor.fSpeed", R"({"value": "fast"})", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400) << bad->body;
    const auto unknown =
        client_->Put("/api/forces/MAIN.nothing", R"({"value": "1"})", "application/json");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    const auto released = client_->request("DELETE", "/api/forces/MAIN.stMotor.fSpeed",
                                           {{"Content-Type", "application/json"}});
    ASSERT_TRUE(released);
    EXPECT_EQ(released->status, 200) << released->body;
    EXPECT_EQ(json_of(released)["forced"], false);
    // Letting go twice is no silent success: the second DELETE gets 404, so a script can tell that
    // there was nothing to release.
    const auto again = client_->request("DELETE", "/api/forces/MAIN.stMotor.fSpeed",
                                        {{"Content-Type", "application/json"}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
    EXPECT_EQ(json_of(again)["error"], "MAIN.stMotor.fSpeed is not forced");
    const Json after = json_of(client_->Get("/api/symbols"));
    for (const Json &row : after["symbols"]) {
        EXPECT_EQ(row["forced"], false) << row << ": let go, no row is marked";
    }
    // The value has to be read back here, since a write under a force was answered 200 as well.
    ASSERT_EQ(client_->Put("/api/symbols/MAIN.stMotor.fSpeed", R"({"value": "2"})")->status, 200);
    EXPECT_EQ(get_value("MAIN.stMotor.fSpeed"), "2") << "let go, a write is seen";

    // Two forces on symbols of different types, so that released in the answer is seen to be a
    // count and the DELETE to reach every one of them.
    ASSERT_EQ(client_->Put("/api/forces/MAIN.PLCVar", R"({"value": "3"})")->status, 200);
    ASSERT_EQ(client_->Put("/api/forces/MAIN.bRunning", R"({"value": "FALSE"})")->status, 200);
    const auto all =
        client_->request("DELETE", "/api/forces", {{"Content-Type", "application/json"}});
    ASSERT_TRUE(all);
    EXPECT_EQ(json_of(all), Json({{"released", 2}}));
    EXPECT_EQ(json_of(client_->Get("/api/status"))["forced"], Json::array());
    // The path exists for other methods, hence 405 and not 404.
    const auto listed = client_->Get("/api/forces");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 405) << "the status lists them";
}

// One symbol's row by its name, whatever part of the table it is: a
// script need not fetch the table for one value.
TEST_F(WebTest, OneSymbolIsReadByItsNameAsGetPrintsIt) {
    // path is the name as the request spells it, name as the answer has to give it back: %5B2%5D
    // stands for [2] and %2E for the dot.
    struct Named {
        std::string path;  // after /api/symbols/
        std::string name;
        std::string type;
    };
    // One of the symbols below is forced beforehand, so that forced has to be true for exactly one
    // of the five and false for the others.
    ASSERT_TRUE(
        client_->Put("/api/forces/MAIN.iSetpoint", R"({"value": "7"})", "application/json"));
    for (const Named &n : std::vector<Named>{
             {"MAIN.wStatus", "MAIN.wStatus", "WORD"},
             {"MAIN.aLevels[3]", "MAIN.aLevels[3]", "INT"},
             {"MAIN.aMotors%5B2%5D.fSpeed", "MAIN.aMotors[2].fSpeed", "REAL"},
             {"MAIN%2EsName", "MAIN.sName", "STRING(20)"},
             {"MAIN.iSetpoint", "MAIN.iSetpoint", "INT"},
         }) {
        const auto r = client_->Get("/api/symbols/" + n.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << n.path << ": " << r->body;
        EXPECT_EQ(json_of(r), Json({{"name", n.name},
                                    {"type", n.type},
                                    {"value", get_value(n.name)},
                                    {"forced", n.name == "MAIN.iSetpoint"}}))
            << n.path;
    }
    // The array has the elements 0 to 4, so 5 is the first index beyond it. The answer is 404 as
    // for an unknown name, but its text says which part of the name is at fault.
    const auto unknown = client_->Get("/api/symbols/MAIN.aLevels[5]");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(json_of(unknown)["error"],
              "unknown symbol: MAIN.aLevels[5] (MAIN.aLevels is "
              "ARRAY[0..4] OF INT: index 5 lies outside 0..4)");
}

TEST_F(WebTest, SetWritesTheValueAsSetTakesItAndAnswersItAsItIsNow) {
    const auto r =
        client_->Put("/api/symbols/MAIN.wStatus", R"({"value": "3855"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // 3855 is 15 * 256 + 15, which is 16#0F0F. The answer is thus the value in the type's own form
    // and not an echo of the text that was sent.
    EXPECT_EQ(
        json_of(r),
        Json(
            {{"name", "MAIN.wStatus"}, {"type", "WORD"}, {"value", "16#0F0F"}, {"forced", false}}));
    EXPECT_EQ(get_value("MAIN.wStatus"), "16#0F0F");
    // A string from its characters; a name that needs escaping in a path.
    const auto s =
        client_->Put("/api/symbols/MAIN%2EsName", R"({"value": "Pump <2>"})", "application/json");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, 200) << s->body;
    EXPECT_EQ(json_of(s)["value"], get_value("MAIN.sName")) << "as get prints it";
    // Searched for and not compared whole, because get prints a string with quotes around it.
    EXPECT_NE(get_value("MAIN.sName").find("Pump <2>"), std::string::npos);
    // A name in another case is the symbol, as IEC names are.
    const auto c =
        client_->Put("/api/symbols/main.isetpoint", R"({"value": "7"})", "application/json");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status, 200) << c->body;
    EXPECT_EQ(get_value("MAIN.iSetpoint"), "7");
}

TEST_F(WebTest, StatusCountsTheOtherClientsAndListsWhatIsPending) {
    open_port();
    // Numbers are taken as JSON numbers and as text, in decimal or hex. 0xF005 is 61445, the group
    // that read() goes through; the delay below is on 61443, so it does not hold up the reads.
    auto r = client_->Post("/api/fail", R"({"group": "0xF005", "status": 1808, "count": 2})",
                           "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    r = client_->Post("/api/delay", R"({"group": 61443, "ms": "250", "count": "all"})",
                      "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json_of(r), Json({{"group", 61443}, {"ms", 250}, {"count", "all"}}));

    std::uint32_t value = 0;
    // Uses up the first of the two failures, which is why the status that follows has a count of 1
    // left.
    EXPECT_EQ(read(value), 1808) << "the failure was injected";
    const auto status = client_->Get("/api/status");
    ASSERT_TRUE(status);
    const Json answer = json_of(status);
    // One port and one handle are the test's own. plcsim web talks to the same router and is not
    // counted.
    EXPECT_EQ(answer["ports"], 1);
    EXPECT_EQ(answer["handles"], 1);
    EXPECT_EQ(answer["failures"], Json::parse(R"([{"group":61445,"status":1808,"count":1}])"));
    EXPECT_EQ(answer["delays"], Json::parse(R"([{"group":61443,"ms":250,"count":"all"}])"));
    EXPECT_EQ(read(value), 1808);
    EXPECT_EQ(read(value), 0) << "two failures, then the value";
    // A failure whose count is used up leaves the list; it does not stay there with a count of 0.
    EXPECT_EQ(json_of(client_->Get("/api/status"))["failures"], Json::array());
}

// A body nested depth deep: [[[...1...]]].
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

struct Refusal {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string error;
    // An empty text here sends no Content-Type header at all, which is a case of its own and not
    // the same as an empty header.
    std::string contentType = "application/json";
};

// As a WebTest each case has a router and a plcsim web of its own, so what one case does cannot
// reach the next.
class WebRefusal : public WebTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(WebRefusal, AnswersAStatusAndTheCommandsWords) {
    const Refusal &c = GetParam();
    const auto r = client_->request(
        c.method, c.path,
        c.contentType.empty() ? HttpHeaders{} : HttpHeaders{{"Content-Type", c.contentType}},
        c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    const Json answer = json_of(r);
    ASSERT_TRUE(answer.is_object() && answer["error"].is_string()) << r->body;
    EXPECT_EQ(answer["error"], c.error);
    // plcsim web is unharmed, and nothing was changed.
    EXPECT_EQ(get_value("MAIN.iSetpoint"), "-40");
    // Several cases send a failure of which only one part is wrong. The empty list shows that
    // nothing was ordered from the parts that were right.
    EXPECT_EQ(json_of(client_->Get("/api/status"))["failures"], Json::array());
}

// Many cases stand just beyond a bound: 2147483648 is one more than a signed 32-bit number holds,
// 86400001 ms one more than a day, and nested(16) inside the object around it makes 17 levels
// where 16 are taken. The hundred brackets within a string count as no level at all, so that
// request gets as far as the check of its value.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebRefusal,
    ::testing::Values(
        Refusal{"OutOfRange", "PUT", "/api/symbols/MAIN.iSetpoint", R"({"value": "40000"})", 400,
                "cannot set MAIN.iSetpoint: '40000' is out of range for INT (-32768..32767)"},
        Refusal{"UnknownSymbol", "PUT", "/api/symbols/MAIN.nothing", R"({"value": "1"})", 404,
                "unknown symbol: MAIN.nothing"},
        Refusal{"NotJson", "PUT", "/api/symbols/MAIN.iSetpoint", R"({"value": )", 400,
                "the request is not a JSON object"},
        Refusal{"NoValue", "PUT", "/api/symbols/MAIN.iSetpoint", R"({"text": "1"})", 400,
                "the request needs the value as text: {\"value\": TEXT}"},
        Refusal{"BadGroup", "POST", "/api/fail", R"({"group": "0xZZ", "status": 1})", 400,
                "0xZZ is not a valid group"},
        Refusal{"StatusTooLarge", "POST", "/api/fail", R"({"group": 61445, "status": 2147483648})",
                400, "2147483648 is not a valid status (decimal or 0x hex, 32-bit signed)"},
        Refusal{"NoStatus", "POST", "/api/fail", R"({"group": 61445})", 400,
                "a failure needs a group and a status (and a count, 1 if not)"},
        Refusal{"NegativeCount", "POST", "/api/fail",
                R"({"group": 61445, "status": 1, "count": -1})", 400, "-1 is not a valid count"},
        Refusal{"DelayTooLong", "POST", "/api/delay", R"({"group": 61445, "ms": 86400001})", 400,
                "86400001 is not a valid delay (0 to 86400000 ms)"},
        Refusal{"DelayCountNeitherNumberNorAll", "POST", "/api/delay",
                R"({"group": 61445, "ms": 10, "count": "every"})", 400,
                "every is not a valid count (a number or all)"},
        Refusal{"NoSuchPage", "GET", "/api/nothing", "", 404, "no such page or API"},
        // Nested, odd and foreign bodies; names that are no names.
        Refusal{"GroupNestedFiftyThousandDeep", "POST", "/api/fail",
                R"({"group": )" + nested(50000) + R"(, "status": 1})", 400,
                "the request nests deeper than 16 levels"},
        Refusal{"ValueNestedSeventeenDeep", "PUT", "/api/symbols/MAIN.iSetpoint",
                R"({"value": )" + nested(16) + "}", 400, "the request nests deeper than 16 levels"},
        Refusal{"BracketsInsideTextAreText", "PUT", "/api/symbols/MAIN.iSetpoint",
                R"({"value": ")" + std::string(100, '[') + R"("})", 400,
                "cannot set MAIN.iSetpoint: '" + std::string(100, '[') + "' is not a whole number"},
        Refusal{"NulInTheName", "PUT", "/api/symbols/MAIN.iSetpoint%00evil", R"({"value": "1"})",
                400, "a symbol's name holds no control characters"},
        Refusal{"NewlineInTheName", "PUT", "/api/symbols/MAIN.iSetpoint%0A", R"({"value": "1"})",
                400, "a symbol's name holds no control characters"},
        Refusal{"DeleteInTheName", "PUT", "/api/symbols/MAIN.iSetpoint%7F", R"({"value": "1"})",
                400, "a symbol's name holds no control characters"},
        Refusal{"BrokenEscapeInTheName", "PUT", "/api/symbols/MAIN.iSetpoint%zz",
                R"({"value": "1"})", 400, "the symbol's name in the path is not well escaped"},
        Refusal{"EscapeCutShort", "PUT", "/api/symbols/MAIN.iSetpoint%4", R"({"value": "1"})", 400,
                "the symbol's name in the path is not well escaped"},
        Refusal{"ChangeAsText", "PUT", "/api/symbols/MAIN.iSetpoint", R"({"value": "1"})", 415,
                "a change is sent as JSON: Content-Type: application/json", "text/plain"},
        Refusal{"ChangeAsAForm", "POST", "/api/fail", "group=61445&status=1", 415,
                "a change is sent as JSON: Content-Type: application/json",
                "application/x-www-form-urlencoded"},
        Refusal{"ChangeWithoutAType", "POST", "/api/fail", R"({"group": 61445, "status": 1})", 415,
                "a change is sent as JSON: Content-Type: application/json", ""}),
    [](const auto &info) { return info.param.name; });

// What plcsim web says of the router on standard error: a line each time
// it finds none or one again, never a line for each of its tries, and its
// end as serve says it.
TEST(WebRouterLines, SayOnceWhenNoRouterServesAndWhenOneServes) {
    // Nothing exists at the socket's path yet: plcsim web is started before any router, and its
    // first line has to say so.
    TempDir dir;
    const std::string socket = dir.path() + "/sock";
    WebProcess web(socket);
    ASSERT_TRUE(web.ready()) << web.process().err();
    const std::string none = "plcsim: no router running at " + socket +
                             " (No such file or directory): start one with plcsim serve; "
                             "plcsim web waits for one\n";
    ASSERT_TRUE(eventually([&] { return web.process().err() == none; })) << web.process().err();

    // Something that takes connections and closes them at once: no router
    // either. plcsim web's tries are counted as they come.
    const int listener = listening_socket(socket);
    ASSERT_GE(listener, 0);
    // accept waits for the next try, so three rounds prove three tries without a sleep or a guess
    // at how often plcsim web looks.
    for (int tries = 0; tries < 3; ++tries) {
        const int tried = accept(listener, nullptr, nullptr);
        ASSERT_GE(tried, 0);
        close(tried);
    }
    // The listener and its file have to go before serve starts at the same path, since closing a
    // Unix socket leaves its file behind.
    close(listener);
    unlink(socket.c_str());
    EXPECT_EQ(web.process().err(), none) << "a line for each try";

    std::string said = none + "plcsim: a router serves at " + socket + " now\n";
    {
        BackgroundCommand router(PLCSIM_PROGRAM, {"serve", "--socket", socket});
        // The whole of standard error is compared, not searched, so a line too many at any point
        // fails the test. said grows by one expected line with each thing that happens.
        ASSERT_TRUE(eventually([&] { return web.process().err() == said; })) << web.process().err();
        ASSERT_TRUE(exited_with(router.stop(SIGTERM)));
    }
    said += "plcsim: the router at " + socket +
            " has gone away; plcsim web waits for one to serve again\n";
    ASSERT_TRUE(eventually([&] { return web.process().err() == said; })) << web.process().err();

    ASSERT_TRUE(exited_with(web.process().stop(SIGINT)));
    EXPECT_EQ(web.process().err(), said + "plcsim: stopped\n");
}

// A parameter after the media type does not make it another type; the 415 in the cases above is
// for other types and for none.
TEST_F(WebTest, AChangeAsJsonWithACharsetIsTaken) {
    const auto r = client_->request("PUT", "/api/symbols/MAIN.iSetpoint",
                                    {{"Content-Type", "application/json; charset=utf-8"}},
                                    R"({"value": "12"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(get_value("MAIN.iSetpoint"), "12");
}

TEST_F(WebTest, WithoutARouterItSaysSoAndCarriesOnWhenOneServesAgain) {
    ASSERT_TRUE(exited_with(router_.stop(SIGTERM)));
    const auto gone = client_->Get("/api/symbols");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 503);
    // rfind from position 0 can match only at the start, so 0 means that the error begins with
    // these words. What follows them is left open.
    EXPECT_EQ(json_of(gone)["error"].get<std::string>().rfind(
                  "no router running at " + router_.socket(), 0),
              0U)
        << gone->body;

    // Started on the same socket but without the example symbols, so its table has a total of 1
    // where the old one had 43. That is how the check below tells the two routers apart.
    BackgroundCommand again(PLCSIM_PROGRAM, {"serve", "--socket", router_.socket()});
    // plcsim web finds the new router by itself some time after it serves, and answers in between
    // may still be 503; hence the polling.
    ASSERT_TRUE(eventually([&] {
        const auto r = client_->Get("/api/symbols");
        return r && r->status == 200;
    }));
    EXPECT_EQ(json_of(client_->Get("/api/symbols"))["total"], 1) << "the new router's table";
    EXPECT_TRUE(eventually([&] {
        return again.err().find("reads the trace") != std::string::npos;
    })) << "plcsim web reads the new router's trace: "
        << again.err();
}

TEST(WebCommandLine, ListensOnLoopbackOnlyAndEndsOnTheSignals) {
    const RouterProcess router;
    ASSERT_TRUE(router.ready());
    for (const char *listen : {"192.0.2.1:0", "0.0.0.0:8080", "example.com:80", "[2001:db8::1]:0",
                               "[::ffff:127.0.0.1]:0", "[::]:0"}) {
        const CommandResult r = plcsim(router.socket(), {"web", "--listen", listen});
        EXPECT_TRUE(r.exited(2)) << listen;
        EXPECT_NE(r.err.find("plcsim web listens on a loopback address only"), std::string::npos)
            << r.err;
    }
    // Here the argument itself does not do: a port one above the largest, an empty port, hosts
    // without a port that are no loopback. The message starts with the option and the argument as
    // they were given.
    for (const char *listen : {"127.0.0.1:65536", "127.0.0.1:", "example.com", "[2001:db8::1]"}) {
        const CommandResult r = plcsim(router.socket(), {"web", "--listen", listen});
        EXPECT_TRUE(r.exited(2)) << listen << ": " << r.err;
        EXPECT_NE(r.err.find("--listen " + std::string(listen) + ": "), std::string::npos) << r.err;
    }
    // A port in use ends the second plcsim web with 1, not with the 2 of a bad command line, and
    // the first one still ends with 0 on either signal.
    for (const int signal : {SIGINT, SIGTERM}) {
        WebProcess web(router.socket());
        ASSERT_TRUE(web.ready());
        // A port taken: the second one says so and ends.
        const CommandResult taken =
            plcsim(router.socket(), {"web", "--listen", "127.0.0.1:" + std::to_string(web.port())});
        EXPECT_TRUE(taken.exited(1)) << taken.err;
        EXPECT_NE(taken.err.find("cannot listen on 127.0.0.1:"), std::string::npos) << taken.err;
        EXPECT_TRUE(exited_with(web.process().stop(signal), 0)) << signal;
    }
}

// A socket of the test's own listening on [::1] (port 0: a free one);
// -1 where this machine has no IPv6 loopback.
int listen_on_ipv6_loopback(std::uint16_t port) {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    // The order of the tests matters: bind and listen run only on a socket that was made, and the
    // block below closes it only then.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd, 4) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// Tells which port the kernel chose when 0 was asked for. The address is read as an IPv6 one, so
// fd has to be a socket of that family, as listen_on_ipv6_loopback makes it.
std::uint16_t port_of(int fd) {
    sockaddr_in6 addr{};
    socklen_t size = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size);
    return ntohs(addr.sin6_port);
}

// A host without a port listens on a free one, as no --listen does.
class WebHostAlone : public ::testing::TestWithParam<const char *> {};

TEST_P(WebHostAlone, ListensOnAFreePort) {
    const RouterProcess router;
    ASSERT_TRUE(router.ready());
    if (std::string(GetParam()).find("::1") != std::string::npos) {
        const int probe = listen_on_ipv6_loopback(0);
        if (probe < 0) {
            GTEST_SKIP() << "no IPv6 loopback here";
        }
        close(probe);
    }
    WebProcess web(router.socket(), {"--listen", GetParam()});
    ASSERT_TRUE(web.ready()) << web.process().err();
    EXPECT_NE(web.port(), 0);
    EXPECT_TRUE(exited_with(web.process().stop(SIGTERM), 0));
}

INSTANTIATE_TEST_SUITE_P(Hosts, WebHostAlone,
                         ::testing::Values("127.0.0.1", "localhost", "[::1]", "::1"));

TEST(WebCommandLine, LocalhostIsEveryLoopbackItNamesOrNone) {
    const RouterProcess router;
    ASSERT_TRUE(router.ready());
    // The probe serves twice: it shows that there is an IPv6 loopback, and it goes on holding its
    // port while plcsim web is refused. It must not be closed before that check.
    const int probe = listen_on_ipv6_loopback(0);
    if (probe < 0) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    // Another process holds [::1]:P: localhost:P is not all plcsim web's,
    // so it does not listen at all, and says why.
    const std::uint16_t taken = port_of(probe);
    const CommandResult refused =
        plcsim(router.socket(), {"web", "--listen", "localhost:" + std::to_string(taken)});
    EXPECT_TRUE(refused.exited(1)) << refused.err;
    EXPECT_EQ(refused.err, "plcsim: cannot listen on localhost:" + std::to_string(taken) +
                               ": Address already in use\n");
    close(probe);

    // A free port of localhost is free on both, and both answer.
    WebProcess web(router.socket(), {"--listen", "localhost:0"});
    ASSERT_TRUE(web.ready()) << web.process().out() << web.process().err();
    EXPECT_TRUE(web.address().starts_with("http://localhost:" + std::to_string(web.port()) + "/"))
        << web.address();
    // Port 0 has to come out as the same number on both addresses, as the one port printed is
    // tried on each.
    for (const bool ipv6 : {false, true}) {
        const int fd = connect_loopback(web.port(), ipv6);
        EXPECT_GE(fd, 0) << (ipv6 ? "[::1]" : "127.0.0.1") << " listened on";
        if (fd >= 0) {
            close(fd);
        }
    }
    const auto page = web.client()->Get("/", {{"Host", "localhost:" + std::to_string(web.port())}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
}

// [::1]:PORT, its colons and all: plcsim web listens there, prints the
// address in brackets, and answers the page asked for by it.
TEST(WebCommandLine, ListensOnTheIpv6LoopbackInBrackets) {
    const RouterProcess router;
    ASSERT_TRUE(router.ready());
    const int probe = listen_on_ipv6_loopback(0);
    if (probe < 0) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    close(probe);
    WebProcess web(router.socket(), {"--listen", "[::1]:0"});
    ASSERT_TRUE(web.ready()) << web.process().out() << web.process().err();
    const std::string host = "[::1]:" + std::to_string(web.port());
    EXPECT_TRUE(web.address().starts_with("http://" + host + "/")) << web.address();
    const int fd = connect_loopback(web.port(), true);
    ASSERT_GE(fd, 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // Filled with zeros, and one byte less is received than it holds, so that it always ends as a
    // C string.
    char head[64] = {};
    EXPECT_GT(recv(fd, head, sizeof head - 1, 0), 0);
    EXPECT_TRUE(std::string(head).starts_with("HTTP/1.1 200 ")) << head;
    close(fd);
}

TEST(WebCommandLine, APrivilegedPortIsRefusedForWantOfPermission) {
    // The lowest port that needs no privilege can be changed on Linux, so it is read and not
    // assumed. Where the file cannot be opened, the usual 1024 stays.
    std::ifstream lowest("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int unprivileged = 1024;
    lowest >> unprivileged;
    if (unprivileged <= 80) {
        GTEST_SKIP() << "port 80 is no privileged port here";
    }
    const RouterProcess router;
    ASSERT_TRUE(router.ready());
    // As root, as another user, who may not take it.
    std::vector<std::string> args = {"web", "--listen", "127.0.0.1:80", "--socket",
                                     router.socket()};
    std::string program = PLCSIM_PROGRAM;
    // Root may take any port, so as root the command is run through setpriv as user 65534 without
    // groups. program has to go into the arguments before it is overwritten with the path of
    // setpriv.
    if (geteuid() == 0) {
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
        program = "/usr/bin/setpriv";
    }
    const CommandResult r = run_command(program, args);
    EXPECT_TRUE(r.exited(1)) << r.err;
    EXPECT_EQ(r.err, "plcsim: cannot listen on 127.0.0.1:80: Permission denied\n");
}

// ----- who may use it -----

struct Access {
    const char *name;
    const char *method;
    const char *path;
    int status;
    // What the request carries: the token (right, wrong or none), a Host
    // and an Origin, "" for those that stand as a browser would send them.
    // "right", "lower-case" (the scheme's name), "wrong-first", "wrong-middle",
    // "wrong-last" (one digit changed), "short" (one digit less), "long" (one
    // more), "basic" (another scheme), "none"
    const char *token;
    const char *host;  // "" for 127.0.0.1:PORT; "PORT" is replaced by the port
    const char *origin;
    const char *fetchSite = "";  // Sec-Fetch-Site, as a browser sends it
};

class WebAccess : public WebTest, public ::testing::WithParamInterface<Access> {};

TEST_P(WebAccess, OnlyWithTheTokenAtItsOwnAddressFromItsOwnPage) {
    const Access &c = GetParam();
    // The cases are fixed before any plcsim web runs, so they write PORT where the port belongs
    // and it is filled in here. A text without it stays as it is.
    const auto with_port = [this](std::string s) {
        if (const auto at = s.find("PORT"); at != std::string::npos) {
            s.replace(at, 4, std::to_string(web_.port()));
        }
        return s;
    };
    HttpHeaders headers;
    const std::string token = c.token;
    // A 0 becomes 1 and every other digit 0, so the digit surely differs while the token keeps its
    // length and stays hexadecimal. Only a comparison of all its digits can refuse it.
    const auto digit_changed = [](std::string t, std::size_t at) {
        t[at] = t[at] == '0' ? '1' : '0';
        return t;
    };
    const std::string &right = web_.token();
    // "none" matches no branch and so sends no Authorization. A misspelt word in a case would do
    // the same.
    if (token == "right") {
        headers.emplace_back("Authorization", "Bearer " + right);
    } else if (token == "lower-case") {
        headers.emplace_back("Authorization", "bearer " + right);
    } else if (token == "wrong-first") {
        headers.emplace_back("Authorization", "Bearer " + digit_changed(right, 0));
    } else if (token == "wrong-middle") {
        headers.emplace_back("Authorization", "Bearer " + digit_changed(right, right.size() / 2));
    } else if (token == "wrong-last") {
        headers.emplace_back("Authorization", "Bearer " + digit_changed(right, right.size() - 1));
    } else if (token == "short") {
        headers.emplace_back("Authorization", "Bearer " + right.substr(0, right.size() - 1));
    } else if (token == "long") {
        headers.emplace_back("Authorization", "Bearer " + right + "0");
    } else if (token == "basic") {
        headers.emplace_back("Authorization", "Basic " + right);
    }
    if (*c.host != '\0') {
        headers.emplace_back("Host", with_port(c.host));
    }
    if (*c.origin != '\0') {
        headers.emplace_back("Origin", with_port(c.origin));
    }
    if (*c.fetchSite != '\0') {
        headers.emplace_back("Sec-Fetch-Site", c.fetchSite);
    }
    // A client without a token, since one that has it would add an Authorization line of its own
    // beside the one built above.
    const auto bare = web_.client(false);
    const std::string method = c.method;
    if (method == "POST") {
        headers.emplace_back("Content-Type", "application/json");
    }
    const auto r =
        bare->request(method, c.path, headers,
                      method == "POST" ? R"({"group": 61445, "status": 9, "count": 1})" : "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // Every answer, a refusal too, allows only the page's own script and
    // style, and no sniffing.
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
              "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(r->has_header("Set-Cookie"));
    // Checked in both directions: an answer of 400 or more has to close the connection, and one
    // below that must not say so.
    EXPECT_EQ(r->get_header_value("Connection") == "close", c.status >= 400)
        << "a refused request's connection is closed";
    // Looked up by client_, which has the right token. A failure may be pending only after the
    // POST that got 200; a request that was refused and carried out all the same would show here.
    const bool failed = !json_of(client_->Get("/api/status"))["failures"].empty();
    EXPECT_EQ(failed, method == "POST" && c.status == 200) << "only an accepted change changes";
}

// The page and its script come without a token, because a browser sends neither a bearer nor the
// part after # when it opens an address. An origin counts with its port, so a page on port 1 of
// the same host is a foreign one; "null" is what a browser sends for an origin it does not
// disclose. Of the Sec-Fetch-Site values only same-origin and none get through, and none is what
// an address typed by the user gives.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebAccess,
    ::testing::Values(
        Access{"PageWithoutToken", "GET", "/", 200, "none", "", ""},
        Access{"ScriptWithoutToken", "GET", "/app.js", 200, "none", "", ""},
        Access{"ApiWithoutToken", "GET", "/api/symbols", 401, "none", "", ""},
        Access{"TraceWithoutToken", "GET", "/api/trace", 401, "none", "", ""},
        Access{"FirstDigitWrong", "GET", "/api/symbols", 401, "wrong-first", "", ""},
        Access{"MiddleDigitWrong", "GET", "/api/symbols", 401, "wrong-middle", "", ""},
        Access{"LastDigitWrong", "GET", "/api/symbols", 401, "wrong-last", "", ""},
        Access{"TokenADigitShort", "GET", "/api/symbols", 401, "short", "", ""},
        Access{"TokenWithADigitMore", "GET", "/api/symbols", 401, "long", "", ""},
        Access{"TokenAsAnotherScheme", "GET", "/api/symbols", 401, "basic", "", ""},
        Access{"ChangeWithoutToken", "POST", "/api/fail", 401, "none", "", ""},
        Access{"WithToken", "GET", "/api/symbols", 200, "right", "", ""},
        Access{"SchemeInLowerCase", "GET", "/api/symbols", 200, "lower-case", "", ""},
        Access{"AsLocalhost", "GET", "/api/symbols", 200, "right", "localhost:PORT", ""},
        Access{"ForeignHost", "GET", "/api/symbols", 403, "right", "attacker.example:PORT", ""},
        Access{"RebindingHostOnAnotherPort", "GET", "/", 403, "right", "127.0.0.1:1", ""},
        Access{"ChangeFromItsOwnPage", "POST", "/api/fail", 200, "right", "",
               "http://127.0.0.1:PORT", "same-origin"},
        Access{"ChangeFromAForeignOrigin", "POST", "/api/fail", 403, "right", "",
               "http://attacker.example"},
        Access{"ChangeFromAnotherPortsPage", "POST", "/api/fail", 403, "right", "",
               "http://127.0.0.1:1"},
        Access{"ChangeFromAnOpaqueOrigin", "POST", "/api/fail", 403, "right", "", "null"},
        Access{"ReadFromAForeignOrigin", "GET", "/api/status", 403, "right", "",
               "http://attacker.example"},
        Access{"PageOpenedByTheUser", "GET", "/", 200, "none", "", "", "none"},
        Access{"ReadFromItsOwnPage", "GET", "/api/status", 200, "right", "", "", "same-origin"},
        Access{"ReadFromAnotherPortOfThisHost", "GET", "/api/status", 403, "right", "", "",
               "same-site"},
        Access{"ChangeFromAnotherSite", "POST", "/api/fail", 403, "right", "", "", "cross-site"},
        Access{"PageFramedOrLinkedFromAnotherSite", "GET", "/", 403, "none", "", "", "cross-site"}),
    CaseName{});

TEST_F(WebTest, NoCookieIsSetAndNeitherACookieNorTheAddressCarriesTheToken) {
    const auto bare = web_.client(false);
    // A token in the page's query is ignored, not refused: the page needs none, so this is 200,
    // while the API below answers 401 to the same query.
    const auto page = bare->Get("/?token=" + web_.token());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<script src=\"/app.js\""), std::string::npos);
    EXPECT_FALSE(page->has_header("Set-Cookie"));
    const std::string cookie =
        "plcsim_workbench_" + std::to_string(web_.port()) + "=" + web_.token();
    // A browser would attach a cookie to requests by itself, also to those another site causes,
    // and a query ends up in histories. The token must therefore count in neither, even when it is
    // the right one.
    for (const auto &[what, path, headers] :
         std::vector<std::tuple<std::string, std::string, HttpHeaders>>{
             {"the token in the query", "/api/status?token=" + web_.token(), {}},
             {"the token as a cookie", "/api/status", {{"Cookie", cookie}}},
             {"the token as the page's own cookie",
              "/api/status",
              {{"Cookie", "token=" + web_.token()}}},
         }) {
        const auto r = bare->Get(path, headers);
        ASSERT_TRUE(r) << what;
        EXPECT_EQ(r->status, 401) << what;
    }
}

TEST_F(WebTest, ThePageHasNoInlineScriptAndPutsNoDataInAsMarkup) {
    const auto page = client_->Get("/");
    ASSERT_TRUE(page);
    // Every <script> names its source; the policy would refuse any other.
    std::vector<std::string> sources;
    // Goes through every script element. src has to follow directly after the tag's name, so an
    // inline script stops the test here.
    for (std::size_t at = page->body.find("<script"); at != std::string::npos;
         at = page->body.find("<script", at + 1)) {
        ASSERT_EQ(page->body.compare(at, 13, "<script src=\""), 0);
        // 13 is the length of the opening up to and including the quote before the path.
        const std::size_t from = at + 13;
        sources.push_back(page->body.substr(from, page->body.find('"', from) - from));
    }
    EXPECT_EQ(sources, (std::vector<std::string>{"/app.js"}));
    // The script is modules: each one it imports ("from './x.js'") is
    // served and read as well.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // A copy and not a reference: the loop below adds to sources, which may move its strings
        // to new memory. The outer loop goes by index for the same reason, and so reaches the
        // modules added on the way.
        const std::string source = sources[i];
        const auto script = client_->Get(source);
        ASSERT_TRUE(script) << source;
        EXPECT_EQ(script->status, 200) << source;
        for (std::size_t at = script->body.find("from './"); at != std::string::npos;
             at = script->body.find("from './", at + 1)) {
            // Seven characters on from the match is the slash after the dot, so an import of
            // './groups.js' gives /groups.js, the path the server knows it by.
            const std::size_t from = at + 7;
            const std::string imported =
                script->body.substr(from, script->body.find('\'', from) - from);
            // A module that is already listed is not added again; two that import each other would
            // otherwise keep the loop going for ever.
            if (std::find(sources.begin(), sources.end(), imported) == sources.end()) {
                sources.push_back(imported);
            }
        }
        // These turn text into markup or code. Names and values from the router are shown by the
        // page, so none of the scripts may contain one.
        for (const char *sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                                 "eval(", "new Function"}) {
            EXPECT_EQ(script->body.find(sink), std::string::npos) << source << ": " << sink;
        }
    }
    // Proves that the walk followed an import at all. If the scripts spelled their imports another
    // way, app.js alone would be looked at and the checks above would pass.
    EXPECT_NE(std::find(sources.begin(), sources.end(), "/groups.js"), sources.end());
}

// ----- the trace -----

// An event stream read on a thread of its own, its events kept, as the
// page reads it: a fetch with the token as a bearer.
class EventStream {
public:
    explicit EventStream(const WebProcess &web, const HttpHeaders &headers = {})
        // Not the megabytes the kernel would grow it to, so that a slow
        // reader soon falls behind.
        : fd_(connect_loopback(web.port(), false, 128 * 1024)) {
        std::string request = "GET /api/trace HTTP/1.1\r\nHost: " + web.host() +
                              "\r\nAuthorization: Bearer " + web.token() + "\r\n";
        for (const auto &[name, value] : headers) {
            request.append(name).append(": ").append(value).append("\r\n");
        }
        request += "\r\n";
        // The reader starts only when the request went out whole. Otherwise there is no thread to
        // join, and the stream simply stays empty, which the tests see as a wait that fails.
        if (fd_ >= 0 && send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(request.size())) {
            // Started in the constructor's body, when every member the thread uses has been made.
            thread_ = std::thread([this] { read_all(); });
        }
    }
    ~EventStream() {
        // First the flag, then the join, then the close. Were the descriptor closed earlier, the
        // thread could still poll a number that by then belongs to another connection.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    EventStream(const EventStream &) = delete;
    EventStream &operator=(const EventStream &) = delete;

    // The objects of the events so far.
    std::vector<Json> events() const {
        // Decodes everything received so far on each call, from a copy taken under the lock, so a
        // test may call it while the thread goes on reading. An event that has arrived in part is
        // left out until the rest of it comes.
        std::vector<Json> out;
        const std::string text = dechunked(body());
        const std::size_t whole = text.rfind("\n\n");  // the events received whole
        std::istringstream in(whole == std::string::npos ? "" : text.substr(0, whole));
        for (std::string line; std::getline(in, line);) {
            // Only data lines carry the objects; other lines of the stream are passed over. A text
            // that is no JSON gives a discarded value in the list, so it is counted and can fail a
            // check.
            if (line.starts_with("data: ")) {
                out.push_back(Json::parse(line.substr(6), nullptr, false));
            }
        }
        return out;
    }
    std::string content_type() const { return header("Content-Type"); }
    bool nosniff() const { return header("X-Content-Type-Options") == "nosniff"; }
    // A slow stream reads far slower than a busy router traces.
    void slow_down(bool slow) { slow_ = slow; }
    bool has(const std::function<bool(const Json &)> &matches) const {
        const auto all = events();
        return std::any_of(all.begin(), all.end(), matches);
    }

private:
    void read_all() {
        char chunk[16384];
        while (!stop_) {
            // Waits 50 ms at most, so that the thread sees stop_ soon even on a stream where
            // nothing arrives.
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) {
                continue;
            }
            // Some 4 KiB at a time when slow: 200 KiB a second.
            const ssize_t n = recv(fd_, chunk, slow_ ? 4096 : sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            // The pause comes before the lock is taken, so a slow stream does not keep events()
            // waiting.
            if (slow_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const std::lock_guard lock(mutex_);
            raw_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::string body() const {
        const std::lock_guard lock(mutex_);
        // Empty until the head has come whole, so that no part of a header is taken for a chunk.
        const std::size_t end = raw_.find("\r\n\r\n");
        return end == std::string::npos ? "" : raw_.substr(end + 4);
    }
    std::string header(const std::string &name) const {
        const std::lock_guard lock(mutex_);
        // The head has to be complete, and a match beyond its end, in the events, does not count.
        // The name is compared in exactly the case the server writes, unlike in HttpAnswer.
        const std::size_t end = raw_.find("\r\n\r\n");
        const std::string mark = "\r\n" + name + ": ";
        const std::size_t at = raw_.find(mark);
        if (end == std::string::npos || at == std::string::npos || at > end) {
            return {};
        }
        const std::size_t from = at + mark.size();
        return raw_.substr(from, raw_.find("\r\n", from) - from);
    }

    int fd_;
    // Guards raw_, the one thing that both threads touch and that is not atomic; mutable because
    // the const readers lock it too.
    mutable std::mutex mutex_;
    std::string raw_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> slow_{false};
    std::thread thread_;
};

TEST_F(WebTest, TheTraceStreamsEachEventAsTraceJsonPrintsItAndMarkupStaysText) {
    EventStream stream(web_);
    // The content type stays empty until the whole head is there, so this waits until plcsim web
    // has answered the stream.
    ASSERT_TRUE(eventually([&] { return !stream.content_type().empty(); }));
    EXPECT_EQ(stream.content_type(), "text/event-stream");
    EXPECT_TRUE(stream.nosniff());
    open_port();
    std::uint32_t value = 0;
    ASSERT_EQ(read(value), 0);
    // A client asks for a symbol by a name that is markup.
    const std::string markup = "<script>alert(1)</script><img src=x onerror=alert(2)>";
    std::vector<char> name(markup.begin(), markup.end());
    // The name is sent with its closing zero byte, which the length includes. No symbol is called
    // so, and 7012 is the status for that.
    name.push_back('\0');
    std::uint32_t handle = 0;
    EXPECT_EQ(KivSyncReadWriteReq(&addr_, KIV_GROUP_HANDLE_BY_NAME, 0, 4, &handle,
                                  static_cast<std::uint32_t>(name.size()), name.data()),
              7012);
    ASSERT_TRUE(eventually([&] {
        return stream.has([&](const Json &e) { return e.value("written_text", "") == markup; });
    })) << "the name arrives as the text it is, inside a JSON string";
    // value() gives its second argument where the key is missing, so events of other kinds are
    // passed over and do not throw. For the status that argument is -1, since a missing one must
    // not pass for 0, success.
    EXPECT_TRUE(stream.has([](const Json &e) {
        return e.value("event", "") == "request" && e.value("group", 0) == 0xF005 &&
               e.value("symbol", "") == "MAIN.PLCVar" && e.value("status", -1) == 0;
    }));
    for (const Json &e : stream.events()) {
        EXPECT_TRUE(e.is_object() && e.contains("time") && e.contains("pid")) << e;
    }
}

TEST_F(WebTest, APageThatReconnectsGoesOnAfterTheLastEventItSaw) {
    open_port();
    std::uint32_t value = 0;
    ASSERT_EQ(read(value), 0);
    std::uint64_t last = 0;
    {
        EventStream first(web_);
        // The count taken below stands for the number of the last event, which holds because this
        // stream has seen the trace from its first line on. Four events at least have to be in
        // before the read is among them.
        ASSERT_TRUE(eventually([&] { return first.events().size() >= 4; }));  // open .. read
        last = first.events().size();
    }
    ASSERT_EQ(read(value), 0);
    EventStream again(web_, {{"Last-Event-ID", std::to_string(last)}});
    ASSERT_TRUE(eventually([&] { return !again.events().empty(); }));
    // Gives a line too many the time to arrive. Without the pause the count would be checked as
    // soon as the first event came, and one sent twice could slip through.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto events = again.events();
    ASSERT_EQ(events.size(), 1U) << "only the read after the first stream ended";
    EXPECT_EQ(events[0]["group"], 0xF005);
}

TEST_F(WebTest, ANewStreamStartsWithTheLast200LinesNoneOfThemLost) {
    open_port();
    std::uint32_t value = 0;
    // A request for a name no symbol has, told apart from the reads.
    const auto ask_for = [&](const std::string &text) {
        std::vector<char> name(text.begin(), text.end());
        name.push_back('\0');
        std::uint32_t handle = 0;
        return KivSyncReadWriteReq(&addr_, KIV_GROUP_HANDLE_BY_NAME, 0, 4, &handle,
                                   static_cast<std::uint32_t>(name.size()), name.data());
    };
    const auto has = [](const EventStream &stream, const std::string &text) {
        return stream.has([&](const Json &e) { return e.value("written_text", "") == text; });
    };
    {
        EventStream first(web_);
        // More than the 200 lines a new stream starts with, so that there are older ones which
        // have to be left out.
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(read(value), 0);
        }
        ASSERT_EQ(ask_for("no.such.one"), 7012);
        ASSERT_TRUE(eventually([&] { return has(first, "no.such.one"); }))
            << "the relay holds every line so far";
    }
    EventStream fresh(web_);
    // The wait comes before the second request on purpose. Sent earlier, that request could be
    // among the 200 lines the stream starts with, and the count below would be 200 and not 201.
    ASSERT_TRUE(eventually([&] { return fresh.events().size() >= 200; }));
    // One more request marks the end of what the stream started with.
    ASSERT_EQ(ask_for("no.such.two"), 7012);
    ASSERT_TRUE(eventually([&] { return has(fresh, "no.such.two"); }));
    const auto events = fresh.events();
    EXPECT_EQ(events.size(), 201U) << "the last 200 lines, then the request";
    for (const Json &e : events) {
        EXPECT_NE(e.value("event", ""), "lost") << "a line a new stream never missed: " << e;
    }
}

// ----- bounds -----

// A connection that asks for the trace and never reads, with a receive
// buffer as small as the kernel allows.
int stalled_stream(const WebProcess &web) {
    // A socket without time-outs, whose buffer is set before connect so that the small window
    // holds from the start. The descriptor is the caller's to close.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(web.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    const std::string request = "GET /api/trace HTTP/1.1\r\nHost: " + web.host() +
                                "\r\nAuthorization: Bearer " + web.token() + "\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The kernel writes the line as a label, blanks, a number and its unit: of "VmRSS:   5120 kB"
    // stol skips the blanks and stops at the unit, which gives 5120. Without such a line the
    // result is -1.
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST_F(WebTest, TwentyStalledStreamsLoseLinesAndLeaveEveryoneElseServed) {
    // Twenty stay below the 32 streams that can be open at once, which leaves a place for the slow
    // reader.
    std::vector<int> stalled;
    for (int i = 0; i < 20; ++i) {
        stalled.push_back(stalled_stream(web_));
        ASSERT_GE(stalled.back(), 0);
    }
    EventStream slow(web_);  // reads slowly while the traffic lasts
    // The head is read at full speed and the stream slowed only afterwards, so that the wait for
    // it is short.
    ASSERT_TRUE(eventually([&] { return !slow.content_type().empty(); }));
    slow.slow_down(true);
    // Measured when all the streams are open, so that the growth is what the traffic costs and not
    // the connections. Under a sanitizer the comparison below is left out, hence the attribute.
    [[maybe_unused]] const long before = resident_kib(web_.process().pid());
    // More trace than the stalled readers' sockets and the ring hold.
    open_port();
    constexpr int READS = 8000;
    int answered = 0;
    std::uint32_t value = 0;
    for (int i = 0; i < READS; ++i) {
        // Counted and not asserted one by one. Each read waits for its answer, so a router that
        // had to wait for its trace readers would fail reads or hold up this loop.
        answered += read(value) == 0 ? 1 : 0;
    }
    EXPECT_EQ(answered, READS) << "the router was never held up by plcsim web";
    // Back to full speed, so that the reader can catch up with the last event, which is waited for
    // below.
    slow.slow_down(false);

    // The page and the API answer, for many at once.
    std::vector<std::thread> loads;
    loads.reserve(40);
    std::atomic<int> served{0};
    for (int i = 0; i < 40; ++i) {
        // i is copied, because the loop changes it while the threads run. Each thread makes its
        // own client, since a client's connection cannot be shared.
        loads.emplace_back([&, i] {
            const auto c = web_.client();
            const auto r = c->Get(i % 2 == 0 ? "/" : "/api/symbols");
            served += r && r->status == 200 ? 1 : 0;
        });
    }
    for (auto &t : loads) {
        t.join();
    }
    EXPECT_EQ(served, 40);
#ifndef UNDER_SANITIZER  // which keeps freed memory aside, and counts its own
    const long after = resident_kib(web_.process().pid());
    // The limit is 32 MiB for all the streams together, whatever was traced meanwhile: lines that
    // a stalled reader does not take must not pile up.
    EXPECT_LT(after - before, 32 * 1024) << "KiB grown: " << after - before;
#endif

    // Closing the port puts a disconnect at the end of the traffic. Once the slow reader has it,
    // it has got everything it will get, and the lost lines can be added up.
    KivPortClose();
    ASSERT_TRUE(eventually([&] {
        return slow.has([](const Json &e) { return e.value("event", "") == "disconnect"; });
    })) << "the slow reader is served to the end";
    // A reader may fall behind more than once and is told each time how many lines it missed, so
    // the events are summed.
    std::uint64_t lost = 0;
    for (const Json &e : slow.events()) {
        if (e.value("event", "") == "lost") {
            lost += e.value("lines", 0U);
        }
    }
    EXPECT_GT(lost, 0U) << "it fell behind and was told so";
    // Closed only here, so that these readers stall through the whole test.
    for (const int fd : stalled) {
        close(fd);
    }
}

// The status line a new trace stream gets; the stream is closed after it.
std::string new_stream_status(const WebProcess &web) {
    // Closed again at once, so that the question does not itself hold the place it asks about.
    const int fd = connect_loopback(web.port());
    const std::string request = "GET /api/trace HTTP/1.1\r\nHost: " + web.host() +
                                "\r\nAuthorization: Bearer " + web.token() + "\r\n\r\n";
    char head[256] = {};
    // A step that fails makes the later ones drop out, and the result is then an empty text, which
    // matches neither of the statuses the caller compares with.
    const bool asked = fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                                      static_cast<ssize_t>(request.size());
    const ssize_t n = asked ? recv(fd, head, sizeof head - 1, 0) : -1;
    if (fd >= 0) {
        close(fd);
    }
    const std::string got = n > 0 ? std::string(head, static_cast<std::size_t>(n)) : "";
    return got.substr(0, got.find("\r\n"));
}

// Every stream's place taken by a reader that read the head and then
// stopped: while the trace flows, each write that does not go out within
// its deadline closes its stream, however many went out before it, and the
// places come free for new readers.
TEST_F(WebTest, StalledStreamsAreClosedAndGiveTheirPlacesBack) {
    // 32 streams are all the places there are, as the 503 for the next one shows. A change of that
    // bound in plcsim web has to be followed here.
    std::vector<int> stalled;
    for (int i = 0; i < 32; ++i) {
        stalled.push_back(stalled_stream(web_));
        ASSERT_GE(stalled.back(), 0);
        char head[256];
        // Reading the head makes sure that this stream has its place before the next one asks, and
        // that it was not itself refused.
        const ssize_t n = recv(stalled.back(), head, sizeof head, 0);
        ASSERT_GT(n, 0) << "stream " << i;
        ASSERT_TRUE(std::string(head, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200 "));
    }
    ASSERT_EQ(new_stream_status(web_), "HTTP/1.1 503 Service Unavailable") << "every place taken";
    open_port();
    std::uint32_t value = 0;
    std::string status;
    // Lines have to keep flowing, as a stream that is sent nothing has no write that could miss
    // its deadline. So the loop makes 500 reads, asks for a new stream, and goes on until one is
    // taken or a minute has passed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (status != "HTTP/1.1 200 OK" && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 500; ++i) {
            ASSERT_EQ(read(value), 0);
        }
        status = new_stream_status(web_);
    }
    EXPECT_EQ(status, "HTTP/1.1 200 OK") << "a place came free within a minute";
    for (const int fd : stalled) {
        close(fd);
    }
}

// What a connection gets for the bytes it sent: the answer's status line
// and whether the connection was closed after it.
struct RawAnswer {
    std::string statusLine;
    bool closed = false;
};

RawAnswer raw_exchange(std::uint16_t port, const std::string &request) {
    RawAnswer answer;
    const int fd = connect_loopback(port);
    if (fd < 0) {
        return answer;
    }
    // What send returns is not looked at, because the server may refuse and close before it has
    // read a long request. The answer is what counts.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char chunk[4096];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            // 0 is an orderly close; a reset comes when the server closes with bytes still unread.
            // A time-out is neither and leaves closed false, so a server that keeps the connection
            // open is found out after 10 s.
            answer.closed = n == 0 || errno == ECONNRESET;
            break;
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    answer.statusLine = got.substr(0, got.find("\r\n"));
    return answer;
}

struct Malformed {
    const char *name;
    std::string request;  // "HOST" is replaced by 127.0.0.1:PORT
    const char *statusLine;
};

class WebMalformed : public WebTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(WebMalformed, GetsItsStatusAndTheConnectionClosedAndHarmsNoOther) {
    std::string request = GetParam().request;
    // Replaces every HOST, as the case with the same Host twice needs. The search goes on from the
    // same place, which is fine because the text put in holds no HOST, and it leaves the header's
    // name Host alone, whose letters differ in case.
    for (std::size_t at = request.find("HOST"); at != std::string::npos;
         at = request.find("HOST", at)) {
        request.replace(at, 4, web_.host());
    }
    const RawAnswer answer = raw_exchange(web_.port(), request);
    EXPECT_EQ(answer.statusLine, GetParam().statusLine);
    EXPECT_TRUE(answer.closed) << "the connection is closed after a refusal";
    const auto good = client_->Get("/api/status");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200);
}

// BodyTooLarge declares 300000 bytes, sends none of them and has no token: the 401 comes from the
// head alone, before the body is waited for or its size judged. Two Host lines are refused even
// when they say the same, and a path that is too long gets the same 431 as headers that are.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebMalformed,
    ::testing::Values(
        Malformed{"NotHttpAtAll", "NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        Malformed{"UnknownVersion", "GET / HTTP/9.9\r\nHost: HOST\r\n\r\n",
                  "HTTP/1.1 400 Bad Request"},
        Malformed{"TwoHosts", "GET / HTTP/1.1\r\nHost: HOST\r\nHost: attacker.example\r\n\r\n",
                  "HTTP/1.1 400 Bad Request"},
        Malformed{"TwoHostsTheSame", "GET / HTTP/1.1\r\nHost: HOST\r\nHost: HOST\r\n\r\n",
                  "HTTP/1.1 400 Bad Request"},
        Malformed{"NoHost", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        Malformed{"OneHeaderLineTooLong",
                  "GET / HTTP/1.1\r\nHost: HOST\r\nX-Long: " + std::string(20000, 'x') + "\r\n\r\n",
                  "HTTP/1.1 431 Request Header Fields Too Large"},
        Malformed{"TooManyHeaderLines",
                  [] {
                      // Two thousand lines from X-0 to X-1999, each of them short, so that no
                      // single line is what is too long.
                      std::string r = "GET / HTTP/1.1\r\nHost: HOST\r\n";
                      for (int i = 0; i < 2000; ++i) {
                          r += "X-" + std::to_string(i) + ": y\r\n";
                      }
                      return r + "\r\n";
                  }(),
                  "HTTP/1.1 431 Request Header Fields Too Large"},
        Malformed{"PathTooLong",
                  "GET /" + std::string(20000, 'x') + " HTTP/1.1\r\nHost: HOST\r\n\r\n",
                  "HTTP/1.1 431 Request Header Fields Too Large"},
        Malformed{"BodyTooLarge",
                  "PUT /api/symbols/MAIN.sName HTTP/1.1\r\nHost: HOST\r\nContent-Length: 300000\r\n"
                  "\r\n",
                  "HTTP/1.1 401 Unauthorized"},
        Malformed{"RefusedWithoutTheToken", "GET /api/status HTTP/1.1\r\nHost: HOST\r\n\r\n",
                  "HTTP/1.1 401 Unauthorized"},
        Malformed{"NoSuchPage", "GET /nothing HTTP/1.1\r\nHost: HOST\r\n\r\n",
                  "HTTP/1.1 404 Not Found"}),
    CaseName{});

TEST_F(WebTest, ABodyLargerThanTheApiTakesGets413) {
    // Sent with the token, unlike the oversized body among the cases above, so that here it is the
    // size that is refused.
    const auto r =
        client_->Put("/api/symbols/MAIN.sName",
                     R"({"value": ")" + std::string(std::size_t{300} * 1024, 'x') + R"("})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413) << r->body;
    EXPECT_EQ(client_->Get("/api/status")->status, 200);
}

// The bound is the largest body taken, whether its length is declared or
// it comes in chunks: a change padded to exactly 256 KiB is made, one byte
// more is refused and changes nothing.
struct BodyAtTheBound {
    const char *name;
    bool chunked;
    std::size_t extra;  // bytes beyond the bound
    int status;
};

class WebBodyBound : public WebTest, public ::testing::WithParamInterface<BodyAtTheBound> {};

TEST_P(WebBodyBound, IsTakenAndOneByteMoreGets413) {
    const BodyAtTheBound &c = GetParam();
    // Blanks after a JSON value do not change it, so the body can be padded to any length. This
    // text has 19 bytes, and 262144 - 19 = 262125 blanks bring it to the bound exactly.
    const std::string json = R"({"value": "Pump 2"})";
    const std::string body =
        json + std::string(std::size_t{256} * 1024 + c.extra - json.size(), ' ');
    // Connection: close is asked for because raw_exchange reads until the connection ends. After a
    // change that is taken it would otherwise wait for its time-out.
    std::string request = "PUT /api/symbols/MAIN.sName HTTP/1.1\r\nHost: " + web_.host() +
                          "\r\nAuthorization: Bearer " + web_.token() +
                          "\r\nContent-Type: application/json\r\nConnection: close\r\n";
    if (!c.chunked) {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    } else {
        request += "Transfer-Encoding: chunked\r\n\r\n";
        // Exactly 256 KiB makes four chunks of 10000 hex bytes, and one byte more a fifth chunk of
        // size 1. No chunk is over the bound by itself; only their sum is.
        for (std::size_t at = 0; at < body.size(); at += 65536) {
            const std::string chunk = body.substr(at, 65536);
            std::ostringstream size;
            size << std::hex << chunk.size();
            request += size.str() + "\r\n" + chunk + "\r\n";
        }
        request += "0\r\n\r\n";
    }
    const RawAnswer answer = raw_exchange(web_.port(), request);
    EXPECT_EQ(answer.statusLine.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status))
        << answer.statusLine;
    // Read from the router: 'Pump 1' is what the symbol holds at the start, so a body that was
    // refused but written all the same would show.
    EXPECT_EQ(get_value("MAIN.sName"), c.status == 200 ? "'Pump 2'" : "'Pump 1'");
}

INSTANTIATE_TEST_SUITE_P(Framings, WebBodyBound,
                         ::testing::Values(BodyAtTheBound{"OfItsLength", false, 0, 200},
                                           BodyAtTheBound{"OneByteOverItsLength", false, 1, 413},
                                           BodyAtTheBound{"InChunks", true, 0, 200},
                                           BodyAtTheBound{"OneByteOverInChunks", true, 1, 413}),
                         CaseName{});

// The router stopped while a call waited: the call is answered that no
// answer came, and once the router runs again its late answer to that
// call is told apart from the next call's by its number, and dropped.
TEST_F(WebTest, AnAnswerThatComesAfterItsCallGaveUpIsNoOtherCallsAnswer) {
    // A stopped process keeps its connections open and answers nothing, so the call ends by
    // running out of time and not because the router is gone.
    ASSERT_EQ(kill(router_.pid(), SIGSTOP), 0);
    const auto given_up = client_->Get("/api/symbols/MAIN.bRunning");
    // Let run again before anything is asserted, so that a failing check does not leave a stopped
    // router behind.
    kill(router_.pid(), SIGCONT);
    ASSERT_TRUE(given_up);
    ASSERT_EQ(given_up->status, 503) << given_up->body;
    // Another symbol than the first call's and of another type, so that the late answer, taken for
    // this one's, could not look right.
    const Json now = json_of(client_->Get("/api/symbols/MAIN.iSetpoint"));
    EXPECT_EQ(
        now,
        Json({{"name", "MAIN.iSetpoint"}, {"type", "INT"}, {"value", "-40"}, {"forced", false}}));
}

// ----- the table at a real program's size -----

TEST_F(WebTest, APageGetsTheTableOnceThenOnlyWhatChanged) {
    const Json table = json_of(client_->Get("/api/symbols"));
    ASSERT_TRUE(table.contains("version")) << table;
    // Generation and version go back just as the table gave them. Together they say which router's
    // table the page has and how far it has seen it.
    const std::string since = "/api/values?generation=" + table["generation"].dump() +
                              "&version=" + table["version"].dump();
    const Json idle = json_of(client_->Get(since));
    EXPECT_EQ(idle["changed"], Json::array()) << "nothing changed: nothing is sent";
    EXPECT_EQ(idle["version"], table["version"]);

    ASSERT_TRUE(plcsim(router_.socket(), {"set", "MAIN.iSetpoint", "77"}).exited(0));
    // The values that move on their own change too; of the rest, only the one set.
    const auto still = [&table](const Json &changed) {
        Json kept = Json::array();
        // A change is a pair of a row's place in the table and its new value, so the place leads
        // back to the row, where moves tells whether it moves on its own.
        for (const Json &c : changed) {
            if (table["symbols"][c[0].get<std::size_t>()]["moves"].is_null()) {
                kept.push_back(c);
            }
        }
        return kept;
    };
    Json changes;
    // Every try asks from the same version, so a poll that comes before the set has arrived skips
    // nothing: the change is in a later one.
    ASSERT_TRUE(eventually([&] {
        changes = json_of(client_->Get(since));
        return !still(changes["changed"]).empty();
    })) << "a set by another client shows";
    std::size_t index = 0;
    while (table["symbols"][index]["name"] != "MAIN.iSetpoint") {
        ++index;
    }
    EXPECT_EQ(still(changes["changed"]), Json::array({Json::array({index, "77"})}))
        << "only what changed";
    EXPECT_GT(changes["version"], table["version"]);

    // A table of another router is taken anew.
    ASSERT_TRUE(exited_with(router_.stop(SIGTERM)));
    // The new router's table has another generation. A page that asks with the old one gets reload
    // and no changes, as its row numbers would no longer fit.
    BackgroundCommand again(PLCSIM_PROGRAM, {"serve", "--socket", router_.socket()});
    ASSERT_TRUE(eventually([&] { return json_of(client_->Get(since)).value("reload", false); }));
}

// With no page looking for 3 s (docs/web.md), the router is told to push
// nothing more; a page that comes back is given what changed meanwhile,
// and of what stood still only that. The wait is the time itself that no
// page looks, not a wait for an event.
TEST_F(WebTest, APageThatComesBackAfterNoneLookedIsToldOnlyWhatChangedMeanwhile) {
    const Json table = json_of(client_->Get("/api/symbols"));
    ASSERT_TRUE(table.contains("version")) << table;
    const std::string since = "/api/values?generation=" + table["generation"].dump() +
                              "&version=" + table["version"].dump();
    // Four seconds lie past the three after which nothing more is pushed, so the set below happens
    // while plcsim web is not being told of changes.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    ASSERT_TRUE(plcsim(router_.socket(), {"set", "MAIN.iSetpoint", "77"}).exited(0));
    // Asked once and not polled for: the first answer after the pause already has to hold what was
    // missed.
    const Json changes = json_of(client_->Get(since));
    Json still = Json::array();
    for (const Json &c : changes["changed"]) {
        if (table["symbols"][c[0].get<std::size_t>()]["moves"].is_null()) {
            still.push_back(c);
        }
    }
    std::size_t index = 0;
    while (table["symbols"][index]["name"] != "MAIN.iSetpoint") {
        ++index;
    }
    EXPECT_EQ(still, Json::array({Json::array({index, "77"})})) << changes;
    EXPECT_EQ(json_of(client_->Get("/api/symbols/MAIN.iSetpoint"))["value"], "77");
}

// Values that move only when a client writes them, and a port of the
// library's own with a handle for MAIN.PLCVar.
class WebStill : public WebBeside {
protected:
    // Started without a symbols file the router has a single symbol, MAIN.PLCVar. That is why
    // these tests read only the first row and look for changes at place 0.
    WebStill() : WebBeside({}) {}
    void SetUp() override {
        // A failed ASSERT in the base's SetUp returns only from there, so the failure is asked
        // about before a port is opened on a router that may not run.
        WebBeside::SetUp();
        if (!HasFatalFailure()) {
            open_port();
        }
    }

    // Reads the first row through plcsim web, not from the router, so it shows what a page would
    // get. An answer without a table gives an empty text.
    std::string value_in_table() {
        const Json table = json_of(client_->Get("/api/symbols?first=0&count=1"));
        return table.contains("symbols") ? table["symbols"][0]["value"].get<std::string>() : "";
    }
    std::int32_t write(std::uint32_t value) {
        return KivSyncWriteReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, sizeof value, &value);
    }
};

// Nothing is waited for here: one look at the table after each write has to be enough. The writes
// go to the router past plcsim web, over another connection, and a thousand rounds give a table
// that lags now and then the chance to show.
TEST_F(WebStill, EveryWriteAnsweredBeforeACallIsInTheTableItGets) {
    ASSERT_EQ(value_in_table(), "0");
    for (std::uint32_t i = 1; i <= 1000; ++i) {
        ASSERT_EQ(write(i), 0);
        ASSERT_EQ(value_in_table(), std::to_string(i)) << "the table read after write " << i;
    }
}

// A set through the API is answered once the table has it: the poll that
// follows its answer at once is told of it, every time.
TEST_F(WebStill, ASetThroughTheApiIsInTheNextPollItsAnswerLeaves) {
    const Json table = json_of(client_->Get("/api/symbols?first=0&count=1"));
    ASSERT_EQ(table["symbols"][0]["name"], "MAIN.PLCVar") << table;
    Json version = table["version"];
    for (int i = 1; i <= 200; ++i) {
        const auto set = client_->Put("/api/symbols/MAIN.PLCVar",
                                      R"({"value": ")" + std::to_string(i) + R"("})");
        ASSERT_TRUE(set);
        ASSERT_EQ(set->status, 200) << set->body;
        const Json poll = json_of(client_->Get(
            "/api/values?generation=" + table["generation"].dump() + "&version=" + version.dump()));
        ASSERT_EQ(poll["changed"], Json::array({Json::array({0, std::to_string(i)})}))
            << "the poll after set " << i << ": " << poll;
        // The next poll goes on from where this one ended, as a page's does.
        version = poll["version"];
    }
}

// Writes that come one after another between two polls: the poll and
// the table give the last, once, whether it is new, the one the page had
// (it moved meanwhile: the page is told again) or the one before it; a
// write of the value it holds is no change.
struct WritesBetweenPolls {
    const char *name;
    std::vector<std::uint32_t> writes;
    // Measured against the 5 the page has: 6 and then 5 ends at the same value and is still named,
    // because the value moved, while 5 and 5 never left it.
    bool changed;  // whether the poll names the value at all
};

class WebStillWrites : public WebStill, public testing::WithParamInterface<WritesBetweenPolls> {};

TEST_P(WebStillWrites, ThePollAndTheTableGiveTheLast) {
    // Gives every sequence the same start, which the table read after it is known to hold. Its
    // version is the one the poll below asks from.
    ASSERT_EQ(write(5), 0);
    ASSERT_EQ(value_in_table(), "5");
    const Json table = json_of(client_->Get("/api/symbols?first=0&count=1"));
    ASSERT_TRUE(table.contains("version")) << table;
    for (const std::uint32_t value : GetParam().writes) {
        ASSERT_EQ(write(value), 0);
    }
    const std::string last = std::to_string(GetParam().writes.back());
    EXPECT_EQ(value_in_table(), last);
    // Asked after all the writes, so the values in between must not appear: 1, 2, 3 gives one pair
    // with 3 in it.
    const Json poll = json_of(client_->Get("/api/values?generation=" + table["generation"].dump() +
                                           "&version=" + table["version"].dump()));
    const Json expected =
        GetParam().changed ? Json::array({Json::array({0, last})}) : Json::array();
    EXPECT_EQ(poll["changed"], expected) << poll;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, WebStillWrites,
    testing::Values(WritesBetweenPolls{"three new values", {1, 2, 3}, true},
                    WritesBetweenPolls{"away and back to what the page had", {6, 5}, true},
                    WritesBetweenPolls{"away and back to the one before", {7, 8, 7}, true},
                    WritesBetweenPolls{"the same value again", {5, 5}, false}),
    CaseName{});

TEST_F(WebStill, APageOfValuesThatDoNotMoveAsksTheRouterNothing) {
    const Json table = Json::parse(client_->Get("/api/symbols")->body);
    const std::string since = "/api/values?generation=" + table["generation"].dump() +
                              "&version=" + table["version"].dump();
    // A router that does not run answers nothing: what is answered now
    // comes from what plcsim web keeps.
    ASSERT_EQ(kill(router_.pid(), SIGSTOP), 0);
    // One poll and one whole table count as a single answer, so both have to come without the
    // router, twenty times over.
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        const auto poll = client_->Get(since);
        const auto whole = client_->Get("/api/symbols");
        answered += poll && poll->status == 200 && whole && whole->status == 200 ? 1 : 0;
        // Holds as soon as one round has failed: when the first one does, answered is 0 and i is
        // 0. The rounds left would each wait out the same time.
        if (answered <= i) {
            break;  // one that waited for the router is enough
        }
    }
    // Has to come before the write below, which a stopped router would not answer.
    kill(router_.pid(), SIGCONT);
    EXPECT_EQ(answered, 20);
    // And a write is still seen at once.
    ASSERT_EQ(write(42), 0);
    EXPECT_EQ(value_in_table(), "42");
}

TEST(WebTable, EverySymbolOfTenThousandIsListedReadAndSet) {
    TempDir dir;
    const std::string file = dir.path() + "/large.symbols";
    {
        // The block around it closes the file, and so writes it out in full, before the router
        // reads it.
        std::ofstream out(file);
        for (int i = 0; i < 10000; ++i) {
            // A hundred units with a hundred values each, the value being the running number: 1234
            // becomes PLANT.unit12.nValue34 := 1234. The last row can thus be checked by name and
            // value.
            out << "PLANT.unit" << i / 100 << ".nValue" << i % 100 << " : DINT := " << i << ";\n";
        }
    }
    RouterProcess router({"--symbols", file});
    ASSERT_TRUE(router.ready());
    WebProcess web(router.socket());
    ASSERT_TRUE(web.ready());
    const auto client = web.client();
    const Json whole = Json::parse(client->Get("/api/symbols")->body);
    EXPECT_EQ(whole["total"], 10000);
    ASSERT_EQ(whole["symbols"].size(), 10000U) << "no cap on the table";
    // The rows keep the order of the file, so the last line written is at place 9999.
    EXPECT_EQ(whole["symbols"][9999], Json({{"name", "PLANT.unit99.nValue99"},
                                            {"type", "DINT"},
                                            {"value", "9999"},
                                            {"constant", false},
                                            {"forced", false},
                                            {"moves", nullptr},
                                            {"parent", nullptr}}));
    // In pages, as the page takes it.
    const Json page = Json::parse(client->Get("/api/symbols?first=9990&count=100")->body);
    EXPECT_EQ(page["first"], 9990);
    // A hundred rows are asked for from 9990 on and only ten are left. The page then is shorter,
    // which is no error.
    ASSERT_EQ(page["symbols"].size(), 10U);
    EXPECT_EQ(page["symbols"][0]["name"], "PLANT.unit99.nValue90");
    EXPECT_EQ(client->Get("/api/symbols?first=x")->status, 400);
    // The last one set, and read back as it is now.
    const auto set = client->Put("/api/symbols/PLANT.unit99.nValue99", R"({"value": "-5"})");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200) << set->body;
    EXPECT_EQ(Json::parse(client->Get("/api/symbols?first=9999")->body)["symbols"][0]["value"],
              "-5");
    const CommandResult listed = plcsim(router.socket(), {"symbols"});
    EXPECT_EQ(lines_of(listed.out).size(), 10001U) << "plcsim symbols lists every one";
}

TEST_F(WebTest, AnAnswerIsSentWholeAndUncompressedWhateverTheBrowserAccepts) {
    // HttpClient cannot unpack anything, so the body parsed below has to be plain text as it came.
    const auto r = client_->Get("/api/symbols", {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->has_header("Content-Encoding"));
    EXPECT_EQ(Json::parse(r->body)["total"], 43);
}

TEST(WebCommandLine, PlcsimLoadsNoHttpTlsOrCompressionLibrary) {
    const CommandResult ldd = run_command("/usr/bin/ldd", {PLCSIM_PROGRAM});
    ASSERT_TRUE(ldd.exited(0)) << ldd.err;
    // ldd also lists what the libraries themselves load, so one that comes in by a detour is found
    // too. The dot after libz keeps it apart from libzstd.
    for (const char *library : {"libssl", "libcrypto", "libgnutls", "libz.", "libbrotli", "libzstd",
                                "libmicrohttpd", "libcurl"}) {
        EXPECT_EQ(ldd.out.find(library), std::string::npos) << library << " in\n" << ldd.out;
    }
}

// ----- the faults beyond fail and delay, and the Record button -----

TEST_F(WebTest, AFaultOrderedFromThePageIsPendingUntilItsCountOfZeroLiftsIt) {
    // The chance is given as text, "1 in 4", and comes back in the status as chance 1 and out_of
    // 4. The cut ordered next names none and gets 1 of 1, which is every time.
    auto r = client_->Post("/api/fault",
                           R"({"kind": "garble", "group": "0xF005", "count": "all",
                               "chance": "1 in 4"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    r = client_->Post("/api/fault", R"({"kind": "cut", "group": 61443, "count": 2})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    auto status = client_->Get("/api/status");
    ASSERT_TRUE(status);
    // Arrays compare in their order, and the cut stands first although it was ordered second.
    EXPECT_EQ(json_of(status)["faults"],
              Json::parse(R"([{"kind":"cut","group":61443,"count":2,"chance":1,"out_of":1},
                              {"kind":"garble","group":61445,"count":"all","chance":1,
                               "out_of":4}])"));
    EXPECT_NE(plcsim(router_.socket(), {"status"}).out.find("garbling: 0xF005"), std::string::npos)
        << "the page's fault is the router's";

    // Kind and group together say which fault is meant. The group is a number here and was hex
    // text above, yet both are 61445, so the garbling goes and the cut on 61443 stays.
    r = client_->Post("/api/fault", R"({"kind": "garble", "group": 61445, "count": 0})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    status = client_->Get("/api/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(json_of(status)["faults"].size(), 1U) << "the cut stays";

    // In turn a kind there is none of, a count left out, and a chance above one. Unlike for a
    // failure, where the count is 1 if not given, a fault has to state it.
    for (const char *refused :
         {R"({"kind": "smash", "group": 61445, "count": 1})", R"({"kind": "drop", "group": 61445})",
          R"({"kind": "drop", "group": 61445, "count": 1, "chance": "5 in 4"})"}) {
        r = client_->Post("/api/fault", refused);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << refused << ": " << r->body;
    }
}

TEST_F(WebTest, RecordingFromThePageGivesTheSessionAsAScenario) {
    EventStream stream(web_);
    // The stream is open before the recording begins, because it serves below to tell when the
    // last change has come through.
    ASSERT_TRUE(eventually([&] { return !stream.content_type().empty(); }));
    auto r =
        client_->request("DELETE", "/api/record", {{"Content-Type", "application/json"}}, "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409) << "nothing to stop yet";
    // The client to expect is this very process, since the library runs inside it. Its write later
    // becomes an expect line, while what others change becomes timed lines.
    r = client_->Post("/api/record", R"({"expect": )" + std::to_string(getpid()) + "}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;

    // Three changes by three routes: a set through the API, a write through the library and a
    // fault from the command line. Each has to end up in the scenario in its own form.
    ASSERT_TRUE(client_->Put("/api/symbols/MAIN.nMode", R"({"value": "3"})"));
    open_port();
    const std::uint32_t eleven = 11;
    std::uint32_t copy = eleven;
    ASSERT_EQ(KivSyncWriteReq(&addr_, KIV_GROUP_VALUE_BY_HANDLE, handle_, 4, &copy), 0);
    ASSERT_TRUE(plcsim(router_.socket(), {"drop", "0xF006", "1"}).exited(0));
    // The trace reaches plcsim web a little after the command has ended. Stopped before that, the
    // recording would lack the drop.
    ASSERT_TRUE(eventually([&] {
        return stream.has([](const Json &e) { return e.value("change", "") == "drop 0xF006 1"; });
    })) << "the relay, and the recording with it, has the last change";

    r = client_->request("DELETE", "/api/record", {{"Content-Type", "application/json"}}, "{}");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string scenario = json_of(r)["scenario"];
    // The times differ from run to run, so each is replaced by T. The newline in the pattern ties
    // it to the start of a line.
    const std::regex at("\nat [0-9]+ms ");
    // What the expected client did is listed first and the timed changes after it, so the text is
    // not in the order of events: the set came before the write. The line on a client still
    // connected is there because the port opened above was not closed.
    EXPECT_EQ(std::regex_replace(scenario, at, "\nat T "),
              "# Recorded by plcsim record: the changes the clients made, each at its\n"
              "# time since the recording began, and what client " +
                  std::to_string(getpid()) +
                  " did.\n"
                  "expect write MAIN.PLCVar 11\n"
                  "# the client was still connected when the recording ended\n"
                  "at T set MAIN.nMode 3\n"
                  "at T drop 0xF006 1\n");
}

}  // namespace
}  // namespace testing_support
