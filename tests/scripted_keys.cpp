/*
 * Stands in for the console's key functions: set() rewinds the key list and clears the records,
 * and the run then fills them through KeyMode and read_key(). The state is shared by the whole
 * program, so call set() before each run.
 */
#include "tests/scripted_keys.h"

#include <unistd.h>

#include <cstddef>

#include "console/read_key.h"
#include "kivdouble/kivdouble.h"

namespace {

std::vector<int> script;
std::size_t next = 0;
std::vector<long> written;
long callsWhenTaken = -1;
long callsWhenGivenBack = -1;

long calls_so_far() { return static_cast<long>(kivdouble::state().calls.size()); }

}  // namespace

namespace scripted_keys {

void set(std::vector<int> keys) {
    script = std::move(keys);
    next = 0;
    written.clear();
    callsWhenTaken = callsWhenGivenBack = -1;
}

int reads() { return static_cast<int>(next); }

const std::vector<long> &written_at_each_read() { return written; }

long calls_when_console_taken() { return callsWhenTaken; }
long calls_when_console_given_back() { return callsWhenGivenBack; }

}  // namespace scripted_keys

namespace console {

KeyMode::KeyMode() { callsWhenTaken = calls_so_far(); }
KeyMode::~KeyMode() { callsWhenGivenBack = calls_so_far(); }

int read_key() {
    written.push_back(static_cast<long>(lseek(1, 0, SEEK_CUR)));
    const int key = next < script.size() ? script[next] : -1;
    // Advances even past the end of the list, so reads() also counts reads that got -1.
    ++next;
    return key;
}

}  // namespace console
