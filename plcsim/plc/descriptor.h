// A file descriptor owned for a scope: closed when the scope ends, however
// it ends, so that no path out of a reading or writing leaks it.
#pragma once

#include <unistd.h>

namespace plcsim {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace plcsim
