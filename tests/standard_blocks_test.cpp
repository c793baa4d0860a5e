// The standard function blocks: their types, one of each, found by name in
// any case and known by the type itself, never by its name.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/standard_blocks.h"
#include "tests/case_names.h"

namespace {

using plcsim::StandardBlock;

struct BlockCase {
    const char *name;
    StandardBlock block;
    std::string description;  // as PlcType::description() writes the type
    std::uint32_t size;
};

class StandardBlockType : public ::testing::TestWithParam<BlockCase> {};

TEST_P(StandardBlockType, HasItsMembersInOrderAndIsKnownByItsOneType) {
    const BlockCase &c = GetParam();
    const auto type = plcsim::standard_block_type(c.name);
    ASSERT_TRUE(type);
    ASSERT_TRUE(type->structure);
    EXPECT_EQ(type->description(), c.description);
    EXPECT_EQ(type->size(), c.size);
    EXPECT_EQ(plcsim::standard_block_of(*type->structure), c.block);
    EXPECT_EQ(plcsim::standard_block_type(c.block), *type);

    std::string lower(c.name);
    for (char &ch : lower) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    const auto again = plcsim::standard_block_type(lower);
    ASSERT_TRUE(again) << lower;
    EXPECT_EQ(again->structure, type->structure) << lower << ": one type, made once";
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, StandardBlockType,
    ::testing::Values(
        BlockCase{"TON", StandardBlock::TON, "TON{IN : BOOL; PT : TIME; Q : BOOL; ET : TIME}", 16},
        BlockCase{"TOF", StandardBlock::TOF, "TOF{IN : BOOL; PT : TIME; Q : BOOL; ET : TIME}", 16},
        BlockCase{"TP", StandardBlock::TP, "TP{IN : BOOL; PT : TIME; Q : BOOL; ET : TIME}", 16},
        BlockCase{"CTU", StandardBlock::CTU,
                  "CTU{CU : BOOL; R : BOOL; PV : INT; Q : BOOL; CV : INT}", 8},
        BlockCase{"CTD", StandardBlock::CTD,
                  "CTD{CD : BOOL; LD : BOOL; PV : INT; Q : BOOL; CV : INT}", 8},
        BlockCase{"CTUD", StandardBlock::CTUD,
                  "CTUD{CU : BOOL; CD : BOOL; R : BOOL; LD : BOOL; PV : INT; QU : BOOL; "
                  "QD : BOOL; CV : INT}",
                  10},
        BlockCase{"R_TRIG", StandardBlock::R_TRIG, "R_TRIG{CLK : BOOL; Q : BOOL}", 2},
        BlockCase{"F_TRIG", StandardBlock::F_TRIG, "F_TRIG{CLK : BOOL; Q : BOOL}", 2},
        BlockCase{"RS", StandardBlock::RS, "RS{S : BOOL; R1 : BOOL; Q1 : BOOL}", 3},
        BlockCase{"SR", StandardBlock::SR, "SR{S1 : BOOL; R : BOOL; Q1 : BOOL}", 3}),
    testing_support::CaseName{});

TEST(StandardBlockType, IsNoneForOtherNamesAndForAUsersTypeOfTheSameName) {
    for (const char *name : {"", "TONX", "TO", "CTU ", "R-TRIG", "ST_Motor", "INT"}) {
        EXPECT_FALSE(plcsim::standard_block_type(name)) << '"' << name << '"';
    }
    plcsim::PlcType b;
    b.element = plcsim::Elementary::BOOL;
    plcsim::PlcType t;
    t.element = plcsim::Elementary::TIME;
    const auto own =
        plcsim::make_struct("TON", {{"IN", b, {}}, {"PT", t, {}}, {"Q", b, {}}, {"ET", t, {}}});
    ASSERT_TRUE(own) << own.error();
    EXPECT_FALSE(plcsim::standard_block_of(**own)) << "a user's TON is a structure like any other";
}

}  // namespace
