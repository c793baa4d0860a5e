#include "plcsim/record/record_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "plcsim/client/router_client.h"
#include "plcsim/client/typed_value.h"
#include "plcsim/record/session_recording.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace plcsim {

namespace {

// The write end of the pipe an ending signal is told through.
int signalledFd = -1;

extern "C" void on_ending_signal(int /*signal*/) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalledFd, &byte, 1);
}

// SIGINT and SIGTERM as a descriptor that polls beside the router's: the
// signal ends the recording at a frame's boundary, never inside one,
// whichever of the process's threads it is delivered to.
class EndingSignals {
public:
    EndingSignals() {
        if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            fds_[0] = fds_[1] = -1;
            return;
        }
        signalledFd = fds_[1];
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~EndingSignals() {
        if (fds_[0] >= 0) {
            sigaction(SIGINT, &oldInt_, nullptr);
            sigaction(SIGTERM, &oldTerm_, nullptr);
            close(fds_[0]);
            close(fds_[1]);
        }
    }
    EndingSignals(const EndingSignals &) = delete;
    EndingSignals &operator=(const EndingSignals &) = delete;
    int descriptor() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

bool subscribe(RouterClient &client) {
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    wire::encode_trace_format(w, wire::TraceFormat::RECORDS);
    const auto answer = client.request(wire::Kind::TRACE, body);
    if (!answer) {
        return false;
    }
    const auto accepted = wire::decode_answer(*answer);
    if (!accepted || accepted->status != KIV_OK) {
        fail_line("the router refused the trace with status " +
                  std::to_string(accepted ? accepted->status : 0));
        return false;
    }
    return true;
}

// Takes every frame the client holds or its socket has; false once the
// router is gone.
bool take_waiting(RouterClient &client, SessionRecording &recording) {
    do {
        const auto frame = client.next_frame_view(wire::Kind::TRACE_LINE);
        if (!frame) {
            return false;
        }
        if (const auto record = decode_record(*frame)) {
            // Each step as it is recorded, so that whoever records sees
            // what the file will hold.
            if (const auto step = recording.take(*record)) {
                std::printf("%s\n", step->c_str());
                std::fflush(stdout);
            }
        }
    } while (client.more_waiting());
    return true;
}

// The file beside path that a scenario is written into before it is
// renamed over path.
std::string temporary_of(const std::string &path) {
    return path + ".recording-" + std::to_string(getpid());
}

}  // namespace

std::optional<std::string> write_whole(const std::string &path, const std::string &text) {
    const std::string temporary = temporary_of(path);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return "cannot write " + temporary;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(temporary.c_str());
        return "cannot rename " + temporary + " to " + path + ": " + why;
    }
    return std::nullopt;
}

int record_session(const std::string &socketPath, const std::string &file,
                   std::optional<std::int64_t> expected) {
    const EndingSignals signals;
    // A file that could not be written is said before a session is
    // recorded into nothing.
    {
        const std::string temporary = temporary_of(file);
        if (!std::ofstream(temporary, std::ios::binary | std::ios::trunc)) {
            fail_line("cannot write beside " + file + " (" + temporary + ")");
            return 1;
        }
        std::remove(temporary.c_str());
    }
    RouterClient client(socketPath);
    if (!client.connect() || !subscribe(client)) {
        return 1;
    }
    SessionRecording recording(std::chrono::system_clock::now(), expected);
    std::printf("recording into %s; Ctrl+C ends it\n", file.c_str());
    std::fflush(stdout);
    bool routerGone = false;
    for (;;) {
        if (client.holds_unread() && !take_waiting(client, recording)) {
            routerGone = true;
            break;
        }
        pollfd fds[2] = {{client.descriptor(), POLLIN, 0}, {signals.descriptor(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            // What the router sent before the signal is the recording's too.
            if (client.more_waiting() && !take_waiting(client, recording)) {
                routerGone = true;
            }
            break;
        }
        if (fds[0].revents != 0 && !take_waiting(client, recording)) {
            routerGone = true;
            break;
        }
    }
    const std::string text = recording.scenario([&](const std::string &name) {
        if (routerGone) {
            return std::optional<PlcType>();
        }
        const auto value = read_typed_value(client, name);
        return value ? std::optional<PlcType>(value->type) : std::nullopt;
    });
    if (const auto why = write_whole(file, text)) {
        fail_line(*why);
        return 1;
    }
    if (routerGone) {
        fail_line(router_gone(socketPath) + "; what was recorded is in " + file);
        return 1;
    }
    std::printf("recorded into %s\n", file.c_str());
    return 0;
}

}  // namespace plcsim
