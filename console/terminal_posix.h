// The controlling terminal as a live KeyMode holds it, for the key read.
#pragma once

namespace console::terminal {

// The terminal's descriptor while a KeyMode holds it, else -1.
int fd();

// Becomes readable when the program is asked to end, so that a key wait
// wakes for it.
int wake_fd();

bool end_requested();

}  // namespace console::terminal
