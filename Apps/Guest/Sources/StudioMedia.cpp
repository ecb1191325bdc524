/*
 * Adapts the camera capture and the guest audio to the studio's interfaces and creates both
 * adapters. Each factory opens its PipeWire side first and returns the unavailable variant if that
 * fails. The adapters mostly forward calls; the camera one also starts its capture off the main
 * thread and keeps the latest picture, and the microphone one looks up nodes in the session it
 * shares with the audio.
 */
#include "Guest/Sources/StudioMedia.hpp"

#include "Guest/Sources/GuestStudio.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Media/CameraCapture.hpp"
#include "Media/GuestAudio.hpp"
#include "Media/PipeWireCameras.hpp"
#include "Platform/DispatchQueue.hpp"

#include <mutex>
#include <utility>

namespace korvessa {

namespace {

DispatchQueue& startQueue() {
    static DispatchQueue queue("korvessa.guest.start");
    return queue;
}

class VirtualCameraCapture final : public GuestCamera {
public:
    // Members are initialised in the order they are declared, so backend_ takes its own reference
    // before the parameter is moved into the capture. availableCameras needs that reference later.
    explicit VirtualCameraCapture(std::shared_ptr<CameraBackend> backend)
        : backend_(backend), capture_(std::make_shared<CameraCapture>(std::move(backend))) {}
    ~VirtualCameraCapture() override { capture_->stop(); }

    void start(std::function<void(bool)> done) override {
        // The task holds the capture itself and not this adapter, so the capture stays alive even
        // if the adapter is destroyed while the start is queued. `done` is still called on the
        // main thread in that case and must not count on the adapter.
        startQueue().async([capture = capture_, done] {
            const bool ok = capture->start();
            DispatchQueue::main().async([done, ok] { done(ok); });
        });
    }
    void stop() override { capture_->stop(); }
    std::string failure() const override { return capture_->failure(); }
    int fps() const override { return capture_->fps(); }
    std::string formatList() const override { return capture_->formatList(); }
    void setOnFrame(FrameHandler handler) override {
        {
            // Forgets the picture from the previous handler, so latestFrame returns an empty one
            // until a new frame arrives.
            std::lock_guard lock(latestLock_);
            latest_ = {};
        }
        // An empty handler detaches the capture instead of being wrapped, because calling an empty
        // std::function would throw at the first frame.
        if (!handler) {
            capture_->setOnFrame({});
            return;
        }
        capture_->setOnFrame([this, handler = std::move(handler)](const PixelBuffer& picture, MediaTime time) {
            {
                // The lock covers only the store and is released before the handler runs, so a
                // handler may call latestFrame without locking itself out.
                std::lock_guard lock(latestLock_);
                latest_ = picture;
            }
            handler(picture, time);
        });
    }
    void setOnFormat(std::function<void(int)> handler) override { capture_->onFormat = std::move(handler); }
    void setOnFormatList(std::function<void(const std::string&)> handler) override {
        capture_->onFormatList = std::move(handler);
    }
    void request(int edge, int fps, int shortEdge) override { capture_->request(edge, fps, shortEdge); }
    void setOrientationWish(int value) override {
        capture_->setOrientationWish(value == 1 ? OrientationWish::landscape
                                                : value == 2 ? OrientationWish::portrait : OrientationWish::none);
    }
    PixelBuffer latestFrame() const override {
        std::lock_guard lock(latestLock_);
        return latest_;
    }
    std::vector<GuestCameraDevice> availableCameras() const override {
        std::vector<GuestCameraDevice> out;
        for (const auto& camera : CameraCapture::availableCameras(*backend_)) out.push_back({camera.id, camera.name});
        return out;
    }
    void choose(const std::string& uniqueID) override { capture_->choose(uniqueID); }

private:
    std::shared_ptr<CameraBackend> backend_;
    std::shared_ptr<CameraCapture> capture_;
    mutable std::mutex latestLock_;
    PixelBuffer latest_;
};

class VirtualMicrophoneAudio final : public GuestAudioEngine {
public:
    // As with the camera, session_ copies the pointer before the parameter is moved on, so both
    // hold the same session.
    explicit VirtualMicrophoneAudio(std::shared_ptr<PipeWireSession> session)
        : session_(session), audio_(std::make_shared<GuestAudio>(std::move(session))) {}
    ~VirtualMicrophoneAudio() override { audio_->stop(); }

    void start(MicHandler onMic, std::function<void(bool)> done) override {
        audio_->start(std::move(onMic), std::move(done));
    }
    void stop() override { audio_->stop(); }
    void play(const float* samples, int frames) override { audio_->play(samples, frames); }
    std::string failure() const override { return audio_->failure(); }
    void setMicMuted(bool muted) override { audio_->micMuted = muted; }
    void setOutputMuted(bool muted) override { audio_->setOutputMuted(muted); }
    void setOnLevel(std::function<void(float)> handler) override { audio_->onLevel = std::move(handler); }
    void setOnSilence(std::function<void(bool)> handler) override { audio_->onSilence = std::move(handler); }
    void setOnSystemAudioNeeded(std::function<void(bool)> handler) override {
        audio_->onSystemAudioNeeded = std::move(handler);
    }
    bool microphoneListed() const override {
        // A node with the right name that is not a source does not count as a microphone.
        auto node = session_->nodeNamed(GuestStudio::forcedMicrophone);
        return node && node->isSource();
    }
    std::vector<MicInput> availableMics(const std::string& defaultName) const override {
        session_->roundTrip();
        return GuestAudio::availableMics(*session_, defaultName);
    }
    std::string micChoice() const override { return GuestAudio::chosenMic(); }

private:
    std::shared_ptr<PipeWireSession> session_;
    std::shared_ptr<GuestAudio> audio_;
};

} // namespace

void restrictGuestCaptureToTheStudio() {
    // These are static settings, shared by the whole process and not tied to one adapter. Capture
    // is limited to the horizontal and vertical studio cameras, and the microphone is fixed to the
    // same name that microphoneListed looks for.
    CameraCapture::restrictTo = std::vector<std::string> {cameraInfo(korvessa::StudioCamera::horizontal).uniqueID,
                                                          cameraInfo(korvessa::StudioCamera::vertical).uniqueID};
    GuestAudio::forcedMic = GuestStudio::forcedMicrophone;
}

std::unique_ptr<GuestCamera> makeStudioCamera() {
    auto backend = PipeWireCameras::make();
    if (!backend) return makeUnavailableCamera();
    return std::make_unique<VirtualCameraCapture>(std::move(backend).value());
}

std::unique_ptr<GuestAudioEngine> makeStudioAudio() {
    auto session = PipeWireSession::connect();
    if (!session) return makeUnavailableAudio();
    return std::make_unique<VirtualMicrophoneAudio>(std::move(*session));
}

} // namespace korvessa
