/*
 * Connects to the camera service, trades a hello for a welcome, then sends pictures as sealed
 * memfds and keeps copies of those the service may still be reading. The connection's state is
 * guarded by mutex_, and methods ending in Locked expect it to be held. Incoming messages are read
 * in drainLocked(), called from readStatus() and send(): released ones thin out held_, while a new
 * status waits in pending_ for readStatus(). open() must succeed before send() can deliver, and
 * may be called again after a close.
 */
#include "KorvessaCamera/SinkSender.hpp"

#include "KorvessaCamera/SinkSocket.hpp"
#include "Platform/PixelBuffer.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace korvessa {

CameraServiceConnection::CameraServiceConnection(FrameBus::Channel channel, SinkRole role,
                                                 std::filesystem::path socket)
    : channel_(channel), role_(role), socket_(std::move(socket)) {}

// An existing connection is dropped first. The lock is held until the answer or the timeout, so
// the other methods that take it wait as long.
Expected<void> CameraServiceConnection::open(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    closeLocked();
    auto fail = [&](const char* code, std::string detail) {
        closeLocked();
        return Expected<void>(Error {code, std::move(detail)});
    };
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = socket_.string();
    if (path.empty() || path.size() >= sizeof address.sun_path) return fail("camera.noService", "no socket path");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd_) return fail("camera.socket", std::string("socket: ") + std::strerror(errno));
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail("camera.noService", std::string("no camera service: ") + std::strerror(errno));
    SinkMessage hello;
    hello.type = SinkMessageType::hello;
    hello.channel = channel_;
    hello.role = role_;
    if (int e = SinkSocket::send(fd_.get(), hello); e != 0) {
        if (e == EPIPE || e == ECONNRESET) return fail("camera.closed", "the camera service closed the connection");
        return fail("camera.socket", std::string("hello: ") + std::strerror(e));
    }
    // The timeout covers the wait for the welcome, not connect() or the hello. The rest is worked
    // out anew each round, so ignored packets do not extend it: with 1000 ms, a status arriving
    // after 300 leaves 700.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !SinkSocket::waitReadable(fd_.get(), static_cast<int>(left.count())))
            return fail("camera.noAnswer", "the camera service did not answer");
        SinkSocket::Packet packet = SinkSocket::receive(fd_.get());
        if (packet.result == SinkSocket::Packet::Result::wouldBlock) continue;
        if (packet.result != SinkSocket::Packet::Result::packet)
            return fail("camera.closed", "the camera service closed the connection");
        auto message = SinkProtocol::decode(std::span(packet.bytes.data(), packet.size));
        if (!message || packet.truncated || !packet.fds.empty() || message->channel != channel_) continue;
        if (message->type == SinkMessageType::welcome) {
            status_ = message->status;
            capacity_ = message->capacity;
            releases_ = message->releases;
            return {};
        }
    }
}

void CameraServiceConnection::close() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

// Returns to the state before open(), apart from shown_. lastNumber_ is not reset either, so the
// next connection goes on counting where this one ended.
void CameraServiceConnection::closeLocked() {
    fd_.reset();
    status_ = {};
    capacity_ = 0;
    releases_ = false;
    gone_ = false;
    pending_.reset();
    // The service shows the newest picture it got after the sink has gone: that one stays held
    // until a picture sent over a later connection has come back.
    if (!held_.empty()) shown_ = std::move(held_.back().second);
    held_.clear();
}

bool CameraServiceConnection::isOpen() const {
    std::lock_guard lock(mutex_);
    return fd_.valid();
}

int CameraServiceConnection::pollFd() const {
    std::lock_guard lock(mutex_);
    return fd_.get();
}

CameraStatus CameraServiceConnection::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// Polling the descriptor is not enough to learn of a status: send() may already have read it off
// the socket and left it in pending_.
bool CameraServiceConnection::hasPendingStatus() const {
    std::lock_guard lock(mutex_);
    return pending_.has_value() || gone_;
}

std::uint32_t CameraServiceConnection::capacity() const {
    std::lock_guard lock(mutex_);
    return capacity_;
}

// Reads until the socket is empty or closed. With 7, 8 and 9 in held_, a release of 7 leaves 8 and
// 9; a number no longer there removes nothing. Status changes collapse into the latest, and one
// equal to status_ is ignored.
void CameraServiceConnection::drainLocked() {
    while (fd_ && !gone_) {
        SinkSocket::Packet packet = SinkSocket::receive(fd_.get());
        if (packet.result == SinkSocket::Packet::Result::wouldBlock) break;
        if (packet.result != SinkSocket::Packet::Result::packet) {
            gone_ = true;
            break;
        }
        auto message = SinkProtocol::decode(std::span(packet.bytes.data(), packet.size));
        if (!message || packet.truncated || !packet.fds.empty() || message->channel != channel_) continue;
        if (message->type == SinkMessageType::released) {
            std::erase_if(held_, [&](const auto& h) { return h.first == message->picture; });
            shown_ = {};
        } else if (message->type == SinkMessageType::status && message->status != status_) {
            status_ = message->status;
            pending_ = status_;
        }
    }
}

