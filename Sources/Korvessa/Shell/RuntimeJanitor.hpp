#pragma once
// What the studio leaves in the private runtime folder when it is killed (the Stream Deck
// handshake with its port and token, the single-instance lock and the show-request socket) is
// removed at once by a small process of the same executable that outlives it: it waits for
// the studio's end of a pipe to close, which happens however the studio ends.

#include <span>
#include <string>

namespace korvessa::RuntimeJanitor {

inline constexpr const char* argument = "--runtime-janitor";

// The studio's side: starts the janitor for this process (once; main thread). Never waited for.
void start();

// The janitor's side: the process's whole life. Returns its exit status.
int run(std::span<const std::string> arguments);

// What the janitor does once studio `pid` is gone: removes the handshake that names it, and
// the lock it held (taken first, so that a studio started since keeps its own) with its socket.
void cleanUpAfter(int pid);

} // namespace korvessa::RuntimeJanitor
