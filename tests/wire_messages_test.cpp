// Each layout of a frame's payload is one encoder and one decoder: what one
// writes the other reads back, field for field, and a payload cut short,
// or one with a byte over where the layout's length is fixed, is refused.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/case_names.h"
#include "wire/frame.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace testing_support {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Payload = std::span<const std::uint8_t>;

// Four bytes long, and other code counts on it: the malformed cases of VALUES_CHANGED state sizes
// of 3, 4 and 5 against these four bytes.
const Bytes VALUE{1, 2, 3, 4};
// A table of one node: INT.
const std::vector<wire::TypeNode> INT_TABLE{{wire::TypeKind::ELEMENTARY, 5}};

// The value 0 stands for "no tail", so a layout whose open-ended part began at its very first byte
// could not be described by Layout::tail.
constexpr std::size_t FIXED_LENGTH = 0;

// A layout's sample: its bytes as encoded, and whether the decoder reads
// them back as the sample (nullopt: it refused them).
struct Layout {
    const char *name;
    Bytes encoded;
    // Three outcomes, and the tests tell them apart: nullopt when the decoder refused the payload,
    // false when it read something else than the sample, true when it read the sample itself.
    std::function<std::optional<bool>(Payload)> decodes_to_sample;
    // Where what takes every byte left begins; FIXED_LENGTH when nothing does.
    std::size_t tail = FIXED_LENGTH;
};

// For an encoder that takes one message after the writer. The layouts whose encoder takes more
// arguments, or that go through a ChangesFrame, build their bytes in a lambda called on the spot
// instead.
template <typename Encode, typename Message>
Bytes encoded(Encode encode, const Message &message) {
    Bytes out;
    // The writer puts its bytes into out, so out has to be declared first and is whole once encode
    // returns.
    wire::Writer w(out);
    encode(w, message);
    return out;
}

// What a decoder gives, compared with the sample by same.
template <typename Decoded, typename Same>
std::optional<bool> compared(const std::optional<Decoded> &decoded, Same same) {
    // A refusal passes through as nullopt and same is not called, so the comparisons below may use
    // the decoded message without checking for it.
    return decoded ? std::optional(same(*decoded)) : std::nullopt;
}

// std::span has no operator==, so the view is copied into a vector; the comparison then covers the
// length as well as each byte, and a value cut or grown by one byte differs.
bool same_bytes(Payload a, const Bytes &b) { return Bytes(a.begin(), a.end()) == b; }

