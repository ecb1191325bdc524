#pragma once
// The studio's end of the sink socket (see SinkProtocol.hpp).
//
// SinkSender feeds one virtual camera: open() connects and opens the camera's sink, send()
// hands over one shared (memfd-backed) BGRA PixelBuffer without ever blocking. The service maps
// the picture and shows the newest one, so the studio must not draw into a buffer again while
// it is the newest one sent (a pool of several buffers is enough).
//
// CameraStatusReader follows one camera's status for the client watch: whether a client
// watches it and at which size. Both classes expose pollFd(), readable whenever the service has
// pushed a status; readStatus() takes the pushed messages without blocking. A closed connection
// means the service has gone: the camera then counts as not watched.
//
// Both are safe to call from any thread.

#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"
#include "Platform/UniqueFd.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace korvessa {

class PixelBuffer;

namespace detail {
// One connection to the camera service with its pushed status.
class CameraServiceConnection {
public:
    CameraServiceConnection(FrameBus::Channel channel, SinkRole role, std::filesystem::path socket);
    bool open(std::string* error, std::chrono::milliseconds timeout);
    void close();
    bool isOpen() const;
    int pollFd() const;
    std::optional<CameraStatus> readStatus();
    CameraStatus status() const;
    std::uint32_t capacity() const;
    FrameBus::Channel channel() const { return channel_; }

protected:
    void closeLocked();
    std::optional<CameraStatus> readStatusLocked();
    mutable std::mutex mutex_;
    UniqueFd fd_;
    FrameBus::Channel channel_;
    SinkRole role_;
    std::filesystem::path socket_;
    CameraStatus status_;
    std::uint32_t capacity_ = 0;
};
} // namespace detail

class SinkSender : private detail::CameraServiceConnection {
public:
    explicit SinkSender(FrameBus::Channel channel, std::filesystem::path socket = SinkProtocol::socketPath());

    // Connects and waits (at most `timeout`) for the service's welcome. False with a short
    // reason when the service is not running, refuses us, or does not answer.
    using CameraServiceConnection::open;
    bool open(std::string* error = nullptr) { return open(error, std::chrono::milliseconds(1000)); }
    using CameraServiceConnection::close;
    using CameraServiceConnection::isOpen;
    using CameraServiceConnection::pollFd;
    using CameraServiceConnection::readStatus;
    using CameraServiceConnection::status;
    using CameraServiceConnection::capacity;
    using CameraServiceConnection::channel;

    enum class SendResult {
        sent,     // handed to the service
        dropped,  // the service's queue is full: this picture is skipped (the sink stays open)
        closed,   // no sink open (never opened, or the service went away: open again)
        invalid,  // not a shared BGRA picture
    };
    SendResult send(const PixelBuffer& picture);
};

class CameraStatusReader : private detail::CameraServiceConnection {
public:
    explicit CameraStatusReader(FrameBus::Channel channel,
                                std::filesystem::path socket = SinkProtocol::socketPath());
    using CameraServiceConnection::open;
    bool open(std::string* error = nullptr) { return open(error, std::chrono::milliseconds(1000)); }
    using CameraServiceConnection::close;
    using CameraServiceConnection::isOpen;
    using CameraServiceConnection::pollFd;
    using CameraServiceConnection::readStatus;
    using CameraServiceConnection::status;
    using CameraServiceConnection::channel;
};

} // namespace korvessa
