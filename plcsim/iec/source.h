// The PLC program's variables read from its IEC 61131-3 source, as the
// engineer's own files declare them: TYPE blocks, FUNCTION_BLOCKs,
// PROGRAMs, VAR_GLOBAL blocks and a CONFIGURATION's program instances,
// across several files read as one program (a type may be used before,
// or in another file than, where it is declared).
//
// What is served:
//   - each program instance a CONFIGURATION declares, under its instance
//     name (PROGRAM inst WITH task : MainProgram serves inst.v); without
//     any configuration, each PROGRAM under its own name (MAIN.PLCVar);
//   - each VAR_GLOBAL variable under its own name;
//   - of a program, its VAR, VAR_INPUT, VAR_OUTPUT and VAR_IN_OUT
//     variables; VAR_TEMP and VAR_EXTERNAL are not served (an external
//     is a global, served as such).
// VAR CONSTANT makes a symbol read-only to the clients, RETAIN or
// PERSISTENT marks it retained; AT %IX1.1 is its address. A pragma naming
// one of plcsim's behaviours (behaviour.h), {sine 18..22 60s}, in front
// of a declaration or after its ; on the same line, moves the variable
// (on a type's member: that member in every value of the type); any
// other pragma is the compiler's and ignored.
//
// A FUNCTION_BLOCK is a structured type of its VAR_INPUT, VAR_OUTPUT,
// VAR_IN_OUT (each a reference) and VAR variables, in the order declared;
// an instance's start value is a structure literal, (PT := T#300ms).
// FUNCTIONs, METHODs, PROPERTYs, ACTIONs and INTERFACEs give no symbols.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/symbol_table.h"

namespace plcsim {

struct SourceFile {
    std::string path;
    std::string text;
};

struct ReadProgram {
    SymbolTable table;
    std::vector<std::string> notes;  // "FILE:LINE: note: ..."
    std::vector<std::string> where;  // each symbol's "FILE:LINE", in the table's order
};

// Whether the text is IEC source rather than a symbol file (symbol_table.h):
// told by its first declaration outside a TYPE block, which in IEC source
// is a PROGRAM, FUNCTION_BLOCK, FUNCTION, CONFIGURATION, VAR_GLOBAL or the
// like, and in a symbol file a variable or a VAR block. A file of TYPE
// blocks alone is IEC source.
bool is_iec_source(std::string_view text);

// The symbols the files declare, read together; a failure holds a line
// for each fault found, "FILE:LINE: what is wrong", up to
// MAX_FAULTS_SHOWN (fault_list.h), every byte that is no printable
// character escaped.
Parsed<ReadProgram> read_iec_program(const std::vector<SourceFile> &files);

}  // namespace plcsim
