#pragma once
// The remote guest's side of the guest media link: one Janus session that publishes the
// guest's camera and microphone under a guest display, follows the room's publishers for the
// studio's program and this guest's return mix, subscribes to both, decodes the program
// picture and the return sound, and passes the host's wishes on. Displays are not
// authenticated: any participant may publish a program or return display.

#include "GuestLink/LinkDisplay.hpp"
#include "GuestLink/LinkRoom.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/PixelBuffer.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvessa {

namespace janus {
struct Feed;
class SubscriberListener;
}

// What a guest link tells its owner, on the Janus client's and the decoders' threads; never
// under a lock of the link's. Every method does nothing unless overridden.
class KVGuestLinkDelegate {
public:
    virtual ~KVGuestLinkDelegate() = default;
    virtual void onState(KVLinkState) {}
    virtual void onProgramPicture(const PixelBuffer& /*picture*/, std::uint32_t /*timestamp90k*/) {}
    // Interleaved stereo at 48 kHz.
    virtual void onReturnAudio(const float* /*samples*/, std::int32_t /*frames*/) {}
    // Never called with both edge and frame rate at 0.
    virtual void onHostRequest(std::int32_t /*edge*/, std::int32_t /*fps*/, std::int32_t /*shortEdge*/) {}
    virtual void onHostOrientation(std::int32_t /*orientation*/) {}
    // -1 no wish, 0 off, 1 on.
    virtual void onHostMonitor(std::int32_t /*microphone*/, std::int32_t /*speakers*/) {}
    // The host let the guest in but has no slot free for it (true), or now has one (false).
    virtual void onHostSlot(bool /*waiting*/) {}
    // After each measurement, bit/s.
    virtual void onNetwork(double /*sendRate*/, double /*receiveRate*/) {}
};

// The bitrate a guest asks of the program stream, from the program pictures per second it
// showed: cut hard when pictures stall, a little when they lag, raised slowly after six
// seconds of smooth playback. Seconds on any steady clock; `goodSince` 0 means none.
struct ProgramBudget {
    std::int32_t targetBps = 4'000'000;
    double goodSince = 0;
    // The new target (also stored).
    std::int32_t next(double fps, double now);
};

class KVGuestLink : public std::enable_shared_from_this<KVGuestLink> {
public:
    // State 0 until the first change. An empty name is published as "Guest".
    static std::shared_ptr<KVGuestLink> create(KVLinkRoom room, const std::string& name, const std::string& tag);
    ~KVGuestLink();
    KVGuestLink(const KVGuestLink&) = delete;
    KVGuestLink& operator=(const KVGuestLink&) = delete;

    // Set before start(); cleared by stop().
    void setDelegate(std::weak_ptr<KVGuestLinkDelegate> delegate);
    // Once: connects and publishes; the outcome arrives as a state.
    void start();
    // Leaves the room; idempotent, also run when the link goes. Nothing reaches the delegate
    // once it has returned, apart from a callback already running.
    void stop();
    // 0 before the first change.
    std::int64_t state() const;

    // Rebuilds and sends the display whether or not the value changed.
    void setCameraFormats(const std::string& formats);
    std::string cameraFormats() const;
    // The monitor field "m,s" (1 when the switch is on, else 0); sent when it changes.
    void reportMonitor(std::int32_t microphone, std::int32_t speakers);

    // One camera picture and its presentation time, from the capture thread: scaled to the
    // edge the host or the bandwidth allows, encoded and sent on the link's own queue, so the
    // capture never waits for the encoder; a picture it had no time for gives way to the next.
    void submitVideo(const PixelBuffer& picture, MediaTime time);
    // Camera pictures that gave way so, since the start.
    std::uint64_t cameraPicturesDropped() const;
    // Camera off: black pictures five times a second keep the host's picture alive.
    void setVideoMuted(bool muted);
    bool videoMuted() const;
    // Camera ceiling (bit/s, 0 or less: none) and frame rate, read when the encoder is next
    // made or re-rated.
    void setMaxVideoBitrate(std::int32_t bitsPerSecond);
    std::int32_t maxVideoBitrate() const;
    void setVideoFPS(std::int32_t fps);

    // Microphone sound: interleaved stereo at 48 kHz, `frames` frames, from the audio thread.
    // Sent in 20 ms Opus packets; silence in its place while muted.
    void submitAudio(const float* samples, std::int32_t frames);
    void setAudioMuted(bool muted);
    bool audioMuted() const;

    // Speed-test results (bit/s): they cap the camera and fill the network field until the
    // first measurement.
    void reportSpeedTest(std::int32_t uploadBps, std::int32_t downloadBps);
    // Once for each program picture the owner shows.
    void noteProgramFrame();
    // The last measured rates (bit/s) and the totals since the start.
    double uploadBitsPerSecond() const;
    double downloadBitsPerSecond() const;
    std::uint64_t uploadBytes() const;
    std::uint64_t downloadBytes() const;
    std::int32_t programTargetBps() const;
    // The receiving side's bandwidth estimate (REMB, bit/s) the camera's budget follows; 0
    // before the first.
    std::int32_t cameraEstimateBps() const;

    // The display as last built (what the publisher carries once it has joined).
    std::string display() const;
    // How long the link waits for a program to come back before it reports the room closed.
    void setProgramLeaveGrace(std::chrono::milliseconds grace);

    struct Impl;
    class Events;
    class ProgramReceiver;
    class ReturnReceiver;

private:
    KVGuestLink(KVLinkRoom room, const std::string& name, const std::string& tag);
    void publish();
    void sawFeeds(const std::vector<janus::Feed>& feeds);
    void feedChanged(const std::string& id, const std::string& display);
    void feedLeft(const std::string& id);
    void subscribeProgram(const std::string& id);
    void subscribeReturn(const std::string& id);
    void subscribe(const std::string& id, std::shared_ptr<janus::SubscriberListener> receiver, bool program, const char* what);
    void applyMonitorWish(const MonitorWish& wish);
    void applySlotWaiting(bool waiting);
    void requestKeyFrameNow();
    // At most one request for a program key frame in flight; `loss`: asked for a loss given up now.
    void requestProgramKeyFrame(bool loss = false);
    void programKeyFrameArrived();
    void setState(std::int64_t state);
    void startNetworkTimer();
    void applyVideoBudget(std::uint32_t estimateBps);
    void applyQualityWish(const QualityWish& wish);
    void applyEncoderWish(const EncoderWish& wish);
    bool prepareEncoder(int width, int height);
    void encodeVideo(const PixelBuffer& picture, MediaTime time);
    std::int32_t ceilingFor(int width, int height, int fps) const;
    std::int32_t encoderBudget(std::int32_t ceiling) const;
    MediaTime forwardTime(MediaTime time);
    void sendBlack();
    void sendPausedPicture();
    // Encodes an all-black picture of that size now; under the object lock.
    void encodeBlack(int width, int height);
    void measureNetwork();
    void sendDisplay(const std::string& display);
    std::shared_ptr<KVGuestLinkDelegate> delegate() const;

    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
