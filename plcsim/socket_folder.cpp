/*
 * Makes the socket's folder with one mkdir, or checks the type, owner and mode of what is already
 * there.
 */
#include "plcsim/socket_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plcsim {

namespace {

std::string folder_of(const std::string &path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // Cutting at 0 would leave an empty path, so "/a.sock" gives "/", while "/run/p/a.sock" gives
    // "/run/p".
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string prepare_socket_folder(const std::string &socketPath) {
    const std::string folder = folder_of(socketPath);
    if (mkdir(folder.c_str(), S_IRWXU) == 0) {
        return {};
    }
    if (errno != EEXIST) {
        return "cannot create folder " + folder + ": " + std::strerror(errno);
    }
    struct stat st {};
    // lstat describes a link itself, not its target, so S_ISDIR below refuses a link to a
    // directory.
    if (lstat(folder.c_str(), &st) != 0) {
        return "cannot examine folder " + folder + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return "folder " + folder + " is not a directory";
    }
    if (st.st_uid != geteuid()) {
        return "folder " + folder + " belongs to another user";
    }
    // One group or other bit is enough to refuse: 0750 leaves 0050 here, 0700 leaves 0.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "folder " + folder + " is open to others (chmod 700 it, or choose another)";
    }
    return {};
}

}  // namespace plcsim
