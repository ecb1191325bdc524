#pragma once
// Loopback ports for the servers tests start. A free port is only a guess until the server
// binds it, and a test running beside this one may bind it first: a server is up when its own
// process listens on the port, not when anyone answers there.

#include <sys/types.h>

namespace korvessa::test {

// A TCP port on 127.0.0.1 that nobody listens on right now.
int freeLoopbackPort();
// Whether process `pid` holds a socket listening on TCP port `port` (in its own network).
bool listensOn(pid_t pid, int port);

} // namespace korvessa::test
