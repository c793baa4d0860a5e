// The controlling terminal, not standard input, is read, as the Windows
// console read does: the key comes from the operator whatever stdin is.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "console/read_key.h"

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

// Reads one byte, waiting at most timeout_ms (-1: for ever).
bool read_byte(int fd, unsigned char &byte, int timeout_ms) {
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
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
// (ESC [ params final), an SS3 one (ESC O x), or Alt with one key.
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
    for (int i = 0; i < MAX_SEQUENCE_BYTES && follows(fd, byte); ++i) {
        if (byte >= 0x40 && byte <= 0x7E) {
            return;  // final byte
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

int read_raw_key(int fd) {
    unsigned char byte = 0;
    if (!read_byte(fd, byte, -1)) {
        return NO_KEY;
    }
    if (byte == ESC) {
        skip_escape_sequence(fd);
    } else if (byte >= 0xC0) {
        skip_utf8_tail(fd, byte);
    } else if (byte == LF) {
        // An Enter typed ahead while the terminal was cooked has already
        // been turned into LF by the line discipline.
        byte = CR;
    }
    return byte;
}

}  // namespace

int read_key() {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return NO_KEY;
    }
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) {
        close(fd);
        return NO_KEY;
    }
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys typed ahead are the operator's and count.
    int key = NO_KEY;
    if (tcsetattr(fd, TCSANOW, &raw) == 0) {
        key = read_raw_key(fd);
    }
    tcsetattr(fd, TCSANOW, &saved);
    close(fd);
    return key;
}

}  // namespace console
