// A symbol file's bytes, read only from a regular file of a bounded size:
// a directory, a device or a FIFO is refused before anything is read from
// it, so serve neither blocks on a pipe with no writer nor grows without
// end on /dev/zero.
#pragma once

#include <cstddef>
#include <string>

#include "plcsim/plc/plc_types.h"

namespace plcsim {

// The largest symbol file: some 60000 declarations of a usual length,
// read in well under a second.
inline constexpr std::size_t MAX_SYMBOL_FILE_SIZE = std::size_t{4} << 20U;

// The file's bytes; a failure reads "cannot read the symbol file PATH: why"
// or says how large it is.
Parsed<std::string> read_symbol_file(const std::string &path);

}  // namespace plcsim