// Built once, on the first call. To add a layout, give its encoded sample and a comparison that
// fails for a shorter or longer reading. Set tail only when the last part takes whatever is left:
// cuts before tail must be refused, cuts from tail on need only differ from the sample.
const std::vector<Layout> &layouts() {
    static const std::vector<Layout> all{
        {"Request",
         encoded(wire::encode_request, wire::Request{{127, 0, 0, 1, 1, 1}, 801, 0xF005, 7, 4, {}}),
         [](Payload p) {
             // The check that written is empty matters to the test with a byte over: that byte
             // lies past the fixed size, so a decoder may take it as written data, and the result
             // must then not pass for the sample.
             return compared(wire::decode_request(p), [](const wire::Request &r) {
                 return r.port == 801 && r.group == 0xF005 && r.offset == 7 && r.readLength == 4 &&
                        r.written.empty();
             });
         },
         wire::REQUEST_FIXED_SIZE},
        {"PortNumber", encoded(wire::encode_port_number, std::uint16_t{30001}),
         [](Payload p) {
             return compared(wire::decode_port_number(p),
                             [](std::uint16_t port) { return port == 30001; });
         }},
        {"LocalAddress",
         encoded(wire::encode_local_address, wire::LocalAddress{{1, 2, 3, 4, 5, 6}, 30002}),
         [](Payload p) {
             return compared(wire::decode_local_address(p), [](const wire::LocalAddress &a) {
                 return a.netId == wire::NetId{1, 2, 3, 4, 5, 6} && a.port == 30002;
             });
         }},
        {"TypedBytes", encoded(wire::encode_typed_bytes, wire::TypedBytes{"UDINT", VALUE}),
         [](Payload p) {
             // With a tail of 6, payloads of 0 to 5 bytes must be refused, while from 6 bytes on
             // the decoder may return a shorter value, which same_bytes then tells from VALUE.
             return compared(wire::decode_typed_bytes(p), [](const wire::TypedBytes &v) {
                 return v.type == "UDINT" && same_bytes(v.value, VALUE);
             });
         },
         6},
        {"NewValue", encoded(wire::encode_new_value, wire::NewValue{"MAIN.PLCVar", VALUE}),
         [](Payload p) {
             // The 11 in the tail is the length of "MAIN.PLCVar". The tail is thus 15: cuts to 0
             // through 14 bytes must be refused, and a longer cut may only shorten the value.
             return compared(wire::decode_new_value(p), [](const wire::NewValue &v) {
                 return v.name == "MAIN.PLCVar" && same_bytes(v.value, VALUE);
             });
         },
         4 + 11},
        {"Failure", encoded(wire::encode_failure, wire::Failure{0xF005, -1808, 3}),
         [](Payload p) {
             // The status is negative here so that a decoder which lost the sign would not give
             // the sample back.
             return compared(wire::decode_failure(p), [](const wire::Failure &f) {
                 return f.group == 0xF005 && f.status == -1808 && f.count == 3;
             });
         }},
        {"Delay", encoded(wire::encode_delay, wire::Delay{0xF003, 1500, wire::EVERY_REQUEST}),
         [](Payload p) {
             return compared(wire::decode_delay(p), [](const wire::Delay &d) {
                 return d.group == 0xF003 && d.ms == 1500 && d.count == wire::EVERY_REQUEST;
             });
         }},
        {"TraceFormat", encoded(wire::encode_trace_format, wire::TraceFormat::RECORDS),
         [](Payload p) {
             return compared(wire::decode_trace_format(p),
                             [](wire::TraceFormat f) { return f == wire::TraceFormat::RECORDS; });
         }},
        {"RouterCounts", encoded(wire::encode_router_counts, wire::RouterCounts{2, 5}),
         [](Payload p) {
             // The two counts differ, so a decoder that swapped them would be caught.
             return compared(wire::decode_router_counts(p), [](const wire::RouterCounts &c) {
                 return c.ports == 2 && c.handles == 5;
             });
         }},
        {"SymbolList",
         [] {
             // The entries complement each other: the first has a behaviour and no address, the
             // second an address, no behaviour and two marks joined with |. An empty text that
             // shifted the fields after it would show.
             const std::vector<wire::SymbolEntry> entries{
                 {4, "MAIN.PLCVar", "UDINT", wire::SYMBOL_FORCED, "count 1 every 1s", ""},
                 {21, "MAIN.sName", "STRING(20)", wire::SYMBOL_CONSTANT | wire::SYMBOL_RETAINED, "",
                  "%MB4"}};
             Bytes out;
             wire::Writer w(out);
             // The total, 12, is more than the two entries passed, so it has to travel as a number
             // of its own and cannot be worked out from the entries.
             wire::encode_symbol_list(w, 12, entries);
             return out;
         }(),
         [](Payload p) {
             return compared(wire::decode_symbol_list(p), [](const wire::SymbolList &l) {
                 // The size is checked before any entry is indexed, and must stay first: a payload
                 // cut after its first 4 bytes may decode to a list of fewer entries, and && stops
                 // there.
                 return l.total == 12 && l.entries.size() == 2 && l.entries[0].size == 4 &&
                        l.entries[0].name == "MAIN.PLCVar" && l.entries[0].type == "UDINT" &&
                        l.entries[0].marks == wire::SYMBOL_FORCED &&
                        l.entries[0].behaviour == "count 1 every 1s" && l.entries[1].size == 21 &&
                        l.entries[1].name == "MAIN.sName" && l.entries[1].type == "STRING(20)" &&
                        l.entries[1].marks == (wire::SYMBOL_CONSTANT | wire::SYMBOL_RETAINED) &&
                        l.entries[1].behaviour.empty() && l.entries[0].address.empty() &&
                        l.entries[1].address == "%MB4";
             });
         },
         4},
        // The table of types is fixed once it starts: only the entries after
        // it take the rest.
        {"LaidOutSymbolList",
         [] {
             // The first entry names node 0, the one node of INT_TABLE. The second leaves its node
             // out and has to come back as NO_NODE, not as node 0.
             const std::vector<wire::SymbolEntry> entries{
                 {2, "MAIN.n", "INT", 0, "", "", 0}, {8, "MAIN.p", "POINTER TO INT", 0, "", ""}};
             Bytes out;
             wire::Writer w(out);
             wire::encode_symbol_list(w, 2, entries, INT_TABLE);
             return out;
         }(),
         [](Payload p) {
             return compared(wire::decode_symbol_list(p), [](const wire::SymbolList &l) {
                 // The tail of this layout is 4 + 4 + 2 = 10, so a cut to 9 bytes or fewer must be
                 // refused; from 10 on, entries may be missing and the size check tells the list
                 // from the sample.
                 return l.total == 2 && l.types == INT_TABLE && l.entries.size() == 2 &&
                        l.entries[0].node == 0 && l.entries[0].type == "INT" &&
                        l.entries[1].node == wire::NO_NODE;
             });
         },
         4 + 4 + 2},
        {"LaidOutTypedBytes",
         encoded(wire::encode_typed_bytes, wire::TypedBytes{"INT", VALUE, INT_TABLE}),
         [](Payload p) {
             // Both the table and the value are compared, so bytes of one read as part of the
             // other would show. Cuts from 10 bytes on may shorten the value but must leave it
             // different from VALUE.
             return compared(wire::decode_typed_bytes(p), [](const wire::TypedBytes &v) {
                 return v.type == "INT" && v.layout == INT_TABLE && same_bytes(v.value, VALUE);
             });
         },
         4 + 4 + 2},
        {"Count", encoded(wire::encode_count, std::uint32_t{3}),
         [](Payload p) {
             return compared(wire::decode_count(p), [](std::uint32_t c) { return c == 3; });
         }},
        {"Writes", encoded(wire::encode_writes, std::uint64_t{0x0102030405060708}),
         [](Payload p) {
             // Each of the eight bytes is different, so a swapped order or a lost half gives
             // another number.
             return compared(wire::decode_writes(p),
                             [](std::uint64_t n) { return n == 0x0102030405060708; });
         }},
        {"Names",
         [] {
             // This list has no tail: a payload that ends exactly between the two names must be
             // refused too, not read as a list of one.
             const std::vector<std::string_view> names{"MAIN.PLCVar", "MAIN.stMotor.fSpeed"};
             Bytes out;
             wire::Writer w(out);
             wire::encode_names(w, names);
             return out;
         }(),
         [](Payload p) {
             return compared(wire::decode_names(p), [](const std::vector<std::string_view> &n) {
                 return n.size() == 2 && n[0] == "MAIN.PLCVar" && n[1] == "MAIN.stMotor.fSpeed";
             });
         }},
        {"ValuesByName",
         [] {
             const std::vector<std::string_view> names{"MAIN.PLCVar", "MAIN.sName"};
             Bytes out;
             wire::Writer w(out);
             wire::encode_values_by_name(w, names);
             return out;
         }(),
         [](Payload p) {
             // decode_values_asked reads both this layout and the next one; byName says which form
             // came, and so whether names or first and count hold the question.
             return compared(wire::decode_values_asked(p), [](const wire::ValuesAsked &a) {
                 return a.byName && a.names.size() == 2 && a.names[0] == "MAIN.PLCVar" &&
                        a.names[1] == "MAIN.sName";
             });
         }},
        {"ValuesOfEntries",
         [] {
             Bytes out;
             wire::Writer w(out);
             wire::encode_values_of_entries(w, 5, 300);
             return out;
         }(),
         [](Payload p) {
             return compared(wire::decode_values_asked(p), [](const wire::ValuesAsked &a) {
                 // The same decoder as for names: byName has to be false here, or the range would
                 // be taken for a list of names.
                 return !a.byName && a.first == 5 && a.count == 300;
             });
         }},
        {"ValuesRead",
         [] {
             // One value that was read and one that was not: the second carries status 7012 and no
             // bytes, and its empty value must not disturb the reading of the list.
             const std::vector<wire::ValueRead> values{{0, VALUE}, {7012, {}}};
             Bytes out;
             wire::Writer w(out);
             // The number of writes needs more than 32 bits; cut to 32 it would come back as
             // 0x23456789 and fail the comparison.
             wire::encode_values_read(w, 0x123456789, values);
             return out;
         }(),
         [](Payload p) {
             return compared(wire::decode_values_read(p), [](const wire::ValuesRead &read) {
                 const auto &v = read.values;
                 return read.writes == 0x123456789 && v.size() == 2 && v[0].status == 0 &&
                        same_bytes(v[0].value, VALUE) && v[1].status == 7012 && v[1].value.empty();
             });
         }},
        {"WatchedRange",
         encoded(wire::encode_watched_range, wire::WatchedRange{7, wire::TO_THE_END}),
         [](Payload p) {
             return compared(wire::decode_watched_range(p), [](const wire::WatchedRange &r) {
                 return r.first == 7 && r.count == wire::TO_THE_END;
             });
         }},
        {"ValuesChanged",
         [] {
             Bytes out;
             // ChangesFrame makes a whole frame step by step: the number of writes is given at the
             // start, values are added one at a time, and the flags come last, with finish.
             wire::ChangesFrame frame(out, 0x123456789);
             frame.add(3, 0, VALUE);
             // Entry 70000 does not fit in 16 bits, so an index stored too narrowly would be
             // caught; the empty value goes with a status other than 0.
             frame.add(70000, 7012, {});
             frame.finish(wire::CHANGES_MORE);
             // The frame begins with its header, and the decoder takes the payload alone, so the
             // first HEADER_SIZE bytes are left out.
             return Bytes(out.begin() + wire::HEADER_SIZE, out.end());
         }(),
         [](Payload p) {
             return compared(wire::decode_values_changed(p), [](const wire::ValuesChanged &c) {
                 const auto &v = c.values;
                 return c.writes == 0x123456789 && c.flags == wire::CHANGES_MORE && v.size() == 2 &&
                        v[0].entry == 3 && v[0].status == 0 && same_bytes(v[0].value, VALUE) &&
                        v[1].entry == 70000 && v[1].status == 7012 && v[1].value.empty();
             });
         }},
        {"PendingFaults",
         [] {
             // The lists hold one, two and one elements, and each size is compared before an
             // element is indexed. The layout has no tail, so a cut at any point, even between two
             // lists, must be refused.
             const std::vector<wire::Failure> failures{{0xF005, 1808, 2}};
             const std::vector<wire::Delay> delays{{0xF003, 10, 1}, {0xF006, 20, 4}};
             const std::vector<wire::Fault> faults{
                 {wire::FaultKind::GARBLE, 0xF005, wire::EVERY_REQUEST, 1, 4}};
             Bytes out;
             wire::Writer w(out);
             wire::encode_pending_faults(w, failures, delays, faults);
             return out;
         }(),
         [](Payload p) {
             return compared(wire::decode_pending_faults(p), [](const wire::PendingFaults &f) {
                 return f.failures.size() == 1 && f.failures[0].status == 1808 &&
                        f.delays.size() == 2 && f.delays[1].group == 0xF006 &&
                        f.delays[1].ms == 20 && f.delays[1].count == 4 && f.faults.size() == 1 &&
                        f.faults[0].kind == wire::FaultKind::GARBLE &&
                        f.faults[0].group == 0xF005 && f.faults[0].count == wire::EVERY_REQUEST &&
                        f.faults[0].chance == 1 && f.faults[0].outOf == 4;
             });
         }},
        {"Fault",
         [] {
             Bytes out;
             wire::Writer w(out);
             // In order: kind, group, count, chance and outOf. The last three are 2, 3 and 5, all
             // different, so that an exchange of two of them shows.
             wire::encode_fault(w, {wire::FaultKind::CUT, 0xF003, 2, 3, 5});
             return out;
         }(),
         [](Payload p) {
             return compared(wire::decode_fault(p), [](const wire::Fault &f) {
                 return f.kind == wire::FaultKind::CUT && f.group == 0xF003 && f.count == 2 &&
                        f.chance == 3 && f.outOf == 5;
             });
         }},
    };
    return all;
}

