// The router of the local node with the PLC runtime at its port 801: all of
// it but the sockets. The event loop hands it each client's bytes as they
// come and sends back what it answers, so the whole of the decoding and
// answering can be driven without a socket, one client's bytes at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "plcsim/plc_runtime.h"
#include "wire/frame.h"

namespace plcsim {

// The node id this router answers for.
inline constexpr wire::NetId NODE_ID{127, 0, 0, 1, 1, 1};

using ClientId = std::uint64_t;

// Port numbers are handed out from FIRST_PORT up to the last u16; once all
// are taken, opening a port is refused until one is closed.
inline constexpr std::uint16_t FIRST_PORT = 30000;
// The handles one port may hold at once, so that no client can make the
// router's memory grow without end: memory is bounded by the clients (as
// many as descriptors) times this, one frame and one read of input and the
// answers pending for each.
inline constexpr std::size_t MAX_HANDLES_PER_PORT = 4096;

struct RouterStatus {
    std::uint32_t ports = 0;    // clients with an open port
    std::uint32_t handles = 0;  // handles they hold
};

class Router {
public:
    ClientId connect();

    // Takes the next bytes from a client and appends the answers to every
    // frame completed by them to out. False: the client sent a malformed or
    // oversized frame and is to be disconnected.
    bool receive(ClientId client, std::span<const std::uint8_t> bytes,
                 std::vector<std::uint8_t> &out);

    // Forgets the client and releases the handles it held; their number.
    std::size_t disconnect(ClientId client);

    void cycle() { runtime_.cycle(); }
    RouterStatus status(ClientId except = 0) const;

private:
    struct Session {
        std::vector<std::uint8_t> input;               // never more than one frame and one read
        std::uint16_t port = 0;                        // 0 until the client opens its port
        std::map<std::uint32_t, std::string> handles;  // handle -> symbol name
    };

    bool answer(Session &session, ClientId client, const wire::Header &header,
                std::span<const std::uint8_t> payload, std::vector<std::uint8_t> &out);
    void answer_request(Session &session, const wire::Request &req, wire::Writer &w);
    void obtain_handle(Session &session, const wire::Request &req, wire::Writer &w);
    void value_by_handle(Session &session, const wire::Request &req, wire::Writer &w);
    static std::int32_t release_handle(Session &session, const wire::Request &req);
    std::optional<std::uint16_t> free_port_number();
    bool handle_in_use(std::uint32_t handle) const;

    PlcRuntime runtime_;
    std::map<ClientId, Session> sessions_;
    std::set<std::uint16_t> portsInUse_;
    ClientId lastClient_ = 0;
    std::uint16_t lastPort_ = 0;
};

}  // namespace plcsim
