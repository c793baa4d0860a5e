// The key read, scripted: the run under test reads keys from a list.
#pragma once

#include <vector>

namespace scripted_keys {

// The keys the next reads return, in order; once they are used up every
// read returns -1, as when there is no console.
void set(std::vector<int> keys);

// How many keys the run has read since set().
int reads();

// For each read, how many bytes standard output's file held when it came:
// what an operator would see on the screen while the run waits for a key.
const std::vector<long> &written_at_each_read();

// How many library calls the double had seen when the run took the
// console, and when it gave it back (-1: not yet).
long calls_when_console_taken();
long calls_when_console_given_back();

}  // namespace scripted_keys