// Each TEST_P of this suite runs once for each element of layouts(), so a new layout gets the
// round trip, the cuts and the byte over without further code.
class PayloadLayout : public testing::TestWithParam<Layout> {};

TEST_P(PayloadLayout, ReadsBackWhatItWrites) {
    // Comparing with optional(true) fails both for a refusal and for a message that decodes but
    // differs.
    EXPECT_EQ(GetParam().decodes_to_sample(GetParam().encoded), std::optional(true));
}

// Cut short within its fixed fields, a payload is refused; cut in what
// takes the rest (a value's bytes, the entries of a list), it is refused or
// read as a shorter one, never as the sample.
TEST_P(PayloadLayout, RefusesAPayloadCutShort) {
    const Bytes &whole = GetParam().encoded;
    // Without a tail the whole payload counts as fixed, so each cut below must be refused. With
    // one, as for NewValue, the limit is 15 and the cuts from there on fall under the looser
    // check.
    const std::size_t fixed = GetParam().tail == FIXED_LENGTH ? whole.size() : GetParam().tail;
    // An empty sample would leave the loop without a single cut, and the test would pass having
    // checked nothing.
    ASSERT_FALSE(whole.empty());
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const auto decoded = GetParam().decodes_to_sample(Payload(whole).first(cut));
        if (cut < fixed) {
            EXPECT_EQ(decoded, std::nullopt) << "cut to " << cut << " of " << whole.size();
        } else {
            // Either a refusal or a different message will do here, since the decoder cannot know
            // how long the open-ended part was meant to be.
            EXPECT_NE(decoded, std::optional(true)) << "cut to " << cut << " of " << whole.size();
        }
    }
}

