#include "Guest/Sources/GuestMedia.hpp"

#include "Media/GuestAudio.hpp"
#include "Platform/DispatchQueue.hpp"

namespace korvessa {

namespace {

// Adds no state or checks of its own; it lets the client work against GuestLinkPort, so another
// link can be put in its place. The wrapped link is shared and must not be null, since each call
// goes straight to it.
class MediaLink final : public GuestLinkPort {
public:
    explicit MediaLink(std::shared_ptr<KVGuestLink> link) : link_(std::move(link)) {}
    void setDelegate(std::weak_ptr<KVGuestLinkDelegate> delegate) override { link_->setDelegate(std::move(delegate)); }
    void start() override { link_->start(); }
    void stop() override { link_->stop(); }
    void setAudioMuted(bool muted) override { link_->setAudioMuted(muted); }
    void setVideoMuted(bool muted) override { link_->setVideoMuted(muted); }
    void setMaxVideoBitrate(std::int32_t bps) override { link_->setMaxVideoBitrate(bps); }
    void setVideoFPS(std::int32_t fps) override { link_->setVideoFPS(fps); }
    void setCameraFormats(const std::string& formats) override { link_->setCameraFormats(formats); }
    void reportSpeedTest(std::int32_t up, std::int32_t down) override { link_->reportSpeedTest(up, down); }
    void reportMonitor(std::int32_t microphone, std::int32_t speakers) override { link_->reportMonitor(microphone, speakers); }
    void submitVideo(const PixelBuffer& picture, MediaTime time) override { link_->submitVideo(picture, time); }
    void submitAudio(const float* samples, std::int32_t frames) override { link_->submitAudio(samples, frames); }
    void noteProgramFrame() override { link_->noteProgramFrame(); }

private:
    std::shared_ptr<KVGuestLink> link_;
};

// With this camera a visit goes on with sound only, because the client treats a failed camera
// start as a missing picture. The callbacks it is given are discarded, so no frame or format is
// ever reported.
class UnavailableCamera final : public GuestCamera {
public:
    // The answer is queued rather than given inside start(), so the caller finishes its own work
    // before done runs on the main queue.
    void start(std::function<void(bool)> done) override { DispatchQueue::main().async([done] { done(false); }); }
    void stop() override {}
    std::string failure() const override { return "no camera found: PipeWire cannot be reached"; }
    int fps() const override { return 30; }
    std::string formatList() const override { return {}; }
    void setOnFrame(FrameHandler) override {}
    void setOnFormat(std::function<void(int)>) override {}
    void setOnFormatList(std::function<void(const std::string&)>) override {}
    void request(int, int, int) override {}
    void setOrientationWish(int) override {}
    PixelBuffer latestFrame() const override { return {}; }
    std::vector<GuestCameraDevice> availableCameras() const override { return {}; }
    void choose(const std::string&) override {}
};

// With this engine a visit ends in noAccess, because the client cannot go on without a microphone;
// failure() gives the text shown as the reason.
class UnavailableAudio final : public GuestAudioEngine {
public:
    void start(MicHandler, std::function<void(bool)> done) override { DispatchQueue::main().async([done] { done(false); }); }
    void stop() override {}
    void play(const float*, int) override {}
    std::string failure() const override { return "engine start: PipeWire cannot be reached"; }
    void setMicMuted(bool) override {}
    void setOutputMuted(bool) override {}
    void setOnLevel(std::function<void(float)>) override {}
    void setOnSilence(std::function<void(bool)>) override {}
    void setOnSystemAudioNeeded(std::function<void(bool)>) override {}
    // Not looked up without the engine: the start's failure says what is wrong.
    bool microphoneListed() const override { return true; }
    // Without PipeWire no device list can be read.
    std::vector<MicInput> availableMics(const std::string& defaultName) const override { return {{"", defaultName}}; }
    // The stored choice is still returned, although the list above offers just the default entry.
    std::string micChoice() const override { return GuestAudio::chosenMic(); }
};

} // namespace

// Each call creates a fresh link, so a reconnect does not take over state from the one before.
GuestLinkFactory guestMediaLinks() {
    return [](const KVLinkRoom& room, const std::string& name, const std::string& tag) -> std::shared_ptr<GuestLinkPort> {
        return std::make_shared<MediaLink>(KVGuestLink::create(room, name, tag));
    };
}

std::unique_ptr<GuestCamera> makeUnavailableCamera() { return std::make_unique<UnavailableCamera>(); }
std::unique_ptr<GuestAudioEngine> makeUnavailableAudio() { return std::make_unique<UnavailableAudio>(); }

} // namespace korvessa
