#include "plcsim/web/web_server.h"

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "plcsim/web/access_token.h"
#include "plcsim/web/connection_roster.h"
#include "plcsim/web/peer_user.h"
#include "plcsim/web/request_guard.h"
#include "plcsim/web/router_link.h"
#include "plcsim/web/table_watch.h"
#include "plcsim/web/trace_relay.h"
#include "plcsim/web/web_api.h"
#include "plcsim/web/web_connection.h"
#include "plcsim/web/web_recording.h"

namespace plcsim {

namespace {

namespace net = boost::asio;
using net::ip::tcp;

// How long the announcement waits for the trace's first try at the router.
constexpr std::chrono::seconds FIRST_TRY_WAIT{5};
// A reader that stops reading holds at most this much in the kernel.
constexpr int SEND_BUFFER = 256 * 1024;
// Tries at a free port that is free on every address localhost names.
constexpr int FREE_PORT_TRIES = 16;
// After accept(2) fails for want of descriptors or memory, the pause
// before the next try, so that the loop does not spin.
constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};
// The users told of, at most, in refusal lines.
constexpr std::size_t REFUSED_USERS_TOLD = 16;

constexpr auto as_result = net::as_tuple(net::use_awaitable);

struct Listening {
    std::vector<tcp::acceptor> acceptors;
    std::uint16_t port = 0;
    boost::system::error_code error;
};

// Whether a failure to bind ::1 means only that this machine has no IPv6
// loopback, where nobody else can listen either.
bool no_such_address(const boost::system::error_code &error) {
    return error == net::error::address_family_not_supported ||
           error == make_error_code(boost::system::errc::address_not_available);
}

// Every address of hosts on one port: port, or a free one when it is 0.
Listening listen_on(net::io_context &io, const std::vector<std::string> &hosts,
                    std::uint16_t port) {
    Listening listening;
    for (int attempt = 0; attempt < FREE_PORT_TRIES; ++attempt) {
        listening.acceptors.clear();
        listening.port = port;
        listening.error.clear();
        for (std::size_t i = 0; i < hosts.size() && !listening.error; ++i) {
            const tcp::endpoint endpoint(net::ip::make_address(hosts[i]), listening.port);
            tcp::acceptor acceptor(io);
            boost::system::error_code error;
            acceptor.open(endpoint.protocol(), error);
            if (!error && endpoint.address().is_v6()) {
                acceptor.set_option(net::ip::v6_only(true), error);
            }
            if (!error) {
                // Not SO_REUSEPORT: that would let a second process of the
                // user's take part of the port's connections.
                acceptor.set_option(tcp::acceptor::reuse_address(true), error);
                const int sendBuffer = SEND_BUFFER;
                setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_SNDBUF, &sendBuffer,
                           sizeof sendBuffer);
            }
            if (!error) {
                acceptor.bind(endpoint, error);
            }
            if (!error) {
                acceptor.listen(net::socket_base::max_listen_connections, error);
            }
            if (error && i > 0 && no_such_address(error)) {
                continue;
            }
            if (error) {
                listening.error = error;
                break;
            }
            listening.port = acceptor.local_endpoint().port();
            listening.acceptors.push_back(std::move(acceptor));
        }
        // A free port of the first address taken on another: try another.
        const bool takenElsewhere = listening.error == net::error::address_in_use && port == 0 &&
                                    !listening.acceptors.empty();
        if (!takenElsewhere) {
            break;
        }
    }
    if (listening.error) {
        listening.acceptors.clear();
    }
    return listening;
}

// Only the user who started plcsim web is served, as only the user's own
// router is trusted: another user's connection is closed before a byte of
// it is read. So is one whose other end is gone before it was taken (reset,
// or closed by its process): its user can no longer be told, and nobody is
// there to read an answer; it must not take the place of one of the
// owner's. Where the kernel will not say who is at the other end, the
// token alone decides.
class OwnUserOnly {
public:
    bool admits(tcp::socket &socket) {
        const LoopbackPeer peer = loopback_peer(socket.native_handle());
        switch (peer.known) {
        case LoopbackPeer::Known::UNTOLD:
            return true;
        case LoopbackPeer::Known::USER:
            if (peer.uid == geteuid()) {
                return true;
            }
            tell_once(peer.uid);
            return false;
        case LoopbackPeer::Known::GONE:
            tell_once(std::nullopt);  // whoever it was
            return false;
        }
        return false;
    }

private:
    // Once for each user refused, the unknown one among them.
    void tell_once(std::optional<uid_t> uid) {
        if (told_.size() >= REFUSED_USERS_TOLD || !told_.insert(uid).second) {
            return;
        }
        if (uid) {
            std::fprintf(stderr,
                         "plcsim: refused a connection of another user (uid %u): plcsim web "
                         "serves its own user only\n",
                         static_cast<unsigned>(*uid));
        } else {
            std::fputs(
                "plcsim: refused a connection of an unknown user (its other end was gone "
                "before it was taken): plcsim web serves its own user only\n",
                stderr);
        }
    }

