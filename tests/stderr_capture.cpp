/*
 * Swaps descriptor 2 for a temporary file between construction and destruction, so raw writes are
 * caught as well as stdio's.
 */
#include "tests/stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testing_support {

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    file_ = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    saved_ = dup(STDERR_FILENO);
    if (file_ < 0 || saved_ < 0 || dup2(file_, STDERR_FILENO) < 0) {
        throw std::runtime_error("cannot capture standard error");
    }
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(file_);
}

std::string StderrCapture::text() const {
    std::fflush(stderr);
    std::string all;
    char buf[4096];
    ssize_t n = 0;
    off_t at = 0;
    // pread leaves the file offset alone; descriptor 2 shares that offset through dup2, so moving
    // it would misplace later writes.
    while ((n = pread(file_, buf, sizeof buf, at)) > 0) {
        all.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return all;
}

}  // namespace testing_support
