// How the standard function blocks run: the instances in a value, what
// each remembers from one evaluation to the next, and one evaluation of an
// instance's bytes at a moment of the runtime's clock, from its inputs to
// its outputs, as the language's standard declares the block.
//
// Nothing runs a PLC program's statements: an instance moves only when it
// is evaluated, which the runtime does after a write into it and when the
// instance said it would next change on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/standard_blocks.h"

namespace plcsim {

// The blocks' cycle: how often a running timer's ET is brought up to date
// (at 10 ms, 20 ms, ... from its start, and at PT), and how long an edge
// trigger's Q stays TRUE when nothing evaluates it sooner.
inline constexpr std::chrono::milliseconds BLOCK_CYCLE{10};

// What an instance keeps between evaluations beside its bytes.
struct BlockMemory {
    bool edge = false;       // the edge input (IN, CLK, CU, CD) as last evaluated
    bool otherEdge = false;  // CTUD's CD
    bool timing = false;     // a timer started and not yet stopped
    std::chrono::steady_clock::time_point since{};  // when it started
};

// Evaluates the block whose bytes are these (exactly its type's size) at
// now: its outputs from its inputs and its memory. The time it must be
// evaluated again for an output to change with time alone, or nullopt
// when none will.
std::optional<std::chrono::steady_clock::time_point> evaluate_block(
    StandardBlock block, BlockMemory &memory, std::span<std::uint8_t> bytes,
    std::chrono::steady_clock::time_point now);

// Each instance of a standard block in a value of the type at offset, at
// any depth (a member of a structure, an element of an array), visited
// with its offset, in the order of the bytes.
void visit_blocks(const PlcType &type, std::uint32_t offset,
                  const std::function<void(StandardBlock, std::uint32_t)> &visit);

}  // namespace plcsim
