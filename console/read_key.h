// One keystroke from the console, read without echo and without Enter.
#pragma once

namespace console {

// Holds the console for the watch, for as long as it lives. On a terminal
// it is in key mode throughout, so a key typed at any moment (while a
// request runs, too) waits unechoed and byte for byte for the next read,
// Ctrl+C, Ctrl+Z and Ctrl+S included. Whichever way the program goes,
// the terminal gets back the settings it had here: a signal that asks the
// program to end (TERM, HUP, INT) ends the watch as a key does, a second
// one ends the process at once; a stop gives the terminal back until the
// program continues. Without a terminal nothing is touched.
class KeyMode {
public:
    KeyMode();
    ~KeyMode();
    KeyMode(const KeyMode &) = delete;
    KeyMode &operator=(const KeyMode &) = delete;
    KeyMode(KeyMode &&) = delete;
    KeyMode &operator=(KeyMode &&) = delete;
};

// Blocks until a key is pressed and returns its character code: 13 for
// Enter, 3 for Ctrl+C (which does not end the process here). A key that
// sends several codes gives its first; on a terminal the rest of it is
// consumed too, so none of it is left for the shell. Returns -1 at once
// when there is no console to read, and when the program has been asked
// to end. On a terminal keys are read only while a KeyMode lives.
int read_key();

}  // namespace console
