// The file serve --retain keeps the retained values in, read at the start
// and written whole or not at all: a router killed at any moment leaves
// either the file before or the file after, never a part of one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plcsim/plc/plc_types.h"

namespace plcsim {

// The file's bytes, nullopt when there is no file at path yet; a failure
// says why it cannot be read (a symbolic link, no regular file, an error).
Parsed<std::optional<std::string>> read_retain_file(const std::string &path);

// Replaces the file at path by text: written to PATH.tmp beside it (made
// anew with mode 0600, never through a link), flushed to the disk,
// renamed over path, and the folder flushed so that the rename lasts. The
// folder is used as it is. Empty on success, else why not; the file at
// path is then as it was.
std::string write_retain_file(const std::string &path, std::string_view text);

}  // namespace plcsim
