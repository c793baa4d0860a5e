// A type's table of nodes, as it travels: what the maker lays out the
// decoder reads back node for node; a table cut short, looping, too deep,
// too large or counting more than its bytes hold is refused before the
// model sees it; and a node the model could not hold is refused by
// types_of, saying why.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/symbol_table.h"
#include "plcsim/plc/type_tables.h"
#include "tests/case_names.h"
#include "wire/frame.h"
#include "wire/type_table.h"

namespace testing_support {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Nodes = std::vector<wire::TypeNode>;
using wire::TypeKind;

// The well-formed starting point of nearly every test here; the broken tables are mostly made by
// changing these bytes afterwards.
Bytes encoded(const Nodes &nodes) {
    Bytes out;
    wire::Writer w(out);
    wire::encode_type_table(w, nodes);
    return out;
}

// Empty when the decoder refuses the table. Bytes left over behind a complete table would go
// unnoticed here, since the reader is not asked about them.
std::optional<Nodes> decoded(const Bytes &bytes) {
    wire::Reader r(bytes);
    return wire::decode_type_table(r);
}

// Sets just the kind and the element. Callers that pass {} get the enumerator of value zero, for
// cases where the element does not matter.
wire::TypeNode elementary(plcsim::Elementary e) {
    wire::TypeNode n;
    n.kind = TypeKind::ELEMENTARY;
    n.element = static_cast<std::uint8_t>(e);
    return n;
}

// The first argument is the index of the element's node, which has to come earlier in the table. A
// dimension is its lower bound, its upper bound, and whether it follows the one before after a
// comma.
wire::TypeNode array_of(std::uint32_t of, std::vector<wire::NodeDimension> dims) {
    wire::TypeNode n;
    n.kind = TypeKind::ARRAY;
    n.of = of;
    n.dimensions = std::move(dims);
    return n;
}

// A member is its name, its offset and the index of its type's node. Size and offsets are stored
// as given, not worked out, so a case can state a wrong layout.
wire::TypeNode structure(std::string_view name, std::uint32_t size,
                         std::vector<wire::NodeMember> members) {
    wire::TypeNode n;
    n.kind = TypeKind::STRUCTURE;
    n.name = name;
    n.size = size;
    n.members = std::move(members);
    return n;
}

// One node of every kind, each part named before it is used.
Nodes every_kind() {
    Nodes nodes;
    nodes.push_back(elementary(plcsim::Elementary::INT));  // 0
    wire::TypeNode text;                                   // 1
    text.kind = TypeKind::STRING;
    text.length = 12;
    nodes.push_back(text);
    // Nine INTs, three by three, 18 bytes in all; the second dimension is joined to the first and
    // has a negative lower bound.
    nodes.push_back(array_of(0, {{0, 2, false}, {-1, 1, true}}));  // 2
    wire::TypeNode mode;                                           // 3
    mode.kind = TypeKind::ENUMERATION;
    mode.element = static_cast<std::uint8_t>(plcsim::Elementary::DINT);
    mode.name = "E_Mode";
    // An index into values, not a value: 1 starts the enumeration at RUN, which is -7.
    mode.start = 1;
    mode.values = {{"STOP", 0}, {"RUN", -7}};
    nodes.push_back(mode);
    wire::TypeNode percent;  // 4
    percent.kind = TypeKind::SUBRANGE;
    percent.element = static_cast<std::uint8_t>(plcsim::Elementary::LINT);
    // The lowest 64-bit number shows that bounds travel with their full width and sign.
    percent.low = INT64_MIN;
    percent.high = 100;
    nodes.push_back(percent);
    wire::TypeNode pointer;  // 5
    pointer.kind = TypeKind::POINTER;
    // A pointer carries its declared type as text and names no other node.
    pointer.name = "POINTER TO INT";
    nodes.push_back(pointer);
    wire::TypeNode wide;  // 6
    wide.kind = TypeKind::WSTRING;
    wide.length = 3;
    nodes.push_back(wide);
    // The offsets must be the model's own, or types_of would refuse the table. The INT ends at 2,
    // the STRING's 13 bytes at 15, so the array starts at 16 and ends at 34; the DINT enumeration
    // is aligned to 36, the LINT subrange to 40, the pointer follows at 48 and the WSTRING's four
    // two-byte characters fill 56 to 64.
    nodes.push_back(structure("ST_All", 64,
                              {{"n", 0, 0},
                               {"s", 2, 1},
                               {"a", 16, 2},
                               {"e", 36, 3},
                               {"r", 40, 4},
                               {"p", 48, 5},
                               {"w", 56, 6}}));  // 7
    return nodes;
}

TEST(TypeTable, ReadsBackEveryKindNodeForNode) {
    const Nodes nodes = every_kind();
    const Bytes bytes = encoded(nodes);
    const auto back = decoded(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, nodes);
    // The table opens with a four-byte count of nodes; the rest is the sum of the nodes' own
    // sizes.
    std::size_t sizes = 4;
    for (const wire::TypeNode &n : nodes) {
        sizes += wire::encoded_size(n);
    }
    EXPECT_EQ(sizes, bytes.size()) << "what a table costs in an answer is what it takes";
    const auto types = plcsim::types_of(*back);
    ASSERT_TRUE(types) << types.error();
    // There is one type for each node, in the table's order, so the last is the structure pushed
    // last.
    EXPECT_EQ(types->back().name(), "ST_All");
    EXPECT_EQ(types->back().size(), 64U);
}

// Every field is needed: a table cut anywhere is refused, never read as
// fewer nodes.
TEST(TypeTable, RefusesATableCutAnywhere) {
    const Bytes bytes = encoded(every_kind());
    // Starts with no bytes at all and stops one short of the whole, the one length that must be
    // read.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_FALSE(decoded(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut))))
            << "cut to " << cut << " of " << bytes.size();
    }
}

