// The router of the local node with the PLC runtime at its port 801: all of
// it but the sockets. The event loop hands it each client's bytes as they
// come and sends back what it answers, so the whole of the decoding and
// answering can be driven without a socket, one client's bytes at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plcsim/core/trace_event.h"
#include "plcsim/plc/plc_runtime.h"
#include "wire/frame.h"

namespace plcsim {

// The node id this router answers for.
inline constexpr wire::NetId NODE_ID{127, 0, 0, 1, 1, 1};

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

// An answer to be sent only once its delay is over; the event loop keeps
// the time.
struct HeldAnswer {
    ClientId client = 0;
    std::chrono::milliseconds delay{0};
    std::vector<std::uint8_t> frame;
    std::optional<TraceEvent> event;  // to be told when it goes out
};

class Router {
public:
    explicit Router(SymbolTable symbols = SymbolTable::builtin()) : runtime_(std::move(symbols)) {}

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

    // Every event of the clients' traffic goes to listener from now on;
    // null stops the tracing, and with it all its cost.
    void trace_to(TraceListener *listener);

    // What receive() left for the event loop besides the answers: answers
    // held back, and clients that asked to be sent the trace.
    bool has_news() const { return !held_.empty() || !subscribed_.empty(); }
    std::vector<HeldAnswer> take_held() { return std::exchange(held_, {}); }
    std::vector<std::pair<ClientId, TraceFormat>> take_subscribed() {
        return std::exchange(subscribed_, {});
    }

private:
    struct Session {
        std::vector<std::uint8_t> input;            // never more than one frame and one read
        std::uint16_t port = 0;                     // 0 until the client opens its port
        std::map<std::uint32_t, Symbol *> handles;  // handle -> its symbol
    };

    bool answer(Session &session, ClientId client, const wire::Header &header,
                std::span<const std::uint8_t> payload, std::vector<std::uint8_t> &out);
    void answer_request(Session &session, const wire::Request &req, wire::Writer &w);
    void obtain_handle(Session &session, const wire::Request &req, wire::Writer &w);
    static void value_by_handle(Session &session, const wire::Request &req, wire::Writer &w);
    static std::int32_t release_handle(Session &session, const wire::Request &req);
    void symbol_list(wire::Writer &w) const;
    std::string traced_symbol(const Session &session, std::span<const std::uint8_t> payload);
    void settle(ClientId client, const Session &session, const wire::Header &header,
                std::span<const std::uint8_t> payload, std::vector<std::uint8_t> &out,
                std::size_t start, std::optional<std::chrono::steady_clock::time_point> received,
                std::string symbol);
    std::optional<std::uint16_t> free_port_number();
    bool handle_in_use(std::uint32_t handle) const;

    PlcRuntime runtime_;
    std::map<ClientId, Session> sessions_;
    std::set<std::uint16_t> portsInUse_;
    ClientId lastClient_ = 0;
    std::uint16_t lastPort_ = 0;
    TraceListener *trace_ = nullptr;
    std::chrono::system_clock::duration wallClockOffset_{};  // wall clock less steady clock
    std::optional<std::chrono::milliseconds> holdFor_;       // of the answer being made
    std::vector<HeldAnswer> held_;
    std::vector<std::pair<ClientId, TraceFormat>> subscribed_;
};

}  // namespace plcsim
