#include <conio.h>

#include "console/read_key.h"

namespace console {

// The console keeps its own mode: _getch() reads raw, unechoed, for the one
// read. No console control handler: Ctrl+Break or closing the window end
// the process as the system does by default.
KeyMode::KeyMode() = default;
KeyMode::~KeyMode() = default;

// The console runtime already reads raw, skips key releases and lone
// modifiers, and takes Ctrl+C as code 3.
int read_key() { return _getch(); }

}  // namespace console
