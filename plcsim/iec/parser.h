// The declarations of one IEC 61131-3 source file, read whole from its
// tokens: TYPE blocks, PROGRAMs and FUNCTION_BLOCKs with their VAR blocks,
// VAR_GLOBAL blocks, and the program instances of a CONFIGURATION.
// Statement bodies are skipped a token at a time up to their unit's own
// END_ keyword, and so are FUNCTIONs, METHODs, PROPERTYs, ACTIONs and
// INTERFACEs, whole. A fault is noted at its line and the reading goes on
// after the declaration it is in, so that one run finds them all.
#pragma once

#include <string_view>

#include "plcsim/iec/syntax.h"

namespace plcsim::iec {

FileSyntax parse_file(std::string_view text);

// Whether the pragma's text names one of plcsim's behaviours (sine 18..22 60s).
bool names_behaviour(std::string_view pragma);

}  // namespace plcsim::iec