// A chain of structures, each the only member of the next: the last
// reaches depth nodes deep.
Nodes chain(std::uint32_t depth) {
    // The BOOL is the first level, so chain(3) is a BOOL and two structures, each naming the node
    // just before it. Every level holds a single BOOL at offset 0 and so has size 1.
    Nodes nodes{elementary(plcsim::Elementary::BOOL)};
    for (std::uint32_t i = 1; i < depth; ++i) {
        nodes.push_back(structure("ST_Level", 1, {{"inner", 0, i - 1}}));
    }
    return nodes;
}

TEST(TypeTable, HoldsTypesAsDeepAsATableMayAndRefusesOneDeeper) {
    // Both tables are well formed but for their depth, so the limit alone decides between them.
    EXPECT_TRUE(decoded(encoded(chain(wire::MAX_TYPE_DEPTH))));
    EXPECT_FALSE(decoded(encoded(chain(wire::MAX_TYPE_DEPTH + 1))));
}

TEST(TypeTable, HoldsAsManyNodesAsATableMayAndRefusesOneMore) {
    // The nodes are flat and name no others, so the second table can be refused for their number
    // alone. Equal nodes may repeat in a table; sharing them is the maker's work, not the
    // decoder's rule.
    const Nodes most(wire::MAX_TABLE_NODES, elementary(plcsim::Elementary::BYTE));
    EXPECT_TRUE(decoded(encoded(most)));
    Nodes more = most;
    more.push_back(elementary(plcsim::Elementary::BYTE));
    EXPECT_FALSE(decoded(encoded(more)));
}

// A table's bytes, broken in one way.
struct BrokenTable {
    const char *name;
    // A function rather than the bytes themselves, so a table is encoded when its test runs and
    // not while the cases are being registered.
    std::function<Bytes()> bytes;
};

// Works on a copy. The offsets used below rest on the layout: bytes 0 to 3 count the nodes, byte 4
// is the first node's kind and byte 5 an elementary node's element. at() throws if an offset falls
// outside the table.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// A table whose last node's list (the table's last four bytes, the list
// left empty) claims more entries than any bytes could hold.
Bytes claiming(const Nodes &nodes) {
    Bytes bytes = encoded(nodes);
    // The list's count is the last thing written when the list is empty, so these bytes turn a
    // count of 0 into 0xFFFFFFFF. A node with even one entry would have that entry overwritten
    // instead.
    std::fill(bytes.end() - 4, bytes.end(), std::uint8_t{0xFF});
    return bytes;
}

class RefusedTable : public testing::TestWithParam<BrokenTable> {};

TEST_P(RefusedTable, IsNoTable) { EXPECT_FALSE(decoded(GetParam().bytes())); }

