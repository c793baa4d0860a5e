// The socket of the router is for its owner alone: it lives in a folder
// that nobody else can enter, and is itself readable and writable by its
// owner only.
#pragma once

#include <string>

namespace plcsim {

// Makes the folder that will hold socketPath ready: creates it with mode
// 0700 when it is missing; an existing one is accepted only when it is a
// real directory (not a link), owned by this user, with no group or other
// access. Empty on success, else why the folder was refused.
std::string prepare_socket_folder(const std::string &socketPath);

}  // namespace plcsim
