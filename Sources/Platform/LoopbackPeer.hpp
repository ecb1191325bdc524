#pragma once
// Who is at the other end of a TCP connection on this machine: the user that owns the peer's
// socket, asked of the kernel (sock_diag). A loopback port is open to every local user; this
// tells the studio's servers whose connection they hold, and its clients whose server answers.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace korvessa {

// The owner of the socket at the other end of the connected IPv4 TCP socket `fd`, when that
// socket is on this machine; none when it is not or the kernel does not say. Meant for a
// server asking about its clients: a connection a server has not accepted yet reads as root's.
std::optional<uid_t> loopbackPeerUser(int fd);
// The owner of the socket listening on 127.0.0.1:`port`: for a client asking whose server it
// reached.
std::optional<uid_t> loopbackListenerUser(std::uint16_t port);

} // namespace korvessa
