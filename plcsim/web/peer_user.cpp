#include "plcsim/web/peer_user.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace plcsim {

namespace {

// The local and the peer address of fd, as the kernel's table keys a socket.
struct Ends {
    sockaddr_storage local{};
    sockaddr_storage peer{};
};

// The ends of fd, or GONE or UNTOLD when they are not two ends to look up.
std::optional<Ends> ends_of(int fd, LoopbackPeer::Known &otherwise) {
    Ends ends;
    socklen_t size = sizeof ends.local;
    otherwise = LoopbackPeer::Known::UNTOLD;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ends.local), &size) != 0) {
        return std::nullopt;
    }
    size = sizeof ends.peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&ends.peer), &size) != 0) {
        if (errno == ENOTCONN) {
            otherwise = LoopbackPeer::Known::GONE;  // reset before it was taken
        }
        return std::nullopt;
    }
    if (ends.local.ss_family != ends.peer.ss_family ||
        (ends.local.ss_family != AF_INET && ends.local.ss_family != AF_INET6)) {
        return std::nullopt;
    }
    return ends;
}

// Port and address of one end into the table's key, in network order.
void put_end(const sockaddr_storage &end, __be16 &port, __be32 (&address)[4]) {
    if (end.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(end);
        port = in.sin_port;
        std::memcpy(address, &in.sin_addr, sizeof in.sin_addr);
    } else {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(end);
        port = in6.sin6_port;
        std::memcpy(address, &in6.sin6_addr, sizeof in6.sin6_addr);
    }
}

class NetlinkSocket {
public:
    NetlinkSocket() : fd_(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~NetlinkSocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The table's entry for the socket whose own end is from and whose peer
// is to; nullopt when the table has none (or will not say).
std::optional<inet_diag_msg> entry_of(const NetlinkSocket &netlink, const sockaddr_storage &from,
                                      const sockaddr_storage &to) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    inet_diag_req_v2 &request = message.request;
    request.sdiag_family = static_cast<__u8>(from.ss_family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0U;
    put_end(from, request.id.idiag_sport, request.id.idiag_src);
    put_end(to, request.id.idiag_dport, request.id.idiag_dst);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(netlink.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char answer[1024];
    const ssize_t n = recv(netlink.fd(), answer, sizeof answer, 0);
    const auto *reply = reinterpret_cast<const nlmsghdr *>(answer);
    if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) ||
        !NLMSG_OK(reply, static_cast<unsigned>(n)) || reply->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
        return std::nullopt;  // an error: no such socket, or none the kernel will tell of
    }
    inet_diag_msg found;
    std::memcpy(&found, NLMSG_DATA(reply), sizeof found);
    return found;
}

}  // namespace

LoopbackPeer loopback_peer(int fd) {
    LoopbackPeer peer;
    const auto ends = ends_of(fd, peer.known);
    if (!ends) {
        return peer;
    }
    const NetlinkSocket netlink;
    if (netlink.fd() < 0) {
        return peer;
    }
    // The peer's socket: its own end is our peer's address, its peer ours.
    if (const auto other = entry_of(netlink, ends->peer, ends->local)) {
        // A socket that no process holds any more has no inode, and the
        // kernel names root as its user.
        if (other->idiag_inode == 0) {
            peer.known = LoopbackPeer::Known::GONE;
        } else {
            peer.known = LoopbackPeer::Known::USER;
            peer.uid = static_cast<uid_t>(other->idiag_uid);
        }
        return peer;
    }
    // Not found: gone, if the table tells of this end at least; else this
    // kernel will not say (a table of another namespace, say, or none).
    if (entry_of(netlink, ends->local, ends->peer)) {
        peer.known = LoopbackPeer::Known::GONE;
    }
    return peer;
}

}  // namespace plcsim
