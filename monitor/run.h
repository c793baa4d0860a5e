// The whole life of the monitor: connect, watch "MAIN.PLCVar" until a key
// other than Enter, give everything back. Returns the exit status.
#pragma once

namespace monitor {

int run();

}  // namespace monitor
