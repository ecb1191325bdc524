#pragma once
// The studio's side of the guest media link: one Janus session that publishes the program
// picture (video only) under the program display, and for every guest feed in the room a
// receiver that subscribes to the guest's camera and microphone, decodes both, and publishes
// that guest's own return mix under a return display carrying the studio's wishes. Keeps the
// roster, measures throughput every 2 s, keeps the program within a bitrate budget and each
// guest's camera within what arrives smoothly. Displays are not authenticated: anyone in the
// room may publish a guest display, and any of them becomes a roster entry.

#include "GuestLink/LinkDisplay.hpp"
#include "GuestLink/LinkRoom.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/PixelBuffer.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvessa {

namespace janus {
struct Feed;
}

// What a host link tells its owner, on the Janus client's, the media and the timer's threads;
// never under a lock of the link's, never after stop() has returned (apart from a call already
// running). Guests are named by their feed identifier. Every method does nothing unless
// overridden.
class KVHostLinkDelegate {
public:
    virtual ~KVHostLinkDelegate() = default;
    // Only Live and Lost.
    virtual void onState(KVLinkState) {}
    // Every guest, identifiers ascending byte-wise.
    virtual void onRoster(const std::vector<KVLinkGuest>& /*guests*/) {}
    // Valid during the call.
    virtual void onGuestPicture(const std::string& /*guest*/, const PixelBuffer& /*picture*/) {}
    // Interleaved stereo at 48 kHz, valid during the call.
    virtual void onGuestAudio(const std::string& /*guest*/, const float* /*samples*/, std::int32_t /*frames*/) {}
    // The first picture (true); the feed lost or gone (false).
    virtual void onGuestLive(const std::string& /*guest*/, bool /*live*/) {}
    // The guest's media stopped for kMediaStalledSeconds while it stays in the room (false: it
    // came back). After kMediaGoneSeconds it leaves the roster as if it had left; media coming
    // back later brings it back in.
    virtual void onGuestMediaStalled(const std::string& /*guest*/, bool /*stalled*/) {}
    // Up is what the guest sends: the guest's own report, or the link's estimate when that is stale.
    virtual void onGuestNetwork(const std::string& /*guest*/, const KVLinkNetwork&) {}
    // After each measurement, bit/s.
    virtual void onNetwork(double /*up*/, double /*down*/, double /*program*/) {}
};

// The program encoder's settings, read at each program picture.
struct KVHostProgramSettings {
    std::int32_t fps = 30;
    double keyFrameSeconds = 2.0;
    bool constantBitrate = false;
    double peakFactor = 1.5;
    std::int32_t priority = 0;  // 1 speed, 2 quality
    bool tenBit = false;
    bool operator==(const KVHostProgramSettings&) const = default;
};

class KVHostLink : public std::enable_shared_from_this<KVHostLink> {
public:
    // A guest whose pictures and sound stop while its signalling stays up: shown as stalled
    // after the first (past the 2.5 s a picture stays live), dropped after the second, which is
    // the time the guest's own link gives its media before it starts over.
    static constexpr double kMediaStalledSeconds = 3;
    static constexpr double kMediaGoneSeconds = 20;

    // State 0 until the first change.
    static std::shared_ptr<KVHostLink> create(KVLinkRoom room);
    ~KVHostLink();
    KVHostLink(const KVHostLink&) = delete;
    KVHostLink& operator=(const KVHostLink&) = delete;

    // Set before start(); cleared by stop().
    void setDelegate(std::weak_ptr<KVHostLinkDelegate> delegate);
    // Once: connects, publishes the program and starts measuring; the outcome arrives as a state.
    void start();
    // Leaves the room; idempotent, also run when the link goes. A lost link stays lost: the
    // owner makes a new one.
    void stop();
    // A gateway that restarted has lost the room: before it joins, the link makes the room
    // again (its PIN, guarded by this secret). Set before start().
    void setRoomSecret(std::string secret);
    // This link had to make the room again.
    bool madeRoom() const;
    // The room goes from the gateway (with the secret), before stop(): for a room the owner's
    // links made, which nobody else can destroy. `done` once the gateway answered or failed
    // (at once when the link is stopped), on a thread of the link.
    void destroyRoom(std::function<void()> done);
    std::int64_t state() const;
    double uploadBitsPerSecond() const;
    double downloadBitsPerSecond() const;

