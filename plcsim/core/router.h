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
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "plcsim/core/client_order.h"
#include "plcsim/core/held_answers.h"
#include "plcsim/core/value_news.h"
#include "plcsim/plc/plc_runtime.h"
#include "plcsim/trace/trace_event.h"
#include "wire/frame.h"
#include "wire/messages.h"

namespace plcsim {

// The node id this router answers for.
inline constexpr wire::NetId NODE_ID{127, 0, 0, 1, 1, 1};

// Port numbers are handed out from FIRST_PORT up to the last u16; once all
// are taken, opening a port is refused until one is closed.
inline constexpr std::uint16_t FIRST_PORT = 30000;
// The handles one port may hold at once, so that no client can make the
// router's memory grow without end: memory is bounded by the clients (as
// many as descriptors) times this, one frame and one read of input and
// ANSWER_BOUND of answers for each, and for a watcher of values a mark and
// a place in line for each entry it watches (see value_news.h).
inline constexpr std::size_t MAX_HANDLES_PER_PORT = 4096;

// A client's answers not yet sent and those held back by a delay, with the
// bookkeeping of each held one, may together reach this many bytes: the
// router then decodes none of its requests until they drain below it
// again. The answer that crosses it, one frame of at most wire::MAX_FRAME
// bytes (and HeldAnswers::BOOKKEEPING when held), is the most it can go
// beyond.
inline constexpr std::size_t ANSWER_BOUND = std::size_t{256} * 1024;

using RouterStatus = wire::RouterCounts;

class Router {
public:
    using Clock = std::chrono::steady_clock;

    // comparisons: where the indexes by client count the comparisons of
    // ids they make (a test's), or null.
    explicit Router(SymbolTable symbols = SymbolTable::builtin(),
                    std::size_t *comparisons = nullptr)
        : runtime_(std::move(symbols)),
          sessions_(0, std::hash<ClientId>{}, ClientEquality{comparisons}),
          held_(ClientOrder{comparisons}) {}

    ClientId connect();
    // A cut fault met one of the client's requests: receive() gave false,
    // and once the half of the answer in its output is sent, its
    // connection is to be closed.
    bool cut(ClientId client) const;
    // The chances of the faults from now on draw from this seed (as do the
    // values that move at random), so that a run repeats exactly.
    void seed(std::uint64_t seed) { runtime_.seed(seed); }
    // The changes the client makes are a scenario's steps, and traced as
    // such, not as a client's.
    void mark_scenario(ClientId client);
    // A scenario's step that no client's frame makes (a key typed, the
    // router stopped or stalled): traced as the scenario's change of those
    // words, of no client (0), its status 0, or -1 when the step could not
    // be made, so that a reader of the trace sees the run whole.
    void trace_step(const std::string &words, bool made);

    // Takes the next bytes from a client and answers the frames they
    // complete into its output, as long as its answers leave room (see
    // ANSWER_BOUND); the frames beyond wait in its session, decoded by
    // resume() once the client has room again. False: the client sent a
    // malformed or oversized frame and is to be disconnected.
    bool receive(ClientId client, std::span<const std::uint8_t> bytes);
    // The same, its answers then moved to the end of out, for a caller that
    // sends each one at once.
    bool receive(ClientId client, std::span<const std::uint8_t> bytes,
                 std::vector<std::uint8_t> &out);
    bool resume(ClientId client) { return receive(client, {}); }
    // Whole frames of the client's wait for room: read nothing more from it
    // until has_room() and resume().
    bool waiting(ClientId client) const;
    bool has_room(ClientId client) const;

    // Forgets the client, its held answers (dropped) and the handles it
    // held; their number.
    std::size_t disconnect(ClientId client);

    // The client's answers (and trace lines) not sent yet; null when it is
    // not connected.
    std::vector<std::uint8_t> *output_of(ClientId client);
    // Output was added for the client outside its own requests (a trace
    // line, a held answer sent): it is listed in take_marked_for_sending(),
    // for the event loop to send.
    void mark_for_sending(ClientId client);
    // The first n bytes of the client's output have been sent.
    void sent(ClientId client, std::size_t n);
    // The clients given output outside their own requests since last asked.
    std::vector<ClientId> take_marked_for_sending();
    // The clients told of writes since last asked (WATCH_WRITES, and
    // WATCH_VALUES's batches): their news is to be sent before any answer
    // to a write, so that whoever reads that answer knows the watcher's
    // socket holds the news.
    std::vector<ClientId> take_told_of_writes() { return std::exchange(toldOfWrites_, {}); }

