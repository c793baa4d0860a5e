#include "plcsim/web/peer_user.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace plcsim {

namespace {

// The local and the peer address of fd, as the kernel's table keys a socket.
struct Ends {
    sockaddr_storage local{};
    sockaddr_storage peer{};
};

std::optional<Ends> ends_of(int fd) {
    Ends ends;
    socklen_t size = sizeof ends.local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ends.local), &size) != 0) {
        return std::nullopt;
    }
    size = sizeof ends.peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&ends.peer), &size) != 0) {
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

}  // namespace

std::optional<uid_t> loopback_peer_uid(int fd) {
    const auto ends = ends_of(fd);
    if (!ends) {
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    inet_diag_req_v2 &request = message.request;
    request.sdiag_family = static_cast<__u8>(ends->local.ss_family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0U;
    // The peer's socket: its source is our peer's address, its destination ours.
    put_end(ends->peer, request.id.idiag_sport, request.id.idiag_src);
    put_end(ends->local, request.id.idiag_dport, request.id.idiag_dst);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const NetlinkSocket netlink;
    if (netlink.fd() < 0) {
        return std::nullopt;
    }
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
        return std::nullopt;  // no such socket here (not loopback), or the kernel will not say
    }
    const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
    return static_cast<uid_t>(found->idiag_uid);
}

}  // namespace plcsim
