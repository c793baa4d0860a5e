/*
 * Tries to create the socket's folder and, only when that name is already taken, leaves the
 * verdict to wire::socket_folder_problem.
 */
#include "plcsim/serve/socket_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "wire/socket_trust.h"

namespace plcsim {

std::string prepare_socket_folder(const std::string &socketPath) {
    const std::string folder = wire::folder_of(socketPath);
    if (mkdir(folder.c_str(), S_IRWXU) == 0) {
        return {};
    }
    // A missing parent (ENOENT) ends here too, as mkdir makes one level only.
    if (errno != EEXIST) {
        return "cannot create folder " + folder + " (" + std::strerror(errno) +
               "): " + wire::CHOOSE_OWN_FOLDER;
    }
    return wire::socket_folder_problem(socketPath);
}

}  // namespace plcsim