    void setProgramSettings(const KVHostProgramSettings& settings);
    KVHostProgramSettings programSettings() const;
    // 80 % of a speed test's upload (bit/s): seeds the program budget until a guest reports.
    void setProgramInitialBitrate(std::int32_t bitsPerSecond);
    // 80 % of a speed test's download (bit/s); only logged.
    void setGuestCameraInitialBitrate(std::int32_t bitsPerSecond);
    // Limits (0: none) that lower the budget's ceiling; they never raise it.
    void setMaxProgramBitrate(std::int32_t bitsPerSecond);
    void setProgramMaxEdge(std::int32_t pixels);
    // The camera wish for every guest (long edge, rate, short edge, orientation), carried by
    // the program display: sent at once when it changes and the program runs.
    void requestCamera(std::int32_t edge, std::int32_t fps, std::int32_t shortEdge, std::int32_t orientation);

    // One program picture (BGRA or NV12) with its presentation time, from the owner's program
    // thread: scaled to the budget's tier, encoded and sent on the link's own queue, so the
    // caller never waits for the encoder; a picture the encoder had no time for gives way to
    // the next.
    void submitProgram(const PixelBuffer& picture, MediaTime time);
    // Program pictures that gave way so, since the start.
    std::uint64_t programPicturesDropped() const;
    // At most one key frame request to the program encoder every 0.4 s.
    void requestKeyFrameNow();
    std::int32_t programBudgetBps() const;
    // The long edge the budget's tier allows (0 before the join).
    std::int32_t programAdaptiveEdge() const;
    bool programSuspended() const;

    // A guest's return mix (the studio's sound without the guest's own): interleaved stereo at
    // 48 kHz, any number of frames, sent in 20 ms Opus packets; at most 1 s waits.
    void submitReturnAudio(const float* samples, std::int32_t frames, const std::string& guest);
    // One guest's camera wish; 0 leaves a value to the common wish.
    void requestCamera(std::int32_t edge, std::int32_t fps, std::int32_t shortEdge, const std::string& guest);
    // The guest's monitor microphone and speakers: negative keeps, 0 off, positive on. The
    // same wish again is sent again (the guest acts on every press).
    void setMonitor(std::int32_t microphone, std::int32_t speakers, const std::string& guest);
    // The guest is in the room without a slot in the studio (its return display says so).
    void setWaitingForSlot(const std::string& guest, bool waiting);
    // Normalised into the ranges EncoderWish names.
    void requestCameraEncoder(const std::string& guest, const EncoderWish& wish);
    // The wishes as last sent to this guest (its return display), empty for no such guest.
    std::string returnDisplay(const std::string& guest) const;

    struct Impl;
    class Events;
    class GuestRx;

private:
    explicit KVHostLink(KVLinkRoom room);
    std::shared_ptr<KVHostLinkDelegate> delegate() const;
    void join();
    void joinRoom();
    void encodeProgram(const PixelBuffer& picture, MediaTime time);
    void setState(std::int64_t state);
    void sawFeeds(const std::vector<janus::Feed>& feeds);
    void guestChanged(const std::string& id, const std::string& display);
    void feedLeft(const std::string& id);
    void publishRoster();
    void startNetworkTimer();
    void measureNetwork();
    void watchMedia();
    void attach(const std::shared_ptr<GuestRx>& rx);
    // `loss`: asked for a loss given up now.
    void requestGuestKeyFrame(const std::weak_ptr<GuestRx>& rx, bool loss = false);
    // A loss the receiver could not repair: counted, and a key frame asked for unless one is on
    // its way.
    void guestPictureLost(const std::weak_ptr<GuestRx>& rx);
    void guestKeyFrameArrived(GuestRx& rx);
    void sendReturnDisplay(const std::shared_ptr<GuestRx>& rx, const std::string& display);
    void governGuestQuality();
    void applyProgramBudget(std::uint32_t bitsPerSecond, bool raise);
    void applyGuestPlayback();
    void guestPicture(GuestRx& rx, const PixelBuffer& picture);
    void guestLost(GuestRx& rx);

    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
