#include "Platform/LoopbackPeer.hpp"

#include "Platform/UniqueFd.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace korvessa {

namespace {

// The owner of the TCP socket the kernel finds for this address pair, asked exactly (no dump):
// an established socket with these ends, else a listener on the destination.
std::optional<uid_t> socketUser(in_addr_t source, in_port_t sourcePort, in_addr_t destination, in_port_t destinationPort) {
    UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag) return std::nullopt;
    const timeval wait {1, 0};
    ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = sourcePort;
    message.request.id.idiag_dport = destinationPort;
    message.request.id.idiag_src[0] = source;
    message.request.id.idiag_dst[0] = destination;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    alignas(nlmsghdr) char reply[8192];
    ssize_t got;
    do got = ::recv(diag.get(), reply, sizeof reply, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return std::nullopt;
    auto* header = reinterpret_cast<nlmsghdr*>(reply);
    for (int left = static_cast<int>(got); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error or the end
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (found->id.idiag_sport == sourcePort) return static_cast<uid_t>(found->idiag_uid);
    }
    return std::nullopt;
}

} // namespace

std::optional<uid_t> loopbackPeerUser(int fd) {
    sockaddr_in local {}, peer {};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || local.sin_family != AF_INET) return std::nullopt;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 || peer.sin_family != AF_INET) return std::nullopt;
    // The peer's own socket: its source is the peer's address, its destination ours.
    return socketUser(peer.sin_addr.s_addr, peer.sin_port, local.sin_addr.s_addr, local.sin_port);
}

std::optional<uid_t> loopbackListenerUser(std::uint16_t port) {
    return socketUser(htonl(INADDR_LOOPBACK), htons(port), 0, 0);
}

} // namespace korvessa
