// The router's trace readers. Each is sent the trace as frames through its
// own connection, from a buffer of bounded size: a reader that falls behind
// loses lines, counted, and is told how many once it catches up. The
// router never waits for a reader, and a reader that has stopped costs it
// nothing per event: it is set aside until its output is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <unordered_map>
#include <vector>

#include "plcsim/trace/trace_event.h"

namespace plcsim {

// The most a reader's unsent trace may take in the router, beyond what its
// socket holds.
inline constexpr std::size_t TRACE_BUFFER_LIMIT = std::size_t{64} * 1024;

class TraceHub final : public TraceListener {
public:
    // The output buffer of a connected client, or null.
    using OutputOf = std::function<std::vector<std::uint8_t> *(ClientId)>;
    // Told of each reader whose output lines were added to, with the bytes
    // of its output now waiting to be sent.
    using Added = std::function<void(ClientId, std::size_t)>;

    explicit TraceHub(
        OutputOf outputOf, Added added = [](ClientId, std::size_t) {})
        : outputOf_(std::move(outputOf)), added_(std::move(added)) {}

    // The process behind each connection, for the lines that name it.
    void connected(ClientId client, std::int64_t pid) { pids_[client] = pid; }
    void gone(ClientId client);

    void subscribe(ClientId client, TraceFormat format);
    bool any_reader() const { return !readers_.empty(); }

    // Appends the event's line to each reader's output that has room.
    void publish(const TraceEvent &event);

    bool wants_event() override;
    void event(TraceEvent &&event) override { publish(event); }
    void missed() override { ++events_; }
    // After some of a reader's output was sent: a reader set aside for want
    // of room takes lines again once it has room, and is told the count of
    // lines it lost, if any, as soon as there is room for that.
    void drained(ClientId client);

private:
    struct Reader {
        TraceFormat format;
        std::uint64_t lost = 0;
        std::uint64_t lostFrom = 0;  // set aside: every event from this one on is lost
        bool setAside = false;
    };
    template <typename Write>
    bool append(ClientId client, std::vector<std::uint8_t> &out, Reader &reader, std::size_t size,
                Write write);
    void set_aside(ClientId client, Reader &reader);

    OutputOf outputOf_;
    Added added_;
    std::unordered_map<ClientId, std::int64_t> pids_;
    std::unordered_map<ClientId, Reader> readers_;
    std::set<ClientId> withRoom_;  // the readers not set aside
    std::uint64_t events_ = 0;     // every event so far, made or missed
};

}  // namespace plcsim
