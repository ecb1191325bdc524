#pragma once
// Who is at the other end of a TCP connection on this machine: the user that owns the peer's
// socket, asked of the kernel (sock_diag). A loopback port is open to every local user; this
// tells the studio's servers whose connection they hold, and its clients whose server answers.

#include <sys/types.h>

#include <optional>

namespace korvessa {

// The owner of the socket at the other end of the connected IPv4 TCP socket `fd`, when that
// socket is on this machine; none when it is not or the kernel does not say.
std::optional<uid_t> loopbackPeerUser(int fd);

} // namespace korvessa
