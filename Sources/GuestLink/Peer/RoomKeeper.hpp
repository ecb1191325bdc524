#pragma once
// The video room itself on the gateway: whether the session's room still exists, making it
// again with the same PIN when a restarted gateway has lost it, and destroying a room made so.
// Each request runs on a handle of its own, let go afterwards. Results come once, on the
// session's threads, never under a lock.

#include "GuestLink/JanusSession.hpp"

#include <functional>
#include <memory>
#include <string>

namespace korvessa::janus {

namespace RoomKeeper {

enum class Outcome { existed, made, refused };
using Done = std::function<void(Outcome outcome, const std::string& error)>;

// What a made room holds: the program, then a camera and a return mix for each guest slot.
inline constexpr int kPublishers = 1 + 2 * 4;

// The session's room exists, or is made again (its PIN, `secret` guarding edits and destroy);
// refused with the gateway's reason when it can do neither.
void ensure(const std::shared_ptr<Session>& session, const std::string& secret, Done done);
// Destroys the session's room with `secret`; `done` comes with the answer (or the failure).
void destroy(const std::shared_ptr<Session>& session, const std::string& secret, std::function<void()> done);

} // namespace RoomKeeper

} // namespace korvessa::janus
