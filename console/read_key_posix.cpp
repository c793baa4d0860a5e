// The key is read from the terminal that a live KeyMode holds in key mode;
// the wait also wakes when the program is asked to end.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "console/read_key.h"
#include "console/terminal_posix.h"

namespace console {

namespace {

constexpr int NO_KEY = -1;
constexpr unsigned char ESC = 0x1B;
constexpr unsigned char CR = 13;
constexpr unsigned char LF = 10;

// The bytes of one key arrive together; this long a gap ends the key.
constexpr int KEY_BYTE_GAP_MS = 100;
// No escape sequence a terminal sends for a key is longer.
constexpr int MAX_SEQUENCE_BYTES = 32;

// Reads one byte, waiting at most timeout_ms (-1: for ever); false when
// none came, the terminal failed, or the program is to end.
bool read_byte(int fd, unsigned char &byte, int timeout_ms) {
    for (;;) {
        if (terminal::end_requested()) {
            return false;
        }
        std::array<pollfd, 2> wait{{{fd, POLLIN, 0}, {terminal::wake_fd(), POLLIN, 0}}};
        const int ready = poll(wait.data(), wait.size(), timeout_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        if (wait[0].revents == 0) {
            continue;  // woken to end
        }
        const ssize_t got = read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got == 1;
    }
}

bool follows(int fd, unsigned char &byte) { return read_byte(fd, byte, KEY_BYTE_GAP_MS); }

// Consumes the rest of a key whose first byte was ESC: a CSI sequence
// (ESC [ params final), the Linux console's function keys (ESC [ [ A..E),
// an SS3 one (ESC O x), or Alt with one key.
void skip_escape_sequence(int fd) {
    unsigned char byte = 0;
    if (!follows(fd, byte)) {
        return;  // Esc on its own
    }
    if (byte == 'O') {
        follows(fd, byte);
        return;
    }
    if (byte != '[') {
        return;
    }
    if (!follows(fd, byte)) {
        return;
    }
    if (byte == '[') {
        follows(fd, byte);
        return;
    }
    for (int i = 0; i < MAX_SEQUENCE_BYTES; ++i) {
        if (byte >= 0x40 && byte <= 0x7E) {
            return;  // final byte
        }
        if (!follows(fd, byte)) {
            return;
        }
    }
}

// Consumes the continuation bytes of a UTF-8 character.
void skip_utf8_tail(int fd, unsigned char lead) {
    int tail = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
        tail = 3;
    } else if (lead >= 0xE0) {
        tail = 2;
    } else if (lead >= 0xC2) {
        tail = 1;
    }
    unsigned char byte = 0;
    while (tail-- > 0 && follows(fd, byte)) {
    }
}

}  // namespace

int read_key() {
    const int fd = terminal::fd();
    unsigned char byte = 0;
    if (fd < 0 || !read_byte(fd, byte, -1)) {
        return NO_KEY;
    }
    if (byte == ESC) {
        skip_escape_sequence(fd);
    } else if (byte >= 0xC0) {
        skip_utf8_tail(fd, byte);
    } else if (byte == LF) {
        // An Enter typed before the program took the terminal has already
        // been turned into LF by the line discipline.
        byte = CR;
    }
    return byte;
}

}  // namespace console