TEST_P(PayloadLayout, RefusesAByteOverWhereItsLengthIsFixed) {
    Bytes longer = GetParam().encoded;
    longer.push_back(0);
    const auto decoded = GetParam().decodes_to_sample(longer);
    if (GetParam().tail == FIXED_LENGTH) {
        EXPECT_EQ(decoded, std::nullopt);
    } else {
        // The open-ended part may take the added zero as its own: the value 1, 2, 3, 4 may come
        // back as 1, 2, 3, 4, 0, which is valid but is not the sample.
        EXPECT_NE(decoded, std::optional(true)) << "what takes the rest took the byte over";
    }
}

// ValuesIn copies the layouts into the suite, and CaseName makes each test's name. GoogleTest
// needs those names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, PayloadLayout, testing::ValuesIn(layouts()), CaseName{});

TEST(PayloadLayouts, ASymbolListStartsAtTheEntryAskedForOrAtTheFirst) {
    const Bytes from = encoded(wire::encode_symbol_list_from, std::uint32_t{4097});
    EXPECT_EQ(wire::decode_symbol_list_from(from), std::optional<std::uint32_t>(4097));
    // An empty payload is a valid question, asking from entry 0, and not a cut one.
    EXPECT_EQ(wire::decode_symbol_list_from({}), std::optional<std::uint32_t>(0));
    // Starts at 1, because a cut to 0 bytes is the empty payload accepted above; any other partial
    // number must be refused.
    for (std::size_t cut = 1; cut < from.size(); ++cut) {
        EXPECT_EQ(wire::decode_symbol_list_from(Payload(from).first(cut)), std::nullopt) << cut;
    }
    Bytes longer = from;
    longer.push_back(0);
    EXPECT_EQ(wire::decode_symbol_list_from(longer), std::nullopt);
}

