#pragma once
// One remote feed of a Janus video room received: attaches a handle, joins as a subscriber of
// the feed, answers the gateway's offer, and hands over each assembled video access unit
// (Annex B, four-byte start codes) and each Opus packet. Video packets pass our RtpReorder on
// the way, which asks for missing packets and gives up on gaps that stay open.

#include "GuestLink/Codec/VideoCodec.hpp"
#include "GuestLink/JanusSession.hpp"
#include "GuestLink/Peer/Depacketizer.hpp"
#include "GuestLink/Peer/PeerSupport.hpp"
#include "GuestLink/RtpReorder.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvessa::janus {

class Subscriber;

// Media and the feed's end, on GStreamer's and the session's threads; nothing after stop()
// has returned. Every method does nothing unless overridden.
class SubscriberListener {
public:
    virtual ~SubscriberListener() = default;
    // One access unit, pointing into the receive buffer (valid during the call).
    virtual void onVideo(const std::uint8_t* /*data*/, std::size_t /*size*/, std::uint32_t /*timestamp*/, VideoCodec) {}
    // One Opus packet with its RTP timestamp and sequence number.
    virtual void onAudio(const std::uint8_t* /*data*/, std::size_t /*size*/, std::uint32_t /*timestamp*/,
                         std::uint16_t /*sequence*/) {}
    // The feed ended (left, destroyed, hung up, or the connection failed); may come more than once.
    virtual void onEnded() {}
    // A gap was given up; the subscriber has asked the sender for a key frame itself (unless
    // one already asked for is still to come). Told as soon as the gap is given up, ahead of the
    // units that were still on their way to onVideo.
    virtual void onKeyframeNeeded(Subscriber& /*subscriber*/) {}
    // A gap is still open when a repair seldom comes any more, so likely lost for good; the
    // subscriber has asked for a key frame now, so that it is on its way should the gap be given up.
    virtual void onKeyframeAdvised(Subscriber& /*subscriber*/) {}
    // Just before the first unit after a gap given up: what follows leans on what was lost,
    // until a key frame.
    virtual void onVideoGap() {}
};

class Subscriber : public std::enable_shared_from_this<Subscriber> {
public:
    using Done = std::function<void(const std::string& error)>;

    static std::shared_ptr<Subscriber> create(std::shared_ptr<Session> session);
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // `done` gets an error, or "" each time the room accepts a start (the first answer and
    // every renegotiation).
    void start(const std::string& feed, std::weak_ptr<SubscriberListener> listener, Done done);
    // Final and idempotent; no listener call once it has returned.
    void stop();
    // A key frame wanted after what came so far: a picture loss indication, unless one already
    // sent has its key frame still to come. One that comes less than 400 ms after the last goes
    // with a later packet once that time has passed.
    void requestKeyframe();
    // A REMB of this many bits per second on the video track, as given.
    void requestBitrate(std::uint32_t bitsPerSecond);
    std::uint64_t bytesSent() const;
    std::uint64_t bytesReceived() const;
    // What the video's path lost and how long its repairs took since the last call.
    RtpReorder::Path takeVideoPath();

    struct Impl;
    class VideoReceiver;
    class AudioReceiver;
    class PeerEvents;

private:
    explicit Subscriber(std::shared_ptr<Session> session);
    void onOffer(const std::string& sdp, const Done& done);
    void onEvent(const nlohmann::json& data, const nlohmann::json& jsep);
    void ended();

    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa::janus