INSTANTIATE_TEST_SUITE_P(
    Ways, RefusedTable,
    testing::Values(
        BrokenTable{"NodeNamedBeforeItIsMade",
                    [] {
                        // Node 0 names node 1, which does exist but comes later; a node may name
                        // just those before it.
                        return encoded({array_of(1, {{0, 1, false}}), elementary({})});
                    }},
        BrokenTable{"StructureHoldingItself",
                    [] {
                        // Node 0 names itself. Because a part must come strictly earlier, no loop
                        // of any length can be written.
                        return encoded({structure("ST_Loop", 1, {{"me", 0, 0}})});
                    }},
        BrokenTable{
            "NoNodeForAMember",
            [] {
                // NO_NODE is what the maker returns for a type it cannot lay out; stored as a
                // member's node it must be refused like any index out of reach.
                return encoded({elementary({}), structure("ST", 1, {{"x", 0, wire::NO_NODE}})});
            }},
        BrokenTable{"ArrayOfAnArray",
                    [] {
                        // Further dimensions belong in the one array node's list, so an array
                        // naming another array is refused even though both indices point
                        // backwards.
                        return encoded({elementary({}), array_of(0, {{0, 1, false}}),
                                        array_of(1, {{0, 1, false}})});
                    }},
        BrokenTable{"ArrayWithoutDimensions",
                    [] {
                        return encoded({elementary({}), array_of(0, {})});
                    }},
        BrokenTable{"JoinedNeitherZeroNorOne",
                    [] {
                        // The last byte of this table is the joined flag of its one dimension; 2
                        // must be refused, not read as true.
                        const Bytes whole = encoded({elementary({}), array_of(0, {{0, 1, false}})});
                        return with_byte(whole, whole.size() - 1, 2);
                    }},
        BrokenTable{"KindOfNoNode", [] { return with_byte(encoded({elementary({})}), 4, 9); }},
        BrokenTable{"KindZero", [] { return with_byte(encoded({elementary({})}), 4, 0); }},
        BrokenTable{"ElementPastTheLast",
                    [] { return with_byte(encoded({elementary({})}), 5, 23); }},
        BrokenTable{"NodesBeyondItsBytes",
                    [] {
                        Bytes bytes = encoded({elementary({})});
                        // The count's low byte comes first, so changing this one byte turns 1 into
                        // 3.
                        bytes[0] = 3;  // three nodes, the bytes of one
                        return bytes;
                    }},
        BrokenTable{"MembersBeyondItsBytes", [] { return claiming({structure("S", 1, {})}); }},
        BrokenTable{"DimensionsBeyondItsBytes",
                    [] {
                        // The count that was 0 is overwritten, so this is refused for what it
                        // claims and not for having no dimensions, which ArrayWithoutDimensions
                        // covers.
                        return claiming({elementary({}), array_of(0, {})});
                    }},
        BrokenTable{"ValuesBeyondItsBytes",
                    [] {
                        // An enumeration's values come last in its node, which is what claiming
                        // needs; the name is given so that nothing else is amiss.
                        wire::TypeNode e;
                        e.kind = TypeKind::ENUMERATION;
                        e.name = "E";
                        return claiming({e});
                    }}),
    CaseName{});

// A node the wire carries whole but the model cannot hold, and what is
// said of it.
struct UnfitNode {
    const char *name;
    std::function<Nodes()> nodes;
    // Looked for anywhere in the error, so a case may give just the part that matters, as "a
    // WSTRING of " does to leave out the number.
    const char *said;
};

class UnfitTable : public testing::TestWithParam<UnfitNode> {};

TEST_P(UnfitTable, IsRefusedSayingWhy) {
    const Nodes nodes = GetParam().nodes();
    // Fixes the border between the two checks: the decoder judges the table's form, types_of its
    // meaning. A case the decoder refused would belong in RefusedTable.
    ASSERT_TRUE(decoded(encoded(nodes))) << "the wire itself carries it";
    const auto types = plcsim::types_of(nodes);
    ASSERT_FALSE(types);
    EXPECT_NE(types.error().find(GetParam().said), std::string::npos) << types.error();
}

