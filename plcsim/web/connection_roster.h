// The connections plcsim web holds, within a cap that bounds its memory
// whatever arrives. A connection that has not shown the token for what it
// is doing now (it waits for a request's head, sits idle between requests,
// fetches the page's public files, or is being refused) has proven
// nothing: when the cap is reached, the one of those that has been so the
// longest is closed to make room for the newcomer, so that connections
// that only drip bytes, idle or repeat refused requests cannot keep anyone
// out, however many there are. A connection busy with a request that
// carried the token, a trace stream among them, keeps its place. Used
// from the server's one thread only.
#pragma once

#include <cstddef>
#include <list>

#include <boost/asio/ip/tcp.hpp>

namespace plcsim {

// At most this many connections at once, and of them this many trace
// streams (one more: 503).
inline constexpr std::size_t MAX_CONNECTIONS = 256;
inline constexpr std::size_t MAX_TRACE_STREAMS = 32;

class ConnectionRoster {
public:
    struct Member {
        boost::asio::ip::tcp::socket *socket = nullptr;
        bool unproven = false;
        bool evicted = false;
        std::list<Member *>::iterator place;
    };

    ConnectionRoster(std::size_t cap, std::size_t streamCap) : cap_(cap), streamCap_(streamCap) {}

    // Makes room for one more, closing the longest unproven if need be;
    // false when every one is busy with a request that carried the token.
    bool admit();
    void join(Member &member);
    void leave(Member &member);
    // From each request's first byte; until proven, it may be closed.
    void unproven(Member &member);
    // Once the token is shown, until the answer is out.
    void proven(Member &member);

    // A trace stream's place; false when all are taken.
    bool take_stream();
    void end_stream() { --streams_; }

    std::size_t connections() const { return count_; }

private:
    std::size_t cap_;
    std::size_t streamCap_;
    std::size_t count_ = 0;
    std::size_t streams_ = 0;
    std::list<Member *> unproven_;  // longest so first
};

}  // namespace plcsim
