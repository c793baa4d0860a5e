// The router's trace readers. Each is sent the trace as frames through its
// own connection, from a buffer of bounded size: a reader that falls behind
// loses lines, counted, and is told how many once it catches up. The
// router never waits for a reader.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "plcsim/core/trace_event.h"

namespace plcsim {

// The most a reader's unsent trace may take in the router, beyond what its
// socket holds.
inline constexpr std::size_t TRACE_BUFFER_LIMIT = std::size_t{64} * 1024;

class TraceHub final : public TraceListener {
public:
    // The output buffer of a connected client, or null.
    using OutputOf = std::function<std::vector<std::uint8_t> *(ClientId)>;

    explicit TraceHub(OutputOf outputOf) : outputOf_(std::move(outputOf)) {}

    // The process behind each connection, for the lines that name it.
    void connected(ClientId client, std::int64_t pid) { pids_[client] = pid; }
    void gone(ClientId client);

    void subscribe(ClientId client, TraceFormat format) { readers_[client] = Reader{format, 0}; }
    bool any_reader() const { return !readers_.empty(); }

    // Appends the event's line to each reader's output that has room.
    void publish(const TraceEvent &event);

    bool wants_event() override;
    void event(TraceEvent &&event) override { publish(event); }
    void missed() override;
    // After a reader's output was sent: the count of lines it lost, if any
    // and there is room for it now.
    void drained(ClientId client);

private:
    struct Reader {
        TraceFormat format;
        std::uint64_t lost;
    };
    static bool append(std::vector<std::uint8_t> &out, Reader &reader, const std::string &line);

    OutputOf outputOf_;
    std::map<ClientId, std::int64_t> pids_;
    std::map<ClientId, Reader> readers_;
};

}  // namespace plcsim
