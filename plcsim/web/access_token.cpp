/*
 * Makes a random token as lowercase hex digits and compares a given string with it. The bytes come
 * from getrandom, or from /dev/urandom when that does not deliver them all, and if both fail the
 * token is empty. The comparison refuses an empty token, so a failed draw matches nothing, not
 * even an empty guess.
 */
#include "plcsim/web/access_token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace plcsim {

namespace {

constexpr std::size_t TOKEN_BYTES = 32;

bool read_random(std::array<std::uint8_t, TOKEN_BYTES> &bytes) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        // A call may be interrupted or return fewer bytes than asked, so each round asks for the
        // remainder only.
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got == bytes.size()) {
        return true;
    }
    // A kernel without getrandom(2) still has the device.
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Starts over, so the device fills the whole array whatever getrandom left in it.
    got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return got == bytes.size();
}

}  // namespace

std::string fresh_token() {
    std::array<std::uint8_t, TOKEN_BYTES> bytes{};
    if (!read_random(bytes)) {
        return {};
    }
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string token;
    for (const std::uint8_t b : bytes) {
        // High digit first: 0x3F becomes 3f.
        token += DIGITS[b >> 4];
        token += DIGITS[b & 0xF];
    }
    return token;
}

bool same_token(std::string_view given, std::string_view token) {
    // Every byte of the token is compared, whatever the guess's length.
    unsigned difference = given.size() == token.size() ? 0U : 1U;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // Past the end of a shorter guess a 0 stands in, which keeps the read in bounds; the
        // differing length is already noted in difference.
        const auto guessed = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        difference |= guessed ^ static_cast<unsigned char>(token[i]);
    }
    return difference == 0 && !token.empty();
}

}  // namespace plcsim