    // Held answers: the time the next falls due, and those due by now,
    // moved to their clients' outputs.
    std::optional<Clock::time_point> next_due() const { return held_.next_due(); }
    void release_due(Clock::time_point now);

    void cycle() {
        runtime_.cycle();
        tell_of_writes();
        tell_of_values();
    }
    // The values that move on their own: their clock starts at now (and
    // with a cycle above 0 the watched variable counts once a cycle); the
    // steps due by now; when the next falls due.
    void start(Clock::time_point now, std::chrono::milliseconds cycle) {
        runtime_.start(now, cycle);
        tell_of_values();
    }
    void advance(Clock::time_point now) {
        runtime_.advance(now);
        tell_of_writes();
        tell_of_values();
    }
    std::optional<Clock::time_point> next_step() const { return runtime_.next_step(); }
    // The PLC's symbols and its count of writes (see PlcRuntime::writes),
    // for a keeper of their values outside the router.
    const SymbolTable &symbols() const { return runtime_.symbols(); }
    std::uint64_t writes() const { return runtime_.writes(); }
    RouterStatus status(ClientId except = 0) const;

    // The PLC itself, for a driver in the same process (a scenario's
    // conditions on its values); a change goes through a client's frames,
    // so that it is answered, told and traced as every change is.
    PlcRuntime &plc() { return runtime_; }

    // Every event of the clients' traffic goes to listener from now on;
    // null stops the tracing, and with it all its cost.
    void trace_to(TraceListener *listener);

    // Clients that asked to be sent the trace since last asked, for the
    // event loop.
    bool has_new_trace_readers() const { return !newTraceReaders_.empty(); }
    std::vector<std::pair<ClientId, TraceFormat>> take_new_trace_readers() {
        return std::exchange(newTraceReaders_, {});
    }

private:
    struct Session {
        std::vector<std::uint8_t> input;              // never more than one frame and one read
        std::vector<std::uint8_t> output;             // not sent yet
        std::uint16_t port = 0;                       // 0 until the client opens its port
        std::map<std::uint32_t, SymbolPart> handles;  // handle -> what it stands for
        bool waiting = false;                         // whole frames wait for room
        bool markedForSending = false;                // listed in markedForSending_
        bool watchesWrites = false;                   // it asked WATCH_WRITES
        bool told = false;  // of a write since it last read values: told of no more until it does
        bool byScenario = false;          // its changes are a scenario's steps
        bool cut = false;                 // by a fault: nothing more is read from it
        std::optional<ValueNews> values;  // it asked WATCH_VALUES
    };

    // What a frame's handler tells beside the answer it wrote.
    struct Handled {
        bool wellFormed = true;  // false: the client is to be disconnected
        // The answer is held back this long, by a delay on its request's group.
        std::optional<std::chrono::milliseconds> holdFor;
        std::uint32_t group = 0;   // of the request held, or of the delay lifted
        bool delayLifted = false;  // the group's held answers go once this one is made
        std::optional<PlcRuntime::MetFault> fault;  // that the answer meets
    };
    static constexpr Handled MALFORMED{false, std::nullopt, 0, false, std::nullopt};

    // The sessions and their bounds (router_sessions.cpp).
    bool room(ClientId client, const Session &session) const;

    // The news of values (router_value_news.cpp).
    Handled watch_values(Session &session, ClientId client, std::span<const std::uint8_t> payload,
                         wire::Writer &w);
    // The entries written since last told, added to each watcher's news,
    // and the news of each watcher with room written to its output; a
    // watcher whose own frame wrote (writer, its answer from answerAt in
    // its output) is told before it is answered.
    static constexpr std::size_t NO_ANSWER = SIZE_MAX;
    void tell_of_values(ClientId writer = 0, std::size_t answerAt = NO_ANSWER);
    void write_values_news(ClientId client, Session &session);