// For STRING and WSTRING nodes; the length counts characters without the closing zero.
wire::TypeNode text_of(TypeKind kind, std::uint32_t length) {
    wire::TypeNode n;
    n.kind = kind;
    n.length = length;
    return n;
}

// The base is SINT, so values given here should fit one byte; start is the index of the starting
// value and defaults to the first.
wire::TypeNode enumeration(std::vector<wire::NodeValue> values, std::uint32_t start = 0) {
    wire::TypeNode n;
    n.kind = TypeKind::ENUMERATION;
    n.element = static_cast<std::uint8_t>(plcsim::Elementary::SINT);
    n.name = "E_Mode";
    n.start = start;
    n.values = std::move(values);
    return n;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, UnfitTable,
    testing::Values(
        UnfitNode{"MemberAtAnotherOffset",
                  [] {
                      // The BOOL ends at 1 and a DINT is aligned to 4, so nSpeed belongs at 4. The
                      // size of 8 is right, which leaves the offset as the one error.
                      return Nodes{elementary(plcsim::Elementary::BOOL),
                                   elementary(plcsim::Elementary::DINT),
                                   structure("ST_Motor", 8, {{"bOn", 0, 0}, {"nSpeed", 2, 1}})};
                  },
                  "ST_Motor's member nSpeed lies at 4, not at 2"},
        UnfitNode{"StructureOfAnotherSize",
                  [] {
                      // One DINT at offset 0 makes 4 bytes; the member itself is placed correctly,
                      // so the size is what gets refused.
                      return Nodes{elementary(plcsim::Elementary::DINT),
                                   structure("ST_Motor", 6, {{"n", 0, 0}})};
                  },
                  "ST_Motor takes 4 bytes, not 6"},
        UnfitNode{"StructureWithoutMembers", [] { return Nodes{structure("ST_Empty", 0, {})}; },
                  "ST_Empty has no members"},
        UnfitNode{"StringOfNoCharacters", [] { return Nodes{text_of(TypeKind::STRING, 0)}; },
                  "a STRING of 0 characters"},
        UnfitNode{"WideStringLongerThanAValue",
                  [] {
                      // One character past the longest, taken from the model so that the case
                      // follows if that limit changes.
                      return Nodes{
                          text_of(TypeKind::WSTRING,
                                  plcsim::longest_string(plcsim::Elementary::WSTRING) + 1)};
                  },
                  "a WSTRING of "},
        UnfitNode{"StringAsAnElementaryNode",
                  [] { return Nodes{elementary(plcsim::Elementary::STRING)}; },
                  "a STRING is laid out by a node of its own kind"},
        UnfitNode{"SubrangeBeyondItsBase",
                  [] {
                      wire::TypeNode n;
                      n.kind = TypeKind::SUBRANGE;
                      n.element = static_cast<std::uint8_t>(plcsim::Elementary::SINT);
                      // Just the lower bound lies outside SINT's -128..127; one bound outside is
                      // enough.
                      n.low = -200;
                      n.high = 0;
                      return Nodes{n};
                  },
                  "the subrange -200..0 does not lie within SINT (-128..127)"},
        UnfitNode{"SubrangeOfReals",
                  [] {
                      wire::TypeNode n;
                      n.kind = TypeKind::SUBRANGE;
                      // The bounds keep their defaults, as the base type alone must be reason
                      // enough.
                      n.element = static_cast<std::uint8_t>(plcsim::Elementary::REAL);
                      return Nodes{n};
                  },
                  "a subrange's base type is a whole-number type, not REAL"},
        UnfitNode{"EnumerationWithTwoValuesOfOneName",
                  [] {
                      // Names are compared without regard to case, and the message gives the
                      // spelling of the later one.
                      return Nodes{enumeration({{"RUN", 0}, {"run", 1}})};
                  },
                  "E_Mode has two values named run"},
        UnfitNode{"EnumerationStartingPastItsValues",
                  [] {
                      // With a single value the one valid index is 0, so a start of 1 points past
                      // the list.
                      return Nodes{enumeration({{"RUN", 0}}, 1)};
                  },
                  "E_Mode has no values"},
        UnfitNode{
            "ArrayUpsideDown",
            [] {
                // The bounds are lower then upper, so this is 3..2.
                return Nodes{elementary(plcsim::Elementary::INT), array_of(0, {{3, 2, false}})};
            },
            "the upper bound 2 is below the lower bound 3"},
        UnfitNode{"ArrayLargerThanAValue",
                  [] {
                      // 10000 elements of 8 bytes are the 80000 in the message, more than one
                      // value may take.
                      return Nodes{elementary(plcsim::Elementary::LREAL),
                                   array_of(0, {{0, 9999, false}})};
                  },
                  "ARRAY[0..9999] OF LREAL takes 80000 bytes"},
        UnfitNode{
            "FirstDimensionAfterAComma",
            [] {
                // The joined flag ties a dimension to the one before it, and the first has none
                // before it.
                return Nodes{elementary(plcsim::Elementary::INT), array_of(0, {{0, 1, true}})};
            },
            "an array's first dimension follows no comma"},
        UnfitNode{"PointerToNothingNamed",
                  [] {
                      // The name is left empty, and for a pointer the name is its declared type.
                      wire::TypeNode n;
                      n.kind = TypeKind::POINTER;
                      return Nodes{n};
                  },
                  "a pointer without its declared type"}),
    CaseName{});

