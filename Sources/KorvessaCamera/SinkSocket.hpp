#pragma once
// Packets with descriptors over the sink socket (internal to the sender and the receiver).

#include "KorvessaCamera/SinkProtocol.hpp"
#include "Platform/UniqueFd.hpp"

#include <array>
#include <vector>

namespace korvessa::SinkSocket {

// Sends one message without blocking, with a descriptor when passFd >= 0. Returns 0 or the
// error number (EAGAIN when the peer's queue is full, EPIPE when it has gone).
int send(int socket, const SinkMessage& message, int passFd = -1);

struct Packet {
    enum class Result { packet, wouldBlock, closed, error } result = Result::error;
    std::array<std::uint8_t, 2 * SinkProtocol::messageSize> bytes {};
    std::size_t size = 0;
    bool truncated = false;      // the packet or its descriptors did not fit
    std::vector<UniqueFd> fds;   // every descriptor that came with it (closed when dropped)
};
// Receives one packet without blocking.
Packet receive(int socket);

// Waits until the socket is readable; false on timeout.
bool waitReadable(int socket, int timeoutMs);

} // namespace korvessa::SinkSocket
