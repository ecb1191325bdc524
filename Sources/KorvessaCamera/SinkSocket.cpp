#include "KorvessaCamera/SinkSocket.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace korvessa::SinkSocket {

int send(int socket, const SinkMessage& message, int passFd) {
    auto bytes = SinkProtocol::encode(message);
    iovec iov {bytes.data(), bytes.size()};
    msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
    if (passFd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cmsg), &passFd, sizeof(int));
    }
    for (;;) {
        const ssize_t n = ::sendmsg(socket, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(bytes.size())) return 0;
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? (errno == EWOULDBLOCK ? EAGAIN : errno) : EIO;
    }
}

Packet receive(int socket) {
    Packet packet;
    iovec iov {packet.bytes.data(), packet.bytes.size()};
    msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Room for a few descriptors, so that a sender passing too many still has them all closed.
    alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))] {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        packet.result = (errno == EAGAIN || errno == EWOULDBLOCK) ? Packet::Result::wouldBlock : Packet::Result::error;
        return packet;
    }
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
            packet.fds.emplace_back(fd);
        }
    }
    if (n == 0 && packet.fds.empty()) {
        packet.result = Packet::Result::closed;
        return packet;
    }
    packet.size = static_cast<std::size_t>(n);
    packet.truncated = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    packet.result = Packet::Result::packet;
    return packet;
}

bool waitReadable(int socket, int timeoutMs) {
    pollfd p {socket, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

} // namespace korvessa::SinkSocket
