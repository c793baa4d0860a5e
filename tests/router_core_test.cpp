// The router's decoding and answering without a socket: the limits that
// keep one client from exhausting it, and frames refused from their
// first bytes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/core/router.h"
#include "plcsim/plc/symbol_table.h"
#include "tests/case_names.h"
#include "tests/frames.h"
#include "wire/frame.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace testing_support {
namespace {

// The zero at the end belongs to the name as the handle requests send it: 12 bytes for 11
// characters. The control messages below carry the name without it, so they cut the last byte off.
const Bytes NAME{'M', 'A', 'I', 'N', '.', 'P', 'L', 'C', 'V', 'a', 'r', 0};

// The statuses of the whole answers in out, in order.
std::vector<std::int32_t> statuses(const Bytes &out) {
    std::vector<std::int32_t> found;
    const auto frames = whole_frames(out);
    for (const wire::SplitFrame &f : frames) {
        wire::Reader r(f.payload);
        // An answer's payload begins with its status, so the first four bytes are enough whatever
        // data follows them.
        found.push_back(r.i32());
    }
    EXPECT_EQ(size_of(frames), out.size()) << "only whole answers";
    return found;
}

// The status of the one answer to bytes sent by client.
std::int32_t status_of(plcsim::Router &router, plcsim::ClientId client, const Bytes &bytes) {
    Bytes out;
    EXPECT_TRUE(router.receive(client, bytes, out));
    const auto found = statuses(out);
    // No answer, or more than one, gives -1 instead of an index into an empty vector, and the
    // caller's comparison then reports it.
    return found.size() == 1 ? found[0] : -1;
}

TEST(RouterLimits, PortNumbersRunOutIntoARefusalAndComeBackWhenOneIsClosed) {
    plcsim::Router router;
    // Both ends of the range count, hence the + 1: were FIRST_PORT 65000, there would be 65535 -
    // 65000 + 1 = 536 numbers. Each client opens one port, so the loop below uses up every number.
    constexpr std::size_t NUMBERS = std::size_t{UINT16_MAX} - plcsim::FIRST_PORT + 1;
    std::vector<plcsim::ClientId> clients;
    for (std::size_t i = 0; i < NUMBERS; ++i) {
        clients.push_back(router.connect());
        // ASSERT stops at the first refusal. EXPECT would go on and could report tens of thousands
        // of them.
        ASSERT_EQ(status_of(router, clients.back(), frame(wire::Kind::OPEN_PORT, 1)), KIV_OK) << i;
    }
    const plcsim::ClientId late = router.connect();
    EXPECT_EQ(status_of(router, late, frame(wire::Kind::OPEN_PORT, 1)), KIV_STATUS_NO_FREE_PORT);
    EXPECT_EQ(status_of(router, late, request(0xF003, 0, 4, NAME)), KIV_STATUS_NO_PORT)
        << "a refused open leaves no port";
    // A client from the middle goes, so the number set free is neither the first nor the last
    // given out. Handing out numbers by counting upwards alone would not find it again.
    router.disconnect(clients[123]);
    EXPECT_EQ(status_of(router, late, frame(wire::Kind::OPEN_PORT, 1)), KIV_OK);
    // One port left with its client and one was opened by late, so the total is back at the full
    // range.
    EXPECT_EQ(router.status().ports, NUMBERS);
}

TEST(RouterLimits, APortHoldsAtMostItsShareOfHandles) {
    plcsim::Router router;
    const plcsim::ClientId client = router.connect();
    ASSERT_EQ(status_of(router, client, frame(wire::Kind::OPEN_PORT, 1)), KIV_OK);
    Bytes lastHandle;
    // The same name is asked for each time, and each request counts against the limit: a port is
    // not given one shared handle per symbol.
    for (std::size_t i = 0; i < plcsim::MAX_HANDLES_PER_PORT; ++i) {
        Bytes out;
        ASSERT_TRUE(router.receive(client, request(0xF003, 0, 4, NAME), out));
        ASSERT_EQ(statuses(out), std::vector<std::int32_t>{KIV_OK}) << i;
        // The handle is the last four bytes of the answer. They are kept as raw bytes because the
        // release below sends them back unchanged as its data.
        lastHandle.assign(out.end() - 4, out.end());
    }
    EXPECT_EQ(status_of(router, client, request(0xF003, 0, 4, NAME)), KIV_STATUS_TOO_MANY_HANDLES);
    const plcsim::ClientId other = router.connect();
    ASSERT_EQ(status_of(router, other, frame(wire::Kind::OPEN_PORT, 1)), KIV_OK);
    EXPECT_EQ(status_of(router, other, request(0xF003, 0, 4, NAME)), KIV_OK)
        << "the limit is the port's, not the router's";
    // A release carries the handle in the request's data and asks for no bytes back, whereas a
    // read or write by handle puts it in the second argument.
    ASSERT_EQ(status_of(router, client, request(0xF006, 0, 0, lastHandle)), KIV_OK);
    EXPECT_EQ(status_of(router, client, request(0xF003, 0, 4, NAME)), KIV_OK)
        << "a handle released makes room for one more";
}

struct Refused {
    const char *name;
    Bytes bytes;
};

class RefusedFromItsFirstBytes : public ::testing::TestWithParam<Refused> {};

// A false return from receive means that the client is to be dropped. The output must be empty as
// well, so that nothing is sent in reply to bytes that are not the protocol's.
TEST_P(RefusedFromItsFirstBytes, EndsTheClientWithNoAnswer) {
    plcsim::Router router;
    const plcsim::ClientId client = router.connect();
    Bytes out;
    EXPECT_FALSE(router.receive(client, GetParam().bytes, out));
    EXPECT_TRUE(out.empty());
}

// The right magic is 0x56 followed by 0x4B. The first two cases each change one of these bytes, so
// a check of only one of them would let a case through; the third has both bytes but swapped.
INSTANTIATE_TEST_SUITE_P(
    Frames, RefusedFromItsFirstBytes,
    ::testing::Values(
        // Whole frames, right in all but their magic.
        Refused{"LowByteOfTheMagic", with_magic(frame(wire::Kind::OPEN_PORT, 1), 0x57, 0x4B)},
        Refused{"HighByteOfTheMagic", with_magic(frame(wire::Kind::OPEN_PORT, 1), 0x56, 0x4C)},
        Refused{"MagicInTheOtherByteOrder",
                with_magic(frame(wire::Kind::OPEN_PORT, 1), 0x4B, 0x56)},
        // Too short for a header: the two bytes of a magic are enough.
        Refused{"TwoBytesOfGarbage", Bytes{'G', 'E'}}),
    CaseName{});

// One call to receive is given two good frames and then garbage. It returns false, yet out holds
// both answers, so a caller has to send what is in out before it drops the client.
TEST(RouterFrames, TheFramesBeforeAMalformedOneAreAnswered) {
    plcsim::Router router;
    const plcsim::ClientId client = router.connect();
    Bytes value(4);
    const std::uint32_t seven = 7;
    std::memcpy(value.data(), &seven, 4);
    // SET_VALUE: the name's length, the name, the value's bytes.
    Bytes set;
    wire::Writer w(set);
    // The length counts the 11 characters without the closing zero. The body is then 4 + 11 + 4 =
    // 19 bytes, and the value is whatever follows the name.
    w.u32(static_cast<std::uint32_t>(NAME.size() - 1));
    w.bytes(std::span(NAME).first(NAME.size() - 1));
    w.bytes(value);
    Bytes bytes = frame(wire::Kind::OPEN_PORT, 1);
    const Bytes setFrame = frame(wire::Kind::SET_VALUE, 2, set);
    bytes.insert(bytes.end(), setFrame.begin(), setFrame.end());
    // Two bytes are far short of a header, but they already cannot begin a frame, so the router
    // refuses at once instead of waiting for more.
    bytes.insert(bytes.end(), {'x', 'y'});
    Bytes out;
    EXPECT_FALSE(router.receive(client, bytes, out));
    EXPECT_EQ(statuses(out), (std::vector<std::int32_t>{KIV_OK, KIV_OK}));
}

// The one answer to a control message of kind and body, its data once
// its status says success.
Bytes answer_data(plcsim::Router &router, plcsim::ClientId client, wire::Kind kind,
                  const Bytes &body) {
    Bytes out;
    EXPECT_TRUE(router.receive(client, frame(kind, 1, body), out));
    const auto frames = whole_frames(out);
    EXPECT_EQ(frames.size(), 1U);
    const auto answer = frames.empty() ? std::nullopt : wire::decode_answer(frames[0].payload);
    EXPECT_TRUE(answer && answer->status == KIV_OK);
    // The data is copied into a new Bytes because out and frames end with this function. After a
    // failure the result is empty; the expectations above have reported it already.
    return answer ? Bytes(answer->data.begin(), answer->data.end()) : Bytes{};
}

// Reads several values with one READ_VALUES request and gives each one's own status and bytes. The
// answer as a whole must succeed even when single values in it are refused. The result may be
// shorter than what was asked for, since an answer holds only what fits.
std::vector<std::pair<std::int32_t, Bytes>> bulk_read(plcsim::Router &router,
                                                      plcsim::ClientId client, const Bytes &body) {
    const Bytes data = answer_data(router, client, wire::Kind::READ_VALUES, body);
    const auto values = wire::decode_values_read(data);
    EXPECT_TRUE(values);
    std::vector<std::pair<std::int32_t, Bytes>> kept;
    // value_or returns a temporary. Naming its member directly in the loop's header keeps the
    // whole temporary alive until the loop ends; a function call on it in that place would not.
    for (const wire::ValueRead &v : values.value_or(wire::ValuesRead{}).values) {
        kept.emplace_back(v.status, Bytes(v.value.begin(), v.value.end()));
    }
    return kept;
}

TEST(RouterBulkReads, EveryValueReadInBulkIsTheValueReadAloneForEveryType) {
    auto table = plcsim::SymbolTable::load(EXAMPLE_SYMBOLS);
    ASSERT_TRUE(table) << table.error();
    // The listing's entries, as SYMBOL_LIST gives them: every symbol, and
    // each member of a structure and element of an array of structures.
    std::vector<std::string> names;
    // Returning true asks for the next entry. The count checked below shows that the visit was not
    // cut short.
    table->visit_listed(0, [&names](const plcsim::SymbolPart &part) {
        names.push_back(part.name);
        return true;
    });
    ASSERT_EQ(names.size(), table->listed_count());
    // The table is moved into the router here, so the names and the listed count have to be taken
    // from it before.
    plcsim::Router router(std::move(*table));
    const plcsim::ClientId client = router.connect();
    const auto count = static_cast<std::uint32_t>(names.size());

    Bytes byRun;
    wire::Writer run(byRun);
    wire::encode_values_of_entries(run, 0, count + 1);  // one past the table's end
    // These are views into names, which must therefore stay unchanged until the request is
    // encoded.
    std::vector<std::string_view> asked(names.begin(), names.end());
    // The by-name request ends in a symbol that does not exist, as the run ends one entry past the
    // table. Both forms thus expect the same result: with 10 names, values 0 to 9 succeed and
    // value 10 is an unknown symbol.
    asked.push_back("MAIN.nothing");
    Bytes byName;
    wire::Writer named(byName);
    wire::encode_values_by_name(named, asked);

    // Nothing advances the router or runs its cycle inside this loop, so a value cannot change
    // between the bulk read and the single read it is compared with.
    for (const auto &[form, body] : {std::pair{"a run", byRun}, std::pair{"names", byName}}) {
        const auto values = bulk_read(router, client, body);
        ASSERT_EQ(values.size(), names.size() + 1) << form;
        for (std::size_t i = 0; i < names.size(); ++i) {
            Bytes name;
            wire::Writer w(name);
            wire::encode_value_name(w, names[i]);
            const Bytes alone = answer_data(router, client, wire::Kind::GET_VALUE, name);
            const auto typed = wire::decode_typed_bytes(alone);
            ASSERT_TRUE(typed) << names[i];
            EXPECT_EQ(values[i].first, KIV_OK) << form << ": " << names[i];
            EXPECT_EQ(values[i].second, Bytes(typed->value.begin(), typed->value.end()))
                << form << ": " << names[i] << " (" << typed->type << ")";
        }
        EXPECT_EQ(values.back().first, KIV_STATUS_UNKNOWN_SYMBOL) << form;
        EXPECT_TRUE(values.back().second.empty()) << form;
    }
}

TEST(RouterBulkReads, ValuesBeyondOneAnswerComeInTheNextAndEachAnswerHoldsOne) {
    std::string file;
    for (int i = 0; i < 600; ++i) {
        file += "MAIN.s" + std::to_string(i) + " : STRING(255) := 'n" + std::to_string(i) + "';\n";
    }
    file += "MAIN.sBig : STRING(65471);\n";  // as large as a value may be: an answer of its own
    auto table = plcsim::SymbolTable::parse(file, "big.symbols");
    ASSERT_TRUE(table) << table.error();
    plcsim::Router router(std::move(*table));
    const plcsim::ClientId client = router.connect();
    // The index of the first entry not yet received. Entries 0 to 599 are the short strings and
    // 600 is MAIN.sBig, 601 in all.
    std::uint32_t next = 0;
    std::size_t answers = 0;
    while (next < 601) {
        Bytes body;
        wire::Writer w(body);
        // Asks for all that is left and lets the router decide how much fits. If the first answer
        // held 250 values, the next request would start at 250 and ask for 351.
        wire::encode_values_of_entries(w, next, 601 - next);
        const auto values = bulk_read(router, client, body);
        // An empty answer would leave next where it was and the loop would never end, so the test
        // has to stop here.
        ASSERT_FALSE(values.empty()) << "an answer holds one value at least";
        for (std::size_t i = 0; i < values.size(); ++i, ++next) {
            // STRING(65471) takes 65472 bytes, one more than its length, just as STRING(255) takes
            // 256.
            if (next == 600) {
                EXPECT_EQ(values[i].first, KIV_OK);
                EXPECT_EQ(values[i].second.size(), 65472U);
            } else {
                ASSERT_EQ(values[i].first, KIV_OK);
                // The longest text, "n599", has four characters, so four bytes are taken and then
                // cut to the length expected: for entry 7 the comparison is of two characters with
                // "n7".
                EXPECT_EQ(std::string(values[i].second.begin(), values[i].second.begin() + 4)
                              .substr(0, ("n" + std::to_string(next)).size()),
                          "n" + std::to_string(next));
            }
        }
        ++answers;
    }
    // The short strings alone come to 600 * 256 = 153600 bytes. With about 65472 bytes of values
    // to an answer, that is more than two answers can hold.
    EXPECT_GE(answers, 3U) << "600 values of 256 bytes are more than one answer holds";
}

TEST(RouterBulkReads, TheCountOfWritesMovesWithEveryWriteAndNothingElse) {
    plcsim::Router router;
    const plcsim::ClientId client = router.connect();
    // Reads the count of writes without reading a value: a run of zero entries still brings the
    // count in its answer. It works before the client has opened a port, as the first call below
    // shows.
    const auto writes = [&] {
        Bytes body;
        wire::Writer w(body);
        wire::encode_values_of_entries(w, 0, 0);
        const auto read =
            wire::decode_values_read(answer_data(router, client, wire::Kind::READ_VALUES, body));
        EXPECT_TRUE(read && read->values.empty());
        return read ? read->writes : 0;
    };
    // Later counts are compared with this one, so the test does not depend on where the router
    // starts counting.
    const std::uint64_t before = writes();
    ASSERT_EQ(status_of(router, client, frame(wire::Kind::OPEN_PORT, 1)), KIV_OK);
    std::uint32_t handle = 0;
    {
        Bytes out;
        ASSERT_TRUE(router.receive(client, request(0xF003, 0, 4, NAME), out));
        std::memcpy(&handle, out.data() + out.size() - 4, sizeof handle);
    }
    ASSERT_EQ(status_of(router, client, request(0xF005, handle, 4, {})), KIV_OK);
    EXPECT_EQ(writes(), before) << "a handle and a read write nothing";
    // The client has been given one handle only, so the number after it is unknown to the router.
    ASSERT_EQ(status_of(router, client, request(0xF005, handle + 1, 0, Bytes{5, 0, 0, 0})),
              KIV_STATUS_UNKNOWN_HANDLE);
    EXPECT_EQ(writes(), before) << "nor does a refused write";
    ASSERT_EQ(status_of(router, client, request(0xF005, handle, 0, Bytes{5, 0, 0, 0})), KIV_OK);
    EXPECT_EQ(writes(), before + 1) << "a client's write by handle";
    ASSERT_EQ(
        status_of(router, client,
                  frame(wire::Kind::SET_VALUE, 2, set_value_body("MAIN.PLCVar", u32_bytes(9)))),
        KIV_OK);
    EXPECT_EQ(writes(), before + 2) << "a set";
    // A cycle adds one to the count, like a single write by a client.
    router.cycle();
    EXPECT_EQ(writes(), before + 3) << "the PLC's cycle";
}

// ----- news of writes -----

// A router with a value that moves, a watcher of its writes and another
// client that may write.
class RouterNews : public ::testing::Test {
protected:
    // Three symbols, one for each need: PLCVar is written by clients, nLevel moves by itself every
    // 10 ms, and nLimit refuses to be set. The function is static and returns a table even when
    // parsing fails, because it runs while router_ is being constructed, where a test cannot yet
    // be abandoned.
    static plcsim::SymbolTable table() {
        auto parsed = plcsim::SymbolTable::parse(
            "MAIN.PLCVar : UDINT;\nMAIN.nLevel : INT {count 1 every 10ms};\n"
            "VAR CONSTANT\n    MAIN.nLimit : INT := 5;\nEND_VAR\n",
            "news.symbols");
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed ? std::move(*parsed) : plcsim::SymbolTable::builtin();
    }