// ST_Motor is used directly and as the element of two arrays with different bounds, so it is
// reached by several ways while the arrays need nodes of their own.
const std::string TWO_STRUCTURES =
    "TYPE ST_Motor :\nSTRUCT\n  bOn : BOOL;\n  nSpeed : INT;\nEND_STRUCT\nEND_TYPE\n"
    "TYPE ST_Line :\nSTRUCT\n  a : ARRAY[1..3] OF ST_Motor;\n  b : ST_Motor;\n"
    "  c : ARRAY[0..1] OF ST_Motor;\nEND_STRUCT\nEND_TYPE\n"
    "MAIN.line : ST_Line;\nMAIN.motor : ST_Motor;\nMAIN.flags : ARRAY[0..7] OF BOOL;\n";

std::size_t count_of(std::span<const wire::TypeNode> nodes, TypeKind kind) {
    // count_if returns a signed difference; the cast lets the result be compared with unsigned
    // literals without a warning.
    return static_cast<std::size_t>(std::count_if(
        nodes.begin(), nodes.end(), [kind](const wire::TypeNode &n) { return n.kind == kind; }));
}

// The fixture has the same name as the class it tests, so the plcsim:: on the member's type has to
// stay.
class TypeTableMaker : public testing::Test {
protected:
    void SetUp() override {
        auto table = plcsim::SymbolTable::parse(TWO_STRUCTURES, "two.sym");
        ASSERT_TRUE(table) << table.error();
        table_ = std::move(*table);
    }
    // The name must be one that TWO_STRUCTURES declares, as the lookup is not checked. The
    // reference points into table_ and lasts as long as that table is left alone.
    const plcsim::PlcType &declared(const std::string &name) { return table_.find(name)->type; }
    plcsim::TypeTableMaker maker;

private:
    // Holds the built-in table just until SetUp moves the parsed one in.
    plcsim::SymbolTable table_ = plcsim::SymbolTable::builtin();
};

TEST_F(TypeTableMaker, LaysOutAPartSharedByManyTypesOnce) {
    // The line goes first, so the motor's node already exists as a part of it; asking for the
    // motor must then return that index and add nothing.
    const std::uint32_t line = maker.node_of(declared("MAIN.line"));
    const std::uint32_t motor = maker.node_of(declared("MAIN.motor"));
    ASSERT_NE(line, wire::NO_NODE);
    // Member 1 is b, the one declared as a plain ST_Motor.
    EXPECT_EQ(maker.nodes()[line].members[1].node, motor);
    EXPECT_EQ(count_of(maker.nodes(), TypeKind::STRUCTURE), 2U) << "ST_Line and ST_Motor";
    EXPECT_EQ(count_of(maker.nodes(), TypeKind::ELEMENTARY), 2U) << "BOOL and INT";
    // The maker's running size must equal the real encoding, since an answer's room is reckoned by
    // it.
    EXPECT_EQ(maker.bytes(), encoded({maker.nodes().begin(), maker.nodes().end()}).size());
}

