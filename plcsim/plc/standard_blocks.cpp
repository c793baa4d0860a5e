/*
 * Builds the structure type of each standard function block from a list of declarations and finds
 * it by name or by enumerator, or finds the enumerator from the type. The lookups share one static
 * array, filled on first use and constant afterwards, so the types handed out for a block point to
 * the same StructType. The reverse lookup rests on that sharing, as it compares addresses and not
 * contents.
 */
#include "plcsim/plc/standard_blocks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plcsim {

namespace {

PlcType elementary(Elementary e) {
    PlcType t;
    t.element = e;
    return t;
}

// In the order of StandardBlock, which indexes them.
struct BlockDeclaration {
    StandardBlock block;
    const char *name;
    // Their order is relied on by running_blocks.cpp, which reaches members by place: a timer's Q
    // is member 2, CTUD's CV member 7. A member inserted or moved here needs the same change
    // there.
    std::vector<DeclaredMember> members;
};

std::vector<BlockDeclaration> declarations() {
    const PlcType b = elementary(Elementary::BOOL);
    const PlcType t = elementary(Elementary::TIME);
    const PlcType i = elementary(Elementary::INT);
    const std::vector<DeclaredMember> timer{
        {"IN", b, {}}, {"PT", t, {}}, {"Q", b, {}}, {"ET", t, {}}};
    const std::vector<DeclaredMember> trigger{{"CLK", b, {}}, {"Q", b, {}}};
    return {
        {StandardBlock::TON, "TON", timer},
        {StandardBlock::TOF, "TOF", timer},
        {StandardBlock::TP, "TP", timer},
        {StandardBlock::CTU,
         "CTU",
         {{"CU", b, {}}, {"R", b, {}}, {"PV", i, {}}, {"Q", b, {}}, {"CV", i, {}}}},
        {StandardBlock::CTD,
         "CTD",
         {{"CD", b, {}}, {"LD", b, {}}, {"PV", i, {}}, {"Q", b, {}}, {"CV", i, {}}}},
        {StandardBlock::CTUD,
         "CTUD",
         {{"CU", b, {}},
          {"CD", b, {}},
          {"R", b, {}},
          {"LD", b, {}},
          {"PV", i, {}},
          {"QU", b, {}},
          {"QD", b, {}},
          {"CV", i, {}}}},
        {StandardBlock::R_TRIG, "R_TRIG", trigger},
        {StandardBlock::F_TRIG, "F_TRIG", trigger},
        {StandardBlock::RS, "RS", {{"S", b, {}}, {"R1", b, {}}, {"Q1", b, {}}}},
        {StandardBlock::SR, "SR", {{"S1", b, {}}, {"R", b, {}}, {"Q1", b, {}}}},
    };
}

struct MadeBlock {
    StandardBlock block;
    std::string name;
    std::shared_ptr<const StructType> type;
};

// Must equal both the number of declarations and of enumerators. The loop below indexes the
// declarations unchecked, so a larger count would read past their end.
constexpr std::size_t BLOCK_COUNT = 10;

// Made on first use, once for the whole program, so that every instance of
// a block shares its one StructType.
const std::array<MadeBlock, BLOCK_COUNT> &made_blocks() {
    // The language runs a local static's initializer once, even when several threads arrive
    // together.
    static const std::array<MadeBlock, BLOCK_COUNT> made = [] {
        std::array<MadeBlock, BLOCK_COUNT> blocks;
        const std::vector<BlockDeclaration> declared = declarations();
        for (std::size_t n = 0; n < BLOCK_COUNT; ++n) {
            // A few bytes each: far below the size a structure is refused at.
            auto type = make_struct(declared[n].name, declared[n].members);
            blocks[n] = {declared[n].block, declared[n].name, std::move(*type)};
        }
        return blocks;
    }();
    return made;
}

PlcType type_of(const MadeBlock &made) {
    PlcType t;
    // Shares ownership of the StructType, so its address stays the same in every PlcType made
    // here.
    t.structure = made.type;
    return t;
}

}  // namespace

std::optional<PlcType> standard_block_type(std::string_view name) {
    for (const MadeBlock &made : made_blocks()) {
        if (same_name(made.name, name)) {
            return type_of(made);
        }
    }
    return std::nullopt;
}

PlcType standard_block_type(StandardBlock block) {
    // The enumerator is the index: TON is 0, CTUD is 5. A value cast from outside the enumeration
    // makes at() throw.
    return type_of(made_blocks().at(static_cast<std::size_t>(block)));
}

std::optional<StandardBlock> standard_block_of(const StructType &type) {
    for (const MadeBlock &made : made_blocks()) {
        // A copy of a block's StructType has another address and is therefore not recognised,
        // however equal its members.
        if (made.type.get() == &type) {
            return made.block;
        }
    }
    return std::nullopt;
}

}  // namespace plcsim