    void SetUp() override {
        // The router's time begins at start_, so a test can pass advance a time counted from
        // start_ and know which steps are due, without sleeping.
        router_.start(start_, std::chrono::milliseconds(0));
        const auto watched =
            wire::decode_writes(answer_of(watcher_, frame(wire::Kind::WATCH_WRITES, 1)));
        ASSERT_TRUE(watched);
        // Only the writer opens a port, which its requests by handle need. The watcher uses
        // control messages alone and does without.
        ASSERT_EQ(status_of(router_, writer_, frame(wire::Kind::OPEN_PORT, 1)), KIV_OK);
    }

    // The data of the one answer to bytes from client, its status 0.
    Bytes answer_of(plcsim::ClientId client, const Bytes &bytes) {
        Bytes out;
        EXPECT_TRUE(router_.receive(client, bytes, out));
        const auto frames = whole_frames(out);
        EXPECT_EQ(frames.size(), 1U);
        const auto answer = frames.empty() ? std::nullopt : wire::decode_answer(frames[0].payload);
        EXPECT_TRUE(answer && answer->status == KIV_OK);
        return answer ? Bytes(answer->data.begin(), answer->data.end()) : Bytes{};
    }

    // The counts of writes of the news the watcher was given since last
    // asked, which the event loop is told to send at once.
    std::vector<std::uint64_t> news() {
        std::vector<std::uint64_t> counts;
        // This is the router's own buffer of bytes waiting for the watcher, not a copy. The frames
        // are decoded before sent() is called, which then marks all of it as delivered, so the
        // next call sees only later news.
        Bytes &out = *router_.output_of(watcher_);
        for (const wire::SplitFrame &f : whole_frames(out)) {
            EXPECT_EQ(f.header.kind, wire::Kind::WRITES_MOVED);
            // News answers no request, so it has no request's sequence number to repeat and
            // carries 0.
            EXPECT_EQ(f.header.sequence, 0U);
            counts.push_back(wire::decode_writes(f.payload).value_or(0));
        }
        // Taking the list also empties it. Its length must match the number of news frames: a
        // frame without an entry would wait unsent, and an entry without a frame would wake the
        // event loop for nothing.
        const auto told = router_.take_told_of_writes();
        EXPECT_EQ(told.size(), counts.size());
        router_.sent(watcher_, out.size());
        return counts;
    }

