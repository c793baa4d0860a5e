#include <conio.h>

#include "console/read_key.h"

namespace console {

// The console runtime already reads raw, skips key releases and lone
// modifiers, and takes Ctrl+C as code 3.
int read_key() { return _getch(); }

}  // namespace console
