#pragma once
// The camera service's end of the sink socket (see SinkProtocol.hpp): listens in the runtime
// folder, accepts only peers of our own user, maps each received picture (after checking its
// size against the sealed memfd) and leaves the newest in the camera's SinkInbox; pushes each
// camera's status to its connections. Runs on its own thread ("korvessa.camera.sink").

#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/SinkInbox.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"
#include "Platform/Expected.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace korvessa {

class SinkReceiver {
public:
    SinkReceiver(std::filesystem::path socket, SinkInbox& mainInbox, SinkInbox& verticalInbox);
    ~SinkReceiver();
    SinkReceiver(const SinkReceiver&) = delete;
    SinkReceiver& operator=(const SinkReceiver&) = delete;

    // Binds the socket (replacing a stale one: the caller makes sure it is the only service)
    // and starts the thread; the reason on failure.
    Expected<void> start();
    // Stops the thread, closes every connection and removes the socket.
    void stop();

    // The camera's status changed: remembered for new connections and pushed to the camera's
    // current ones. Any thread.
    void publish(FrameBus::Channel channel, const CameraStatus& status);

    // Counters, for logs and tests.
    std::uint64_t refusedConnections() const { return refused_.load(); }
    std::uint64_t droppedMessages() const { return dropped_.load(); }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::atomic<std::uint64_t> refused_ {0}, dropped_ {0};
};

} // namespace korvessa
