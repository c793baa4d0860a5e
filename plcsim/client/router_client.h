// A connection of plcsim's own commands to the running router, kept open
// for as many requests as a command makes (watch polls through one), and
// for the stream of lines a trace reader is sent. Only the user's own
// router is trusted, as the library trusts it: the socket's folder is
// checked before connecting, the peer's user after.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/frame.h"

namespace plcsim {

class RouterClient {
public:
    explicit RouterClient(std::string path) : path_(std::move(path)) {}
    ~RouterClient();
    RouterClient(const RouterClient &) = delete;
    RouterClient &operator=(const RouterClient &) = delete;

    // Each says why on standard error when it fails.
    bool connect();
    // The payload of the request's answer.
    std::optional<std::vector<std::uint8_t>> request(wire::Kind kind,
                                                     std::span<const std::uint8_t> body);
    // The payload of the next frame the router sends of its own accord;
    // waits as long as it takes. Nullopt once the router is gone.
    std::optional<std::vector<std::uint8_t>> next_frame(wire::Kind kind);

    const std::string &path() const { return path_; }

private:
    std::optional<std::vector<std::uint8_t>> receive_frame(wire::Kind kind, std::uint32_t sequence,
                                                           int timeoutMs);
    bool fill(int timeoutMs);

    std::string path_;
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
    std::vector<std::uint8_t> in_;
};

// The line that every failing command ends with: "plcsim: <line>", every
// byte of it that is no printable character escaped.
void fail_line(const std::string &line);

// An answer's status: 0, or 1 after a line that explains it (name is the
// symbol the request named, if any).
int verdict(std::int32_t status, const std::string &name);

}  // namespace plcsim