    // Answering a frame, its trace and the answers held (router.cpp).
    bool answer(Session &session, ClientId client, const wire::Header &header,
                std::span<const std::uint8_t> payload);
    // One handler for each kind of frame: each writes the answer's status
    // and data, or finds the frame malformed.
    Handled handle(Session &session, ClientId client, const wire::Header &header,
                   std::span<const std::uint8_t> payload, const std::optional<wire::Request> &req,
                   wire::Writer &w);
    std::optional<Clock::time_point> trace_starts(wire::Kind kind);
    // The name a request or its handle stands for, and whether it is forced.
    struct TracedSymbol {
        std::string name;
        bool forced = false;
    };
    TracedSymbol traced_symbol(const Session &session, const wire::Request &req);
    TraceEvent change_event(ClientId client, const Session &session, wire::Kind kind,
                            std::span<const std::uint8_t> payload,
                            std::span<const std::uint8_t> answered, Clock::time_point received);
    TraceEvent event_of(ClientId client, const Session &session, const wire::Header &header,
                        const std::optional<wire::Request> &req,
                        std::span<const std::uint8_t> answered, Clock::time_point received,
                        TracedSymbol symbol) const;
    void hold(ClientId client, Session &session, std::size_t start, const Handled &handled,
              std::optional<TraceEvent> event);
    // The fault the answer from start meets, made on the client's output
    // (router_faults.cpp); false once the connection is being cut.
    static bool meet_fault(Session &session, std::size_t start, const PlcRuntime::MetFault &fault,
                           std::optional<TraceEvent> &event);
    void send_held(HeldAnswer &answer, Clock::time_point now);
    void drop_held(HeldAnswer &answer, Clock::time_point now);
    void trace_held(HeldAnswer &answer, Clock::time_point now, bool dropped);

    // The library's requests (router_library.cpp).
    Handled open_port(Session &session, std::span<const std::uint8_t> payload, wire::Writer &w);
    static Handled local_address(const Session &session, std::span<const std::uint8_t> payload,
                                 wire::Writer &w);
    Handled answer_request(Session &session, const wire::Request &req, wire::Writer &w);
    // The PLC runtime's request groups.
    void obtain_handle(Session &session, const wire::Request &req, wire::Writer &w);
    void value_by_handle(Session &session, const wire::Request &req, wire::Writer &w);
    std::int32_t release_handle(Session &session, const wire::Request &req);
    std::optional<std::uint16_t> free_port_number();

    // plcsim's own control messages (router_control.cpp).
    Handled get_value(std::span<const std::uint8_t> payload, wire::Writer &w);
    using Store = std::int32_t (PlcRuntime::*)(const SymbolPart &, std::span<const std::uint8_t>);
    Handled store_named(std::span<const std::uint8_t> payload, wire::Writer &w, Store store);
    Handled set_value(std::span<const std::uint8_t> payload, wire::Writer &w);
    Handled symbol_list(std::span<const std::uint8_t> payload, wire::Writer &w);
    Handled read_values(Session &session, ClientId client, std::span<const std::uint8_t> payload,
                        wire::Writer &w);
    Handled watch_writes(Session &session, ClientId client, std::span<const std::uint8_t> payload,
                         wire::Writer &w);
    // A watcher that read values is told of the next write again.
    void read_by(Session &session, ClientId client);
    // Tells every watcher not told yet when the values were written to.
    void tell_of_writes();
    Handled router_status(ClientId client, std::span<const std::uint8_t> payload,
                          wire::Writer &w) const;
    Handled pending_faults(std::span<const std::uint8_t> payload, wire::Writer &w) const;
    Handled inject_failure(std::span<const std::uint8_t> payload, wire::Writer &w);
    Handled inject_delay(std::span<const std::uint8_t> payload, wire::Writer &w);
    Handled inject_fault(std::span<const std::uint8_t> payload, wire::Writer &w);
    Handled subscribe_to_trace(ClientId client, std::span<const std::uint8_t> payload,
                               wire::Writer &w);
    Handled force(std::span<const std::uint8_t> payload, wire::Writer &w);
    Handled unforce(std::span<const std::uint8_t> payload, wire::Writer &w);
    Handled forced_symbols(std::span<const std::uint8_t> payload, wire::Writer &w) const;

    PlcRuntime runtime_;
    std::unordered_map<ClientId, Session, std::hash<ClientId>, ClientEquality> sessions_;
    std::unordered_set<std::uint32_t> handlesInUse_;  // by every session
    std::set<std::uint16_t> portsInUse_;
    ClientId lastClient_ = 0;
    std::uint16_t lastPort_ = 0;
    TraceListener *trace_ = nullptr;
    std::chrono::system_clock::duration wallClockOffset_{};  // wall clock less steady clock
    HeldAnswers held_;
    std::vector<ClientId> markedForSending_;
    std::uint64_t writesTold_ = 0;        // the count of writes when watchers were last told
    std::vector<ClientId> untold_;        // watchers to tell of the next write
    std::vector<ClientId> toldOfWrites_;  // and those told, for the event loop to send at once
    std::vector<std::pair<ClientId, TraceFormat>> newTraceReaders_;
    std::vector<ClientId> valueWatchers_;  // WATCH_VALUES, in the order they asked
    bool firstBatchOwed_ = false;          // to a watcher that has just asked
};

}  // namespace plcsim
