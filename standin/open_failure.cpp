#include "standin/open_failure.h"

#include <unistd.h>

#include <cerrno>

namespace standin {

void say_open_failed(const std::string &why) {
    // One write(2), not stdio: the line must not wait in a buffer of the
    // program's, nor mix with its own lines.
    const std::string line = "KivDll: cannot open a port: " + why + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nowhere to say it
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace standin