    // A read of the values by the watcher: it is told of the next write again.
    void watcher_reads() {
        Bytes body;
        wire::Writer w(body);
        wire::encode_values_of_entries(w, 0, 1);
        answer_of(watcher_, frame(wire::Kind::READ_VALUES, 2, body));
    }

    void set(std::uint32_t value) {
        ASSERT_EQ(status_of(router_, writer_,
                            frame(wire::Kind::SET_VALUE, 3,
                                  set_value_body("MAIN.PLCVar", u32_bytes(value)))),
                  KIV_OK);
    }

    const plcsim::Router::Clock::time_point start_ = plcsim::Router::Clock::now();
    // The order of these members matters: the two clients below are made by calls on router_, so
    // it has to be declared, and thereby constructed, before them.
    plcsim::Router router_{table()};
    const plcsim::ClientId watcher_ = router_.connect();
    const plcsim::ClientId writer_ = router_.connect();
};

TEST_F(RouterNews, AWatcherIsToldOfTheFirstWriteAfterEachReadAndOfNoMore) {
    EXPECT_TRUE(news().empty()) << "nothing written yet";
    set(1);
    const auto first = news();
    ASSERT_EQ(first.size(), 1U);
    set(2);
    set(3);
    EXPECT_TRUE(news().empty()) << "told once until it reads";
    watcher_reads();
    EXPECT_TRUE(news().empty()) << "a read is no write";
    set(4);
    // News carries the running count, not the number of news. Were the first count 1, sets 2 and 3
    // would raise it silently to 3, and set 4 would be told as 4, which is first[0] + 3.
    EXPECT_EQ(news(), std::vector<std::uint64_t>{first[0] + 3}) << "the count the read saw, on";

    const plcsim::ClientId other = router_.connect();
    watcher_reads();
    set(5);
    EXPECT_EQ(news().size(), 1U);
    EXPECT_TRUE(router_.output_of(other)->empty())
        << "a client that watches nothing is told nothing";
    // The watcher reads once more so that it is due for news when it leaves. Otherwise the silence
    // below could come merely from its having been told already.
    watcher_reads();
    router_.disconnect(watcher_);
    set(6);
    // news() goes through the watcher's output, so for a client that is gone the list of those
    // told is looked at directly.
    EXPECT_TRUE(router_.take_told_of_writes().empty()) << "a watcher gone is told no more";
}

// One thing done to a router and whether the watcher should hear of it. act is a plain function
// pointer, so the lambdas below capture nothing and are handed the router, the writing client and
// the start time instead.
struct Deed {
    const char *name;
    bool writes;
    void (*act)(plcsim::Router &, plcsim::ClientId, plcsim::Router::Clock::time_point start);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Deed's namespace. Without
// it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Deed &d, std::ostream *out) { *out << d.name; }

// The status is left unchecked on purpose of the table below: some deeds are meant to be refused,
// and a refusal is still an answer that keeps the client connected.
void send(plcsim::Router &router, plcsim::ClientId client, const Bytes &bytes) {
    Bytes out;
    EXPECT_TRUE(router.receive(client, bytes, out));
}

// The client must have opened a port first; the fixture's SetUp does so for the writer.
std::uint32_t obtain_handle(plcsim::Router &router, plcsim::ClientId client) {
    Bytes out;
    EXPECT_TRUE(router.receive(client, request(0xF003, 0, 4, NAME), out));
    std::uint32_t handle = 0;
    std::memcpy(&handle, out.data() + out.size() - 4, sizeof handle);
    return handle;
}

// RouterNews is a ::testing::Test already, so only the parameter interface is added. TestWithParam
// would bring in a second Test base and make its members ambiguous.
class RouterNewsOf : public RouterNews, public ::testing::WithParamInterface<Deed> {};

// Each case gets a new fixture whose watcher has not been told anything, so a write gives exactly
// one piece of news and anything else gives none.
TEST_P(RouterNewsOf, EveryWriteAndNothingElse) {
    GetParam().act(router_, writer_, start_);
    EXPECT_EQ(news().size(), GetParam().writes ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Deeds, RouterNewsOf,
    ::testing::Values(Deed{"ASet", true,
                           [](plcsim::Router &r, plcsim::ClientId c, auto) {
                               send(r, c,
                                    frame(wire::Kind::SET_VALUE, 1,
                                          set_value_body("MAIN.PLCVar", u32_bytes(7))));
                           }},
                      Deed{"AWriteByHandle", true,
                           [](plcsim::Router &r, plcsim::ClientId c, auto) {
                               send(r, c, request(0xF005, obtain_handle(r, c), 0, u32_bytes(7)));
                           }},
                      Deed{"AForce", true,
                           [](plcsim::Router &r, plcsim::ClientId c, auto) {
                               send(r, c,
                                    frame(wire::Kind::FORCE, 1,
                                          set_value_body("MAIN.PLCVar", u32_bytes(7))));
                           }},
                      Deed{"TheCycle", true,
                           [](plcsim::Router &r, plcsim::ClientId, auto) { r.cycle(); }},
                      Deed{"AStepOfAMovingValue", true,
                           [](plcsim::Router &r, plcsim::ClientId,
                              plcsim::Router::Clock::time_point start) {
                               // At 15 ms the step due at 10 ms has passed and the one at 20 ms
                               // has not, so nLevel moves once.
                               r.advance(start + std::chrono::milliseconds(15));
                           }},
                      Deed{"NoStepDueYet", false,
                           [](plcsim::Router &r, plcsim::ClientId,
                              plcsim::Router::Clock::time_point start) {
                               r.advance(start + std::chrono::milliseconds(5));
                           }},
                      Deed{"AReadByHandle", false,
                           [](plcsim::Router &r, plcsim::ClientId c, auto) {
                               send(r, c, request(0xF005, obtain_handle(r, c), 4, {}));
                           }},
                      Deed{"AGet", false,
                           [](plcsim::Router &r, plcsim::ClientId c, auto) {
                               send(r, c,
                                    frame(wire::Kind::GET_VALUE, 1,
                                          Bytes(NAME.begin(), NAME.end() - 1)));
                           }},
                      Deed{"ASetOfAConstant", false,
                           [](plcsim::Router &r, plcsim::ClientId c, auto) {
                               // Two bytes are the right size for an INT, so the refusal is for
                               // the constant and not for the length.
                               send(r, c,
                                    frame(wire::Kind::SET_VALUE, 1,
                                          set_value_body("MAIN.nLimit", {1, 0})));
                           }},
                      Deed{"ASetOfTheWrongSize", false,
                           [](plcsim::Router &r, plcsim::ClientId c, auto) {
                               // PLCVar is a UDINT of four bytes and is sent one. The symbol
                               // itself may be written, so the size is the only reason to refuse.
                               send(r, c,
                                    frame(wire::Kind::SET_VALUE, 1,
                                          set_value_body("MAIN.PLCVar", {1})));
                           }}),
    CaseName{});

}  // namespace
}  // namespace testing_support
