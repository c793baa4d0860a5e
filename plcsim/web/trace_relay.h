// The router's trace, read by plcsim web as one trace reader of the router
// and handed on to any number of pages. On the server's one thread, from a
// connection of its own to the router (a TRACE client is sent lines for
// the rest of its life), it reads the router's records of its events as
// they come into a ring of the latest ones, and never waits for a page: a
// page that reads slower than the router traces misses the events the ring
// has dropped meanwhile, and is told how many, as the router tells a slow
// trace reader. Memory stays within the ring however many pages read and
// however slowly. An event becomes a JSON line only when a page takes it:
// the router traces far more than a page shows, and neither it nor the
// relay formats the rest. It is formatted once, by the first page that
// takes it, for every page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "plcsim/record/session_recording.h"
#include "plcsim/web/router_link.h"

namespace plcsim {

// The lines the ring keeps.
inline constexpr std::size_t TRACE_RING_LINES = 2048;

class TraceRelay {
public:
    explicit TraceRelay(RouterLink &link, std::size_t capacity = TRACE_RING_LINES);
    TraceRelay(const TraceRelay &) = delete;
    TraceRelay &operator=(const TraceRelay &) = delete;

    // Reads the router's trace for as long as the event loop runs,
    // connecting again whenever the router has gone (a new router serves
    // at the socket). Says on standard error, once each time it changes,
    // that no router serves (at the start, or when the router goes) and
    // that one serves again.
    boost::asio::awaitable<void> keep();
    // Once the first try to reach the router is over (or the wait has
    // passed), so that the trace is read from the moment the web is
    // announced.
    boost::asio::awaitable<void> first_try_over(std::chrono::milliseconds wait);

    // Called each time lines have come, once for all that one read of the
    // connection brought. A reader need not look for lines until then.
    void on_lines(std::function<void()> told) { told_ = std::move(told); }

    struct Line {
        std::uint64_t number;  // counts from 1 over the run, so a page can resume
        std::string text;      // one object as plcsim trace --json prints it
    };
    struct Batch {
        std::vector<Line> lines;
        std::uint64_t lost = 0;  // lines the ring dropped before this reader had them
        std::uint64_t next = 0;  // where this reader goes on
    };
    // The lines from number from on; of more than max, the newest max, the
    // others counted as lost (a page wants the latest, and can take only
    // so many).
    Batch read(std::uint64_t from, std::size_t max);

    // Every record from now on is also taken by recording (null: none):
    // the page's Record button reads the trace the relay reads already.
    void record_into(SessionRecording *recording) { recording_ = recording; }

    // Where a new reader starts: after the line it saw last, when it says
    // which; else with the last few lines traced.
    std::uint64_t start_for(std::optional<std::uint64_t> lastSeen) const;

private:
    void take(const wire::Frame &frame);
    void tried();
    std::uint64_t first_number() const;  // of the oldest record kept
    void router_seen(bool serving, const std::string &why);

    // Whether a router served when the relay last tried, as last said.
    enum class RouterSeen { NOT_YET, SERVING, GONE };
    RouterSeen seen_ = RouterSeen::NOT_YET;

    RouterLink &link_;
    std::size_t capacity_;
    struct Slot {
        std::vector<std::uint8_t> record;
        bool formatted = false;           // and its line is...
        std::optional<std::string> line;  // ...this (none: not a record to show)
    };
    // Record n in slot n % capacity_; readers fill in the lines.
    std::vector<Slot> ring_;
    std::uint64_t endNumber_ = 1;  // of the next record to come
    bool firstTryOver_ = false;
    bool telling_ = false;  // the readers are to be told once this read is handled
    std::vector<boost::asio::steady_timer *>
        waiting_;  // for the first try, or the connection's end
    std::function<void()> told_;
    SessionRecording *recording_ = nullptr;
};

}  // namespace plcsim
