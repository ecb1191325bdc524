#pragma once
// The studio's end of the sink socket (see SinkProtocol.hpp).
//
// SinkSender feeds one virtual camera: open() connects and opens the camera's sink, send()
// hands over one shared (memfd-backed) BGRA or NV12 (BT.709 video range) PixelBuffer without
// ever blocking. The service maps the picture and reads it for a while, so the sender holds each
// picture it sent (its pool cannot hand it out to be drawn into) until the service says it is
// done with it, and at most the newest `heldBound` (or, from a service that never says, just
// those).
//
// CameraStatusReader follows one camera's status for the client watch: whether a client
// watches it and at which size. Both classes expose pollFd(), readable whenever the service has
// pushed a status; readStatus() takes the pushed messages without blocking. A closed connection
// means the service has gone: the camera then counts as not watched.
//
// Both are safe to call from any thread.

#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/UniqueFd.hpp"

#include "Platform/Expected.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace korvessa {

// One connection to the camera service for one camera, with the status it pushed last.
class CameraServiceConnection {
public:
    virtual ~CameraServiceConnection() = default;
    CameraServiceConnection(const CameraServiceConnection&) = delete;
    CameraServiceConnection& operator=(const CameraServiceConnection&) = delete;

    // Connects and waits (at most `timeout`) for the service's welcome. Error codes:
    // "camera.noService" (nothing listens, or no socket path), "camera.noAnswer" (no welcome in
    // time), "camera.closed" (the service hung up), "camera.socket" (the socket itself failed).
    Expected<void> open(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
    void close();
    bool isOpen() const;
    // Readable whenever the service has pushed a status (or gone away).
    int pollFd() const;
    // Takes every pushed status without blocking; the newest when it differs from the last one.
    // A connection the service closed gives a last status of "not watched" and is closed.
    std::optional<CameraStatus> readStatus();
    CameraStatus status() const;
    // Whether a status (or the service going) was taken off the socket by send() and waits for
    // readStatus(): the socket may not be readable again for it.
    bool hasPendingStatus() const;
    // How many pictures the service takes ahead (from its welcome).
    std::uint32_t capacity() const;
    FrameBus::Channel channel() const { return channel_; }

protected:
    CameraServiceConnection(FrameBus::Channel channel, SinkRole role, std::filesystem::path socket);
    void closeLocked();
    // Takes every packet waiting, without blocking: a release frees its picture, a changed
    // status waits for readStatus(), the service closing is remembered for it.
    void drainLocked();
    mutable std::mutex mutex_;
    UniqueFd fd_;
    FrameBus::Channel channel_;
    SinkRole role_;
    std::filesystem::path socket_;
    CameraStatus status_;
    std::uint32_t capacity_ = 0;
    bool releases_ = false;
    bool gone_ = false;
    std::optional<CameraStatus> pending_;
    // Pictures sent that the service may still read, the oldest first, with their numbers.
    std::deque<std::pair<std::uint32_t, PixelBuffer>> held_;
    std::uint32_t lastNumber_ = 0;
    PixelBuffer shown_;  // the newest of a connection that closed
};

class SinkSender : public CameraServiceConnection {
public:
    explicit SinkSender(FrameBus::Channel channel, std::filesystem::path socket = SinkProtocol::socketPath());

    enum class SendResult {
        sent,     // handed to the service
        dropped,  // the service's queue is full: this picture is skipped (the sink stays open)
        closed,   // no sink open (never opened, or the service went away: open again)
        invalid,  // not a shared BGRA or NV12 (video range) picture
    };
    SendResult send(const PixelBuffer& picture);
    // Whether the service has taken every picture sent so far: none still waits in the socket.
    bool hasTakenAll() const;
    // Pictures held for the service now (send() and readStatus() take its word that it is done
    // with one).
    std::size_t heldPictures() const;
    // Those the service may read at once: queued on the socket and the one it shows.
    static constexpr std::size_t heldBound = SinkProtocol::queueCapacity + 1;
};

class CameraStatusReader : public CameraServiceConnection {
public:
    explicit CameraStatusReader(FrameBus::Channel channel,
                                std::filesystem::path socket = SinkProtocol::socketPath());
};

} // namespace korvessa
