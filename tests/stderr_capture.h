// What this process writes to standard error while a capture lives: the
// stand-in library's own lines, which go to descriptor 2 directly.
#pragma once

#include <string>

namespace testing_support {

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Everything written since the capture began.
    std::string text() const;

private:
    int file_ = -1;   // an unlinked temporary file in place of descriptor 2
    int saved_ = -1;  // descriptor 2 as it was
};

}  // namespace testing_support