TEST(PayloadLayouts, AnEmptyPayloadIsEmptyAndNothingElseIs) {
    EXPECT_TRUE(wire::decode_empty({}));
    // Bytes{0} is one byte of value zero, not a vector of length zero.
    EXPECT_FALSE(wire::decode_empty(Bytes{0}));
}

TEST(PayloadLayouts, AnAnswerIsItsStatusAndWhatFollows) {
    Bytes payload;
    wire::Writer w(payload);
    // The status takes four bytes and the u16 two, which gives the data size of 2 expected below.
    // Three bytes, as in the last check, are too few even for the status.
    w.i32(7012);
    w.u16(1);
    const auto answer = wire::decode_answer(payload);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 7012);
    EXPECT_EQ(answer->data.size(), 2U);
    EXPECT_FALSE(wire::decode_answer(Payload(payload).first(3)));
}

TEST(PayloadLayouts, ATraceFormatBeyondTheKnownIsRefused) {
    Bytes payload;
    wire::Writer(payload).u32(3);
    EXPECT_FALSE(wire::decode_trace_format(payload));
}

// No router makes these, and none is taken for a fault it could meet.
TEST(PayloadLayouts, AFaultOfNoKindOrOfNoChanceIsRefused) {
    // Writes the five fields by hand, in the order kind, group, count, chance, outOf, so that
    // values no wire::Fault should hold can be put in a payload of the right length.
    const auto refused = [](std::uint32_t kind, std::uint32_t chance, std::uint32_t outOf) {
        Bytes payload;
        wire::Writer w(payload);
        for (const std::uint32_t field : {kind, 0xF005U, 1U, chance, outOf}) {
            w.u32(field);
        }
        return !wire::decode_fault(payload);
    };
    // The one case that must be accepted. It shows that the hand-written payload has the right
    // form, so the refusals below come from the values, and that a chance equal to outOf is still
    // allowed.
    EXPECT_FALSE(refused(3, 4, 4)) << "garble, four in four";
    EXPECT_TRUE(refused(0, 1, 1)) << "kind 0";
    EXPECT_TRUE(refused(4, 1, 1)) << "kind 4";
    // A chance has to be at least 1 and at most outOf: 0 in 4 would never happen, 5 in 4 is more
    // than certain, and 1 in 0 has nothing to be counted against.
    EXPECT_TRUE(refused(1, 0, 4)) << "0 in 4";
    EXPECT_TRUE(refused(1, 5, 4)) << "5 in 4";
    EXPECT_TRUE(refused(1, 1, 0)) << "1 in 0";
}

