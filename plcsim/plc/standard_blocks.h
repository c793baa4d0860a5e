// The function blocks every IEC 61131-3 PLC has: timers, counters, edge
// triggers and bistables, as structured types of their inputs and outputs
// in the order the language declares them.
//
//   TON, TOF, TP     IN : BOOL; PT : TIME; Q : BOOL; ET : TIME
//   CTU              CU : BOOL; R : BOOL; PV : INT; Q : BOOL; CV : INT
//   CTD              CD : BOOL; LD : BOOL; PV : INT; Q : BOOL; CV : INT
//   CTUD             CU : BOOL; CD : BOOL; R : BOOL; LD : BOOL; PV : INT;
//                    QU : BOOL; QD : BOOL; CV : INT
//   R_TRIG, F_TRIG   CLK : BOOL; Q : BOOL
//   RS               S : BOOL; R1 : BOOL; Q1 : BOOL
//   SR               S1 : BOOL; R : BOOL; Q1 : BOOL
//
// Each type is made once, and an instance is known as a standard block by
// that one StructType, never by its name: a user's own structure called
// TON is a structure like any other.
#pragma once

#include <optional>
#include <string_view>

#include "plcsim/plc/plc_types.h"

namespace plcsim {

enum class StandardBlock { TON, TOF, TP, CTU, CTD, CTUD, R_TRIG, F_TRIG, RS, SR };

// The standard block's type by its name, in any case (ton is TON); nullopt
// for every other name.
std::optional<PlcType> standard_block_type(std::string_view name);
// The one type of the block.
PlcType standard_block_type(StandardBlock block);
// Which standard block a structured type is, or nullopt: known by the
// StructType itself (one instance of each type, made once), not by its
// name, so a user's own type named like one is none.
std::optional<StandardBlock> standard_block_of(const StructType &type);

}  // namespace plcsim