// The nodes of a type that did not fit are forgotten, and made again as
// they were when the next answer starts with it.
TEST_F(TypeTableMaker, MakesAgainWhatItWasCutBackFrom) {
    // Laid out first so that something is kept: its BOOL is also a part of ST_Motor, and the cut
    // must not forget it.
    maker.node_of(declared("MAIN.flags"));
    const std::size_t kept = maker.nodes().size();
    const std::size_t keptBytes = maker.bytes();
    const plcsim::PlcType &line = declared("MAIN.line");
    const std::uint32_t first = maker.node_of(line);
    // A copy, because nodes() is a view of the maker's table, which cut_back is about to shorten.
    const Nodes made(maker.nodes().begin(), maker.nodes().end());
    maker.cut_back(kept);
    EXPECT_EQ(maker.nodes().size(), kept);
    EXPECT_EQ(maker.bytes(), keptBytes);
    // If the maker still remembered a node that was cut, it would return an index past the table's
    // end or skip a part; the same index and equal nodes rule that out.
    EXPECT_EQ(maker.node_of(line), first);
    EXPECT_EQ(Nodes(maker.nodes().begin(), maker.nodes().end()), made);
}

// Structures nested as deep as a type may travel, and one level deeper;
// each level a structure whose one member is the level below.
std::vector<plcsim::PlcType> levels_of_structures() {
    plcsim::PlcType type;
    type.element = plcsim::Elementary::BOOL;
    std::vector<plcsim::PlcType> levels{type};
    // levels[i] is i + 1 deep, the BOOL at index 0 being the first level, so the last entry is one
    // deeper than may travel.
    for (std::uint32_t depth = 2; depth <= wire::MAX_TYPE_DEPTH + 1; ++depth) {
        auto s = std::make_shared<plcsim::StructType>();
        s->name = "ST_Level" + std::to_string(depth);
        s->members = {{"inner", type, 0}};
        s->size = 1;
        // Set by hand, as the structures are put together without make_struct, which would refuse
        // the deepest.
        s->depth = depth;
        // Cleared after the member took its copy, so the new level is a structure and keeps
        // nothing of the type below.
        type = plcsim::PlcType{};
        type.structure = s;
        levels.push_back(type);
    }
    return levels;
}

// One level deeper than a table may is named by no node, and nothing of
// it is left in the table.
TEST(TypeTableDepth, LaysOutNoTypeDeeperThanATableMay) {
    const std::vector<plcsim::PlcType> levels = levels_of_structures();
    plcsim::TypeTableMaker deepest;
    // Index MAX_TYPE_DEPTH - 1 is exactly MAX_TYPE_DEPTH deep, the deepest that gets a node.
    EXPECT_NE(deepest.node_of(levels[wire::MAX_TYPE_DEPTH - 1]), wire::NO_NODE);
    plcsim::TypeTableMaker deeper;
    EXPECT_EQ(deeper.node_of(levels[wire::MAX_TYPE_DEPTH]), wire::NO_NODE);
    EXPECT_TRUE(deeper.nodes().empty());
    // The four bytes are the count of an empty table; the parts tried on the way must not be
    // charged.
    EXPECT_EQ(deeper.bytes(), 4U);
}

// So no table the router serves holds a type that could not travel: an
// array counts as a level of its own, as in the table.
TEST(TypeTableDepth, AStructureNestingDeeperThanATypeMayTravelIsRefused) {
    const std::vector<plcsim::PlcType> levels = levels_of_structures();
    // The member is one short of the limit and ST_Top adds a level, so the structure lands exactly
    // on it.
    const auto within =
        plcsim::make_struct("ST_Top", {{"inner", levels[wire::MAX_TYPE_DEPTH - 2], {}}});
    ASSERT_TRUE(within) << within.error();
    EXPECT_EQ((*within)->depth, wire::MAX_TYPE_DEPTH);
    const auto beyond =
        plcsim::make_struct("ST_Top", {{"inner", levels[wire::MAX_TYPE_DEPTH - 1], {}}});
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), "ST_Top nests more than 256 types deep");
    // As deep as the member that was accepted above; the dimensions add one level and ST_Top
    // another, which makes one too many.
    plcsim::PlcType array = levels[wire::MAX_TYPE_DEPTH - 2];
    array.dims = {{0, 1, false}};
    EXPECT_FALSE(plcsim::make_struct("ST_Top", {{"a", array, {}}}));
}

}  // namespace
}  // namespace testing_support
