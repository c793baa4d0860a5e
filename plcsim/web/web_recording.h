// The page's Record button: a session recorded from the trace the relay
// already reads, handed to the page as a scenario file when it stops
// (see plcsim/record/session_recording.h). One recording at a time, for
// every page alike: it is the router's session that is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "plcsim/record/session_recording.h"
#include "plcsim/web/router_calls.h"

namespace plcsim {

class RouterLink;
class TraceRelay;

class WebRecording {
public:
    explicit WebRecording(TraceRelay &relay) : relay_(&relay) {}
    ~WebRecording();
    WebRecording(const WebRecording &) = delete;
    WebRecording &operator=(const WebRecording &) = delete;

    bool recording() const { return recording_.has_value(); }
    // From now on, with the client under test by its pid or port, if any;
    // a recording already running starts over.
    void start(std::optional<std::int64_t> expected);
    // The scenario recorded, the values its client wrote typed by asking
    // the router on link; nullopt when none was being recorded.
    boost::asio::awaitable<std::optional<std::string>> stop(RouterLink &link, Deadline by);

private:
    TraceRelay *relay_;
    std::optional<SessionRecording> recording_;
};

}  // namespace plcsim
