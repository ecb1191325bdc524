#pragma once
// One feed published into a Janus video room: attaches a handle, joins as a publisher under a
// display name, offers a send-only peer connection (video, sound or both), applies the
// gateway's answer, reports the room's events and leaves when stopped. The owner encodes; the
// publisher packetizes and sends what it is given.

#include "GuestLink/Codec/VideoCodec.hpp"
#include "GuestLink/JanusSession.hpp"
#include "GuestLink/Peer/PeerSupport.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvessa::janus {

struct Feed {
    std::string id;
    std::string display;
    std::string audioCodec;
    std::string videoCodec;
    bool operator==(const Feed&) const = default;
};

// What a publisher tells its owner, on the session's or the media threads, never under a lock
// of the publisher's. Every method does nothing unless overridden.
class PublisherListener {
public:
    virtual ~PublisherListener() = default;
    virtual void onPublishers(const std::vector<Feed>&) {}
    virtual void onLeaving(const std::string& /*feedId*/) {}
    virtual void onKicked() {}
    virtual void onDestroyed() {}
    virtual void onDisplay(const std::string& /*feedId*/, const std::string& /*display*/) {}
    // The media path came up (true) or went down (false).
    virtual void onMedia(bool) {}
    // The receiver asked for a key frame; stops with stop().
    virtual void onKeyframeRequest() {}
    // The receiver's bit-rate estimate; stops with stop().
    virtual void onBitrate(std::uint32_t /*bitsPerSecond*/) {}
};

class Publisher : public std::enable_shared_from_this<Publisher> {
public:
    struct Options {
        std::string display;
        bool video = false;
        VideoCodec codec = VideoCodec::H265;
        bool audio = false;
        bool stereo = true;
        std::int32_t audioBitrate = 64000;
        // Seconds a disconnected path may last before it counts as lost; 0 or less: never.
        std::int32_t disconnectGrace = 0;
    };
    using Done = std::function<void(const std::string& error)>;

    static constexpr std::uint8_t kVideoPt = 98;
    static constexpr std::uint8_t kAudioPt = 111;

    static std::shared_ptr<Publisher> create(std::shared_ptr<Session> session);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Once. `done` gets "" when published (or joined without media), else the failure; at most
    // once, and never after the publisher or its peer connection is gone.
    void start(Options options, std::weak_ptr<PublisherListener> listener, std::function<void(const std::string&)> done);
    void setDisplay(const std::string& display);
    std::string id() const;
    // Leaves the room and closes the connection; idempotent. The session stays open.
    void stop();

    // One Annex B access unit (90 kHz time) / one Opus packet (48 kHz time). Dropped silently
    // while the track is not open.
    void sendVideo(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp);
    void sendAudio(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp);
    std::uint64_t bytesSent() const;
    std::uint64_t bytesReceived() const;

    // The format parameters of the two tracks for these options.
    static std::string videoFmtp(VideoCodec codec);
    static std::string audioFmtp(const Options& options);

    struct Impl;
    class MediaEvents;

private:
    explicit Publisher(std::shared_ptr<Session> session);
    void onJoined(const nlohmann::json& reply, const std::string& sentDisplay, const Done& done);
    void onEvent(const nlohmann::json& data);
    void startMedia(const Done& done);
    void publish(const rtc::Description& offer, const Done& done);

    std::unique_ptr<Impl> impl_;
};

// The "publishers" list of a video-room message.
std::vector<Feed> feedsOf(const nlohmann::json& list);

} // namespace korvessa::janus