TEST(PayloadLayouts, APendingListLongerThanAnAnswerShowsIsRefused) {
    Bytes payload;
    wire::Writer(payload).u32(wire::MAX_PENDING_SHOWN + 1);
    EXPECT_FALSE(wire::decode_pending_faults(payload));
}

TEST(PayloadLayouts, ASymbolListHoldsTheEntriesThatFitOneAnswer) {
    // Long enough that one entry fits in an answer and two, with 80000 characters of names between
    // them, do not.
    const std::string name(40000, 'a');
    const std::vector<wire::SymbolEntry> entries{{1, name, "BOOL", 0, "", ""},
                                                 {1, name, "BOOL", 0, "", ""}};
    Bytes out;
    wire::Writer w(out);
    wire::encode_symbol_list(w, 2, entries);
    const auto list = wire::decode_symbol_list(out);
    ASSERT_TRUE(list);
    // The total stays 2 though one entry was left out, which is how a reader can tell that the
    // list goes on.
    EXPECT_EQ(list->total, 2U);
    EXPECT_EQ(list->entries.size(), 1U) << "the second would pass MAX_DATA";
    EXPECT_LE(out.size(), 4 + wire::MAX_DATA);
}

TEST(PayloadLayouts, ASymbolEntryNamingANodePastItsTableIsRefused) {
    // The last field is the node. INT_TABLE has one node, so 0 is its only index, and 1 is the
    // first one past the end.
    const std::vector<wire::SymbolEntry> entries{{2, "MAIN.n", "INT", 0, "", "", 1}};
    Bytes out;
    wire::Writer w(out);
    wire::encode_symbol_list(w, 1, entries, INT_TABLE);
    EXPECT_FALSE(wire::decode_symbol_list(out));
}