    std::set<std::optional<uid_t>> told_;
};

net::awaitable<void> accept_connections(tcp::acceptor &acceptor, WebParts &web,
                                        OwnUserOnly &users) {
    net::steady_timer pause(acceptor.get_executor());
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(as_result);
        if (error == net::error::operation_aborted) {
            co_return;
        }
        if (error) {
            pause.expires_after(ACCEPT_PAUSE);
            co_await pause.async_wait(as_result);
            continue;
        }
        if (!users.admits(socket) || !web.roster.admit()) {
            continue;  // closed as it goes
        }
        net::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), web),
                      net::detached);
    }
}

// A table's answer is made and freed at each call: 100 KiB for 1000
// symbols, 11 MiB for 100 000. Left to itself, malloc gives such blocks'
// pages back to the kernel when they are freed (or maps each afresh), and
// the next answer takes a page fault for every 4 KiB of it, which costs
// more than making the answer. Blocks up to MMAP_ABOVE come from the heap,
// and up to TRIM_ABOVE of it may lie free for the next one: what the
// process holds stays bounded by its largest answers.
void keep_freed_memory() {
    constexpr int MMAP_ABOVE = 32 * 1024 * 1024;
    constexpr int TRIM_ABOVE = 64 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, MMAP_ABOVE);
    mallopt(M_TRIM_THRESHOLD, TRIM_ABOVE);
}

}  // namespace

int serve_web(const std::string &socketPath, const ListenAddress &address) {
    const std::string token = fresh_token();
    if (token.empty()) {
        std::fprintf(stderr, "plcsim: no random source to make plcsim web's token from\n");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    keep_freed_memory();

    // Everything the connections use outlives them: the connections (the
    // coroutines pending in io) are let go first, at the end.
    auto io = std::make_unique<net::io_context>(1);
    Listening listening = listen_on(*io, address.numeric_hosts(), address.port);
    if (listening.error) {
        std::fprintf(stderr, "plcsim: cannot listen on %s:%u: %s\n", address.url_host().c_str(),
                     address.port, listening.error.message().c_str());
        return 1;
    }
    ListenAddress bound = address;
    bound.port = listening.port;

    const RequestGuard guard(token, bound);
    // The one road to the router: the connections it keeps, on this loop.
    RouterLink calls(*io, socketPath);
    RouterLink traced(*io, socketPath);
    TableWatch watch(calls);
    TraceRelay relay(traced);
    WebRecording recording(relay);
    const WebApi api(calls, watch, &recording);
    ConnectionRoster roster(MAX_CONNECTIONS, MAX_TRACE_STREAMS);
    TraceNews news;
    WebParts web{guard, api, relay, roster, news};
    OwnUserOnly users;
    relay.on_lines([&news] { news.tell(); });
    net::co_spawn(*io, relay.keep(), net::detached);
    net::co_spawn(*io, watch.keep(), net::detached);
    for (tcp::acceptor &acceptor : listening.acceptors) {
        net::co_spawn(*io, accept_connections(acceptor, web, users), net::detached);
    }
    // The token travels in the fragment, which a browser never sends: the
    // page reads it from its address and keeps it for this tab alone.
    const auto announce = [&relay, bound, token]() -> net::awaitable<void> {
        co_await relay.first_try_over(FIRST_TRY_WAIT);
        std::printf("plcsim: page at http://%s:%u/#token=%s\n", bound.url_host().c_str(),
                    bound.port, token.c_str());
        std::fflush(stdout);
    };
    net::co_spawn(*io, announce(), net::detached);
    {
        net::signal_set ending(*io, SIGINT, SIGTERM);
        ending.async_wait([&io](const boost::system::error_code &, int) { io->stop(); });
        io->run();
    }

    // The sockets go before the loop they belong to; the coroutines, which
    // use what is here, with it.
    listening.acceptors.clear();
    calls.release();
    traced.release();
    io.reset();
    std::fputs("plcsim: stopped\n", stderr);  // as serve says at its end
    return 0;
}

}  // namespace plcsim
