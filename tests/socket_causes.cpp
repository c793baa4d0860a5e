/*
 * Holds a table of socket paths that cannot be used, each with a function that brings the cause
 * about and the words expected in the message. A test calls the row's function with its own
 * folder, uses the path it returns, and passes the expected words through filled() to put the real
 * paths in. The rows where only the router is absent are marked as no hindrance to plcsim serve,
 * and serve_refusals() leaves them out. Some rows change the folder's mode, so TearDown() sets it
 * back.
 */
#include "tests/socket_causes.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

#include "wire/socket_path.h"

namespace testing_support {

namespace {

const std::string OWN_FOLDER = "choose a socket path in a folder that is yours alone (mode 700)";

}  // namespace

const std::vector<SocketCause> &socket_causes() {
    // Built at the first call and kept, so the returned reference stays good for later callers.
    // The lambdas must capture nothing, since a row stores a plain function pointer. In
    // PathOneByteTooLong the folder, a slash and 107 - dir.size() letters come to 108 bytes, one
    // over the limit, whatever the folder's length.
    static const std::vector<SocketCause> all{
        {"NoRouter",
         [](const std::string &dir) { return dir + "/sock"; },
         {"no router running at {socket} (No such file or directory)",
          "start one with plcsim serve"},
         {},
         false,
         false},
        {"NobodyListening",
         [](const std::string &dir) {
             std::string socket = dir + "/sock";
             const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un addr{};
             // bind() creates the socket file, but nothing calls listen(), so a later connect is
             // refused rather than finding no file. The odd cast drops a result the compiler may
             // insist on having used.
             if (wire::unix_address(socket, addr)) {
                 (void)!bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
             }
             close(fd);  // a socket file left by a router that died
             return socket;
         },
         {"no router running at {socket} (Connection refused)", "start one with plcsim serve"},
         {},
         false,
         false},
        {"OwnFolderOpenToOthers",
         [](const std::string &dir) {
             // The test's own folder is the one at fault and can be mended, so this row alone
             // expects the chmod advice.
             chmod(dir.c_str(), 0755);
             return dir + "/sock";
         },
         {"folder {dir} is open to others: chmod 700 it, or " + OWN_FOLDER},
         {"not trusting the router at {socket}: "},
         true},
        {"OwnSharedFolder",
         [](const std::string &dir) {
             mkdir((dir + "/shared").c_str(), 0700);
             // A separate chmod is needed because mkdir() takes the umask's bits away from the
             // mode it is given.
             chmod((dir + "/shared").c_str(), 01777);  // as /tmp is
             return dir + "/shared/sock";
         },
         {"folder {dir}/shared is open to others: " + OWN_FOLDER},
         {"not trusting the router at {socket}: "}},
        {"OwnFolderAsALink",
         [](const std::string &dir) {
             // The folder behind the link is private, which leaves the link as the only cause.
             mkdir((dir + "/real").c_str(), 0700);
             symlink((dir + "/real").c_str(), (dir + "/link").c_str());
             return dir + "/link/sock";
         },
         {"folder {dir}/link is a link, not a directory: " + OWN_FOLDER},
         {"not trusting the router at {socket}: "}},
        {"SystemFolder",
         [](const std::string &) { return std::string("/etc/kiv.sock"); },
         {"folder /etc ", OWN_FOLDER},
         {"not trusting the router at /etc/kiv.sock: folder /etc "}},
        {"AFileInASystemFolder",
         [](const std::string &) { return std::string("/etc/passwd"); },
         {"folder /etc ", OWN_FOLDER},
         {"not trusting the router at /etc/passwd: "}},
        {"TheRootFolder",
         [](const std::string &) { return std::string("/kiv.sock"); },
         {"folder / ", OWN_FOLDER},
         {"not trusting the router at /kiv.sock: "}},
        {"SharedTemporaryFolder",
         [](const std::string &) { return std::string("/tmp/kiv.sock"); },
         {"folder /tmp ", OWN_FOLDER},
         {"not trusting the router at /tmp/kiv.sock: "}},
        {"PathOneByteTooLong",
         [](const std::string &dir) { return dir + "/" + std::string(107 - dir.size(), 'x'); },
         {"socket path too long: {socket} (108 bytes, a socket path holds at most 107)",
          "choose a shorter one"},
         {}},
        {"PathTooLong",
         [](const std::string &dir) { return dir + "/" + std::string(120, 'x') + "/sock"; },
         {"socket path too long: {socket} (", " bytes, a socket path holds at most 107)",
          "choose a shorter one"},
         {}},
    };
    return all;
}

std::vector<SocketCause> serve_refusals() {
    std::vector<SocketCause> causes;
    for (const SocketCause &cause : socket_causes()) {
        if (cause.refusedByServe) {
            causes.push_back(cause);
        }
    }
    return causes;
}

// Undoes the mode set by OwnFolderOpenToOthers; it also runs after a test that failed.
void SocketCauseTest::TearDown() { chmod(dir_.path().c_str(), 0700); }

std::string SocketCauseTest::filled(std::string text, const std::string &socket) const {
    for (const auto &[name, path] :
         {std::pair<std::string, std::string>{"{socket}", socket}, {"{dir}", dir_.path()}}) {
        // Each search starts again at the front of the text, so the loop ends only if the path put
        // in does not itself contain the placeholder. With the folder /tmp/a, "{dir}/shared"
        // becomes "/tmp/a/shared".
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
            text.replace(at, name.size(), path);
        }
    }
    return text;
}

}  // namespace testing_support
