// One keystroke from the console, read without echo and without Enter.
#pragma once

namespace console {

// Blocks until a key is pressed and returns its character code: 13 for
// Enter, 3 for Ctrl+C (which does not end the process here). A key that
// sends several codes gives its first; on a terminal the rest of it is
// consumed too, so none of it is left for the shell. Returns -1 at once
// when there is no console to read.
int read_key();

}  // namespace console
