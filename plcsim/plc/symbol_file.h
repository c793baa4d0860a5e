// A symbol file's bytes, read only from a regular file of a bounded size:
// a directory, a device or a FIFO is refused before anything is read from
// it, so serve neither blocks on a pipe with no writer nor grows without
// end on /dev/zero.
#pragma once

#include <cstddef>
#include <string>

#include "plcsim/plc/plc_types.h"

namespace plcsim {

// The largest symbol file or IEC source, whichever it is: some five
// million declarations of a usual length (a million flat symbols take some
// 35 MB), while its text and the table it makes still fit the memory of a
// small machine; what is larger is refused before a byte of it is read.
inline constexpr std::size_t MAX_SYMBOL_FILE_SIZE = std::size_t{256} << 20U;

// The file's bytes; a failure reads "cannot read the symbol file PATH: why"
// or says how large it is.
Parsed<std::string> read_symbol_file(const std::string &path);

}  // namespace plcsim
