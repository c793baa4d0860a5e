#include "tests/scripted_keys.h"

#include <unistd.h>

#include <cstddef>

#include "console/read_key.h"

namespace {

std::vector<int> script;
std::size_t next = 0;
std::vector<long> written;

}  // namespace

namespace scripted_keys {

void set(std::vector<int> keys) {
    script = std::move(keys);
    next = 0;
    written.clear();
}

int reads() { return static_cast<int>(next); }

const std::vector<long> &written_at_each_read() { return written; }

}  // namespace scripted_keys

namespace console {

int read_key() {
    written.push_back(static_cast<long>(lseek(1, 0, SEEK_CUR)));
    const int key = next < script.size() ? script[next] : -1;
    ++next;
    return key;
}

}  // namespace console