std::optional<CameraStatus> CameraServiceConnection::readStatus() {
    std::lock_guard lock(mutex_);
    drainLocked();
    std::optional<CameraStatus> latest = std::exchange(pending_, std::nullopt);
    if (gone_) {
        // The service went away: nobody can be watching a camera that is gone.
        const bool wasRunning = status_.clientsRunning;
        closeLocked();
        // closeLocked() has reset status_ to "not running", and that is what the caller gets. If
        // no client was running and nothing was pending the result is empty, and only isOpen()
        // shows the loss.
        if (wasRunning || latest) latest = status_;
    }
    return latest;
}

SinkSender::SinkSender(FrameBus::Channel channel, std::filesystem::path socket)
    : CameraServiceConnection(channel, SinkRole::sink, std::move(socket)) {}

SinkSender::SendResult SinkSender::send(const PixelBuffer& picture) {
    if (!picture || picture.sharedFd() < 0) return SendResult::invalid;
    const bool nv12 = picture.format() == PixelFormat::nv12Video;
    if (!nv12 && picture.format() != PixelFormat::bgra) return SendResult::invalid;
    const int memfd = picture.sharedFd();
    // The service maps the picture; a sealed size means it can never be cut short under it.
    if (::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
        // Adding a seal fails once F_SEAL_SEAL is set, but the picture still qualifies if the
        // shrink seal was put on before that.
        const int seals = ::fcntl(memfd, F_GET_SEALS);
        if (seals < 0 || !(seals & F_SEAL_SHRINK)) return SendResult::invalid;
    }
    SinkMessage frame;
    frame.type = SinkMessageType::frame;
    frame.channel = channel_;
    frame.format = picture.format();
    frame.width = static_cast<std::uint32_t>(picture.width());
    frame.height = static_cast<std::uint32_t>(picture.height());
    frame.bytesPerRow = static_cast<std::uint32_t>(picture.bytesPerRow(0));
    frame.offset = picture.planeOffset(0);
    if (nv12) {
        frame.chromaOffset = picture.planeOffset(1);
        frame.chromaBytesPerRow = static_cast<std::uint32_t>(picture.bytesPerRow(1));
    }
    frame.ptsNanos = picture.presentationTime().isValid()
                         ? picture.presentationTime().convertScale(1000000000).value
                         : HostClock::nowNanos();
    std::lock_guard lock(mutex_);
    if (!fd_) return SendResult::closed;
    if (releases_) {
        // The pictures the service let go since: the pool may hand them out for this frame.
        drainLocked();
        // 0 stands for "not numbered", so the counter skips it on overflow: 4294967295 is followed
        // by 1.
        if (++lastNumber_ == 0) lastNumber_ = 1;
        frame.picture = lastNumber_;
    }
    const int e = SinkSocket::send(fd_.get(), frame, memfd);
    if (e == 0) {
        // The lock has been held since before the send, so a release of this number cannot be
        // handled until its entry is in held_. Otherwise it would find nothing to erase and the
        // picture would stay until heldBound pushed it out.
        held_.emplace_back(frame.picture, picture);
        // This bound is what frees pictures when no releases come, for instance because the
        // welcome offered none.
        if (held_.size() > heldBound) held_.pop_front();
        return SendResult::sent;
    }
    // A full socket costs just this frame: the connection stays open, the picture is not held and
    // its number goes unused.
    if (e == EAGAIN || e == ENOBUFS) return SendResult::dropped;
    closeLocked();
    return SendResult::closed;
}

// True means the messages were received, not that the pictures are free again. A closed connection
// or a failed ioctl() gives false.
bool SinkSender::hasTakenAll() const {
    std::lock_guard lock(mutex_);
    // The bytes of messages the service has not received yet.
    int queued = 0;
    return fd_ && ::ioctl(fd_.get(), SIOCOUTQ, &queued) == 0 && queued == 0;
}

std::size_t SinkSender::heldPictures() const {
    std::lock_guard lock(mutex_);
    return held_.size() + (shown_ ? 1 : 0);
}

CameraStatusReader::CameraStatusReader(FrameBus::Channel channel, std::filesystem::path socket)
    : CameraServiceConnection(channel, SinkRole::watch, std::move(socket)) {}

} // namespace korvessa
