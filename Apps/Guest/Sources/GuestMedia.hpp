#pragma once
// What the guest session needs of the guest's camera capture, its audio engine and its media
// link, as narrow interfaces: the session drives them on the main thread; the callbacks named
// below arrive on the capture, audio and link threads.

#include "Guest/Sources/Media/MicInput.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/PixelBuffer.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvessa {

struct GuestCameraDevice {
    std::string uniqueID;
    std::string name;
};

class GuestCamera {
public:
    using FrameHandler = std::function<void(const PixelBuffer&, MediaTime)>;
    virtual ~GuestCamera() = default;
    // Starts the chosen camera; `done` runs on the main queue, true when pictures flow.
    virtual void start(std::function<void(bool)> done) = 0;
    virtual void stop() = 0;
    virtual std::string failure() const = 0;
    virtual int fps() const = 0;
    virtual std::string formatList() const = 0;
    // Capture thread. Set on the main thread; the camera swaps it safely.
    virtual void setOnFrame(FrameHandler handler) = 0;
    virtual void setOnFormat(std::function<void(int fps)> handler) = 0;
    virtual void setOnFormatList(std::function<void(const std::string&)> handler) = 0;
    // The host's wishes; any thread.
    virtual void request(int edge, int fps, int shortEdge) = 0;
    virtual void setOrientationWish(int value) = 0;
    // The newest picture, for the self view; empty when none.
    virtual PixelBuffer latestFrame() const = 0;
    // The devices the system lists, and the choice stored under "korvessa.guest.camera".
    virtual std::vector<GuestCameraDevice> availableCameras() const = 0;
    virtual void choose(const std::string& uniqueID) = 0;
};

class GuestAudioEngine {
public:
    // Interleaved stereo 32-bit float at 48 kHz; the audio thread.
    using MicHandler = std::function<void(const float* samples, int frames)>;
    virtual ~GuestAudioEngine() = default;
    // `done` runs on the main queue, true when the microphone runs.
    virtual void start(MicHandler onMic, std::function<void(bool)> done) = 0;
    virtual void stop() = 0;
    // The return mix from the link's network thread; never blocks.
    virtual void play(const float* samples, int frames) = 0;
    virtual std::string failure() const = 0;
    virtual void setMicMuted(bool muted) = 0;
    virtual void setOutputMuted(bool muted) = 0;
    // Main queue.
    virtual void setOnLevel(std::function<void(float dBFS)> handler) = 0;
    virtual void setOnSilence(std::function<void(bool)> handler) = 0;
    virtual void setOnSystemAudioNeeded(std::function<void(bool)> handler) = 0;
    // Whether the forced microphone ("KorvessaVirtualMicrophone") exists.
    virtual bool microphoneListed() const = 0;
    // The microphones to offer, the system's default first, named `defaultName`.
    virtual std::vector<MicInput> availableMics(const std::string& defaultName) const = 0;
    // The microphone a start uses: the forced one, else the stored choice, else "" (the default).
    virtual std::string micChoice() const = 0;
};

// The media link as the session drives it (KVGuestLink in the studio).
class GuestLinkPort {
public:
    virtual ~GuestLinkPort() = default;
    virtual void setDelegate(std::weak_ptr<KVGuestLinkDelegate> delegate) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void setAudioMuted(bool muted) = 0;
    virtual void setVideoMuted(bool muted) = 0;
    virtual void setMaxVideoBitrate(std::int32_t bitsPerSecond) = 0;
    virtual void setVideoFPS(std::int32_t fps) = 0;
    virtual void setCameraFormats(const std::string& formats) = 0;
    virtual void reportSpeedTest(std::int32_t uploadBps, std::int32_t downloadBps) = 0;
    virtual void reportMonitor(std::int32_t microphone, std::int32_t speakers) = 0;
    virtual void submitVideo(const PixelBuffer& picture, MediaTime time) = 0;
    virtual void submitAudio(const float* samples, std::int32_t frames) = 0;
    virtual void noteProgramFrame() = 0;
};

using GuestLinkFactory =
    std::function<std::shared_ptr<GuestLinkPort>(const KVLinkRoom& room, const std::string& name, const std::string& tag)>;

// Links made of KVGuestLink.
GuestLinkFactory guestMediaLinks();

// Stand-ins when the capture cannot be reached: each start fails with a reason the window
// explains (sound only without a camera; no visit without a microphone).
std::unique_ptr<GuestCamera> makeUnavailableCamera();
std::unique_ptr<GuestAudioEngine> makeUnavailableAudio();

} // namespace korvessa