// A name is what comes before its zero byte, written with one or not.
TEST(PayloadLayouts, ANameEndsAtItsZeroByte) {
    // The 'c' after the zero byte is not part of the name; in the next check there is no zero byte
    // and the name runs to the end.
    EXPECT_EQ(wire::name_in(Bytes{'a', 'b', 0, 'c'}), "ab");
    EXPECT_EQ(wire::name_in(Bytes{'a', 'b'}), "ab");
    Bytes body;
    wire::Writer w(body);
    wire::encode_value_name(w, "MAIN.PLCVar");
    EXPECT_EQ(wire::decode_value_name(body), "MAIN.PLCVar");
}

// The frames of one batch of VALUES_CHANGED, as a ChangesFrame at a time
// makes them from values of these sizes.
std::vector<Bytes> frames_of_batch(const std::vector<std::size_t> &sizes) {
    Bytes out;
    std::vector<std::size_t> starts{0};
    const Bytes largest(wire::MAX_DATA, 0x5A);
    // Held in an optional so that the frame can be replaced by the next one on the same buffer.
    // The 9 is the number of writes, the same in each frame of the batch.
    std::optional<wire::ChangesFrame> frame(std::in_place, out, 9);
    for (std::uint32_t entry = 0; entry < sizes.size(); ++entry) {
        const Payload value = Payload(largest).first(sizes[entry]);
        // False means the value does not fit in what is left of this frame. It is then offered
        // again to the next one, so a refused add must leave nothing of the value behind.
        if (!frame->add(entry, KIV_OK, value)) {
            frame->finish(wire::CHANGES_MORE);
            // Noted after finish, when the old frame is complete, and before emplace, which may
            // already write the start of the new one.
            starts.push_back(out.size());
            frame.emplace(out, 9);
            EXPECT_TRUE(frame->add(entry, KIV_OK, value)) << "an empty frame takes any value";
        }
    }
    frame->finish(0);
    // The end of the last frame closes the list of offsets, so n frames give n + 1 offsets and the
    // loop below takes them in pairs.
    starts.push_back(out.size());
    std::vector<Bytes> frames;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        frames.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                            out.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]));
    }
    return frames;
}

// A batch too large for one frame goes in several, each within MAX_DATA,
// every value in one of them once, and only the last without MORE.
TEST(ValuesChangedBounds, ABatchOfManyValuesIsSeveralFramesWithinMaxData) {
    // Each value costs 12 bytes of fields and 4 of its own, so the batch needs 160000 bytes
    // besides what each frame has at its start.
    const std::vector<Bytes> frames = frames_of_batch(std::vector<std::size_t>(10000, 4));
    ASSERT_GT(frames.size(), 1U);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const wire::SplitFrame split = wire::split_frame(frames[i]);
        // Asserted, not expected: the header and payload used below mean something only when the
        // frame is whole.
        ASSERT_EQ(split.state, wire::FrameState::WHOLE);
        EXPECT_EQ(split.size, frames[i].size());
        EXPECT_EQ(split.header.kind, wire::Kind::VALUES_CHANGED);
        EXPECT_EQ(split.header.sequence, 0U);
        EXPECT_LE(split.header.length, wire::MAX_DATA);
        const auto changed = wire::decode_values_changed(split.payload);
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->writes, 9U);
        EXPECT_EQ(changed->flags, i + 1 < frames.size() ? wire::CHANGES_MORE : 0U) << i;
        for (const wire::ChangedValue &v : changed->values) {
            // The counter runs on across the frames, so a value that is missing, repeated or out
            // of order breaks the match; the check after the loop catches values lost at the end.
            EXPECT_EQ(v.entry, next++);
            EXPECT_EQ(v.value.size(), 4U);
        }
    }
    EXPECT_EQ(next, 10000U);
}

// The largest value that fits goes whole in a frame of its own; one byte
// more and it comes as too large, without its bytes.
TEST(ValuesChangedBounds, AValueNoFrameHoldsComesAsTooLarge) {
    // A payload starts with 16 bytes: 8 for the writes, 4 for the flags and 4 for the count. Each
    // value then has 12 of its own before its bytes: entry, status and size, 4 each. What remains
    // of MAX_DATA is the largest value.
    constexpr std::size_t LARGEST = wire::MAX_DATA - 16 - 12;
    // The small value already takes up room, so LARGEST has to begin a second frame, which it
    // fills to the last byte. The third value needs a new frame as well, and even an empty one is
    // a byte too small for it.
    const std::vector<Bytes> frames = frames_of_batch({4, LARGEST, LARGEST + 1});
    ASSERT_EQ(frames.size(), 3U);
    std::vector<wire::ChangedValue> values;
    for (const Bytes &frame : frames) {
        // MAX_FRAME bounds the frame with its header, while MAX_DATA bounds the payload alone.
        EXPECT_LE(frame.size(), wire::MAX_FRAME);
        const auto changed = wire::decode_values_changed(wire::split_frame(frame).payload);
        ASSERT_TRUE(changed);
        values.insert(values.end(), changed->values.begin(), changed->values.end());
    }
    ASSERT_EQ(values.size(), 3U);
    EXPECT_EQ(values[1].status, KIV_OK);
    EXPECT_EQ(values[1].value.size(), LARGEST);
    // The entry is still reported, with a status in place of its bytes, so the reader learns that
    // it changed and the batch does not stop at it.
    EXPECT_EQ(values[2].status, KIV_STATUS_TOO_LARGE);
    EXPECT_TRUE(values[2].value.empty());
}

// A frame is filled up to MAX_DATA, and a value that would pass it by a
// byte begins the next.
TEST(ValuesChangedBounds, AFrameHoldsUpToMaxDataAndNotAByteBeyond) {
    // The 16 bytes at the start, the first value's 12 + 4, the second's 12 and FILLING add up to
    // exactly MAX_DATA, so both values share one frame; with one byte more the second moves to
    // another.
    constexpr std::size_t FILLING = wire::MAX_DATA - 16 - 12 - (12 + 4);
    const std::vector<Bytes> full = frames_of_batch({4, FILLING});
    ASSERT_EQ(full.size(), 1U);
    EXPECT_EQ(wire::split_frame(full[0]).header.length, wire::MAX_DATA);
    EXPECT_EQ(frames_of_batch({4, FILLING + 1}).size(), 2U);
}

// What the payload claims, set against what it holds: the test writes one value of four bytes
// whatever count and size say.
struct MalformedChanges {
    const char *name;
    std::uint32_t flags;
    std::uint32_t count;
    std::uint32_t size;  // of the one value written
};

class MalformedValuesChanged : public testing::TestWithParam<MalformedChanges> {};

TEST_P(MalformedValuesChanged, IsRefused) {
    Bytes payload;
    wire::Writer w(payload);
    // Written field by field, in the order the decoder reads them: writes, flags, count, then the
    // value's entry, status, size and bytes.
    w.u64(1);
    w.u32(GetParam().flags);
    w.u32(GetParam().count);
    w.u32(0);
    w.i32(KIV_OK);
    w.u32(GetParam().size);
    w.bytes(VALUE);
    EXPECT_FALSE(wire::decode_values_changed(payload));
}

// Flags 0, count 1 and size 4 would describe the payload rightly, and each case changes one of
// them. Count 3 needs at least 36 bytes of fields where 16 bytes follow, count 0 leaves those 16
// unread, size 5 runs a byte past the end, and size 3 leaves a byte over.
INSTANTIATE_TEST_SUITE_P(Payloads, MalformedValuesChanged,
                         testing::Values(MalformedChanges{"AFlagNoOneKnows", 2, 1, 4},
                                         MalformedChanges{"MoreValuesCountedThanCouldFollow", 0, 3,
                                                          4},
                                         MalformedChanges{"FewerValuesCountedThanFollow", 0, 0, 4},
                                         MalformedChanges{"AValueLongerThanWhatFollows", 0, 1, 5},
                                         MalformedChanges{"AValueShorterThanWhatFollows", 0, 1, 3}),
                         CaseName{});

}  // namespace
}  // namespace testing_support
