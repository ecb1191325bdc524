/*
 * Runs one camera slot across the main thread, a session queue and a frame queue. Choices made on
 * the main thread meet in a short timer, whose reconfigure() takes a new generation number and
 * posts sessionWork() to open the device. Samples then go from the capture thread through the
 * frame queue to captureOutput(), which applies the look, feeds the previews and emits onBuffer.
 * Work holding an outdated generation gives up, and the shared token stops queued work once the
 * controller is being destroyed. The camera opens by itself once use(), setNeeded(true) and arm()
 * have all been called, in any order.
 */
#include "Korvessa/Capture/CameraController.hpp"

#include "Korvessa/Capture/CameraLog.hpp"
#include "Korvessa/Capture/CameraLookService.hpp"
#include "Korvessa/Capture/CameraMonitor.hpp"
#include "Korvessa/Capture/CameraStage.hpp"
#include "Korvessa/Capture/SourceSlotStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"

#include <algorithm>
#include <system_error>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// Text longer than 511 characters is cut off. The arguments go straight to snprintf, so they must
// match the pattern, and a std::string has to be passed as c_str().
std::string format(const char* pattern, auto... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

// A side below 1 means the size is not known yet, and 16:9 stands in for it, which also avoids
// dividing by zero. 640x480 gives 1.33, 0x0 gives 1.78.
double aspectOf(int width, int height) { return (width < 1 || height < 1) ? 16.0 / 9.0 : double(width) / height; }

} // namespace

CameraController::CameraController(std::string slotID, std::shared_ptr<CameraBackend> backend)
    : slotID_(std::move(slotID)), backend_(std::move(backend)) {
    stage_ = new CameraStage();
    monitor_ = new CameraMonitor();
    // A raw pointer into the monitor, kept because the frame queue uses it. The monitor may
    // therefore go only after the frame queue has ended, an order the destructor keeps.
    lensFeed_ = &monitor_->lensFeed();
    sessionQueue_ = std::make_unique<DispatchQueue>("korvessa.camera.session");
    frameQueue_ = std::make_unique<DispatchQueue>("korvessa.camera.frames");
    monitorDisplay_ = std::make_unique<FrameDisplayLayer>();
    stageDisplay_ = std::make_unique<FrameDisplayLayer>();
    reconfigurePending_ = std::make_unique<DispatchTimer>(DispatchQueue::main());
    auto token = token_;
    reconfigurePending_->setHandler([token, this] {
        if (token->alive) reconfigure();
    });
    programFPS_ = 30;

    crop_ = CameraFraming::load(SourceSlotStore::cameraCropKey(slotID_));
    stage_->crop = crop_;
    stage_->refreshPicture();
    monitor_->framing().setCrop(CameraFraming::clamp(crop_));
    monitor_->preview().setHidden(true);
    stage_->preview().setHidden(true);
    monitorLink_ = monitor_->onCrop.connect([this](const Rect& rect) {
        applyCrop(rect);
        refreshFrameVisibility();
    });
    refreshFrameVisibility();
    // The watch only posts to the main queue, and the token is tested there, so a change reported
    // just before destruction is dropped.
    deviceWatch_ = backend_->watchDevices([token, this] {
        DispatchQueue::main().async([token, this] {
            if (token->alive) devicesChanged();
        });
    });
}

// The order matters. The timer and the device watch go first so that they start nothing new.
// Clearing the alive flag under the token's mutex then waits for a running session or frame job,
// because those hold the mutex for their whole length, and jobs still queued return early. The
// session stops while frameQueue_ still exists, since the capture callback posts to it.
CameraController::~CameraController() {
    reconfigurePending_->cancel();
    deviceWatch_.reset();
    {
        std::lock_guard lock(token_->mutex);
        token_->alive = false;
    }
    monitorLink_.disconnect();
    // No queued work runs any more; the capture thread is the last one touching the session.
    if (session_) session_->stop();
    session_.reset();
    sessionQueue_.reset();
    frameQueue_.reset();
    // The QPointer is null if Qt has already deleted the widget along with a parent, and deleting
    // null does nothing.
    delete stage_.data();
    delete monitor_.data();
}

void CameraController::onMain(std::function<void()> work) {
    // The token is captured by value and tested when the work runs, not when it is posted. Work
    // sent from another queue shortly before destruction is thus skipped without touching the
    // controller.
    DispatchQueue::main().async([token = token_, work = std::move(work)] {
        if (token->alive) work();
    });
}

bool CameraController::wanted() const {
    std::lock_guard lock(gate_);
    return wanted_;
}

bool CameraController::current(int token) const {
    std::lock_guard lock(gate_);
    // reconfigure(), stop() and setNeeded(false) each raise generation_. Work started as
    // generation 4 sees false here as soon as one of them has made it 5.
    return generation_ == token && wanted_;
}

std::optional<CaptureTarget> CameraController::openedTarget() const {
    std::lock_guard lock(openedMutex_);
    return openedTarget_;
}

bool CameraController::sessionRunning() const {
    std::lock_guard lock(openedMutex_);
    return openedTarget_.has_value();
}

CaptureTarget CameraController::captureTarget() const {
    return CameraFormats::captureTarget(pickedWidth_, pickedHeight_, width_, height_, programFPS_, forwardsToVirtual_);
}

void CameraController::waitForSessionQueue() {
    // On a serial queue an empty synchronous job returns only after the jobs queued before it have
    // finished.
    sessionQueue_->sync([] {});
}

void CameraController::waitForFrameQueue() {
    frameQueue_->sync([] {});
}

// ---- Choices of the owner ---------------------------------------------------------------------

void CameraController::use(const std::optional<std::string>& deviceID, int width, int height) {
    // Compared with the picked size, not with width_ and height_, because those are later
    // overwritten by what the camera really delivers. If 1920x1080 was picked and the camera
    // settled on 1280x720, the same choice made again still counts as unchanged and does not
    // reopen it.
    const bool changed = deviceID != deviceID_ || width != pickedWidth_ || height != pickedHeight_;
    deviceID_ = deviceID;
    width_ = width;
    height_ = height;
    pickedWidth_ = width;
    pickedHeight_ = height;
    setAspectOnViews(aspectOf(width, height));
    if (changed && wanted() && ready_) scheduleReconfigure();
}

void CameraController::setNeeded(bool needed) {
    {
        std::lock_guard lock(gate_);
        if (needed == wanted_) return;
    }
    ShowTrace::say("camera " + slotID_ + " needed=" + (needed ? "true" : "false"));
    {
        std::lock_guard lock(gate_);
        wanted_ = needed;
    }
    if (!needed) {
        {
            std::lock_guard lock(gate_);
            // Ends the tick chain and makes an opening that is still queued or under way give up
            // at its next check.
            ++generation_;
        }
        sessionQueue_->async([token = token_, this] {
            std::lock_guard lock(token->mutex);
            // The camera may be needed again before this job runs. The session is then left alone,
            // as the reconfigure that follows closes it before opening anew.
            if (!token->alive || wanted()) return;
            tearDownSession();
        });
        return;
    }
    switch (backend_->access()) {
    case CameraAccess::notDetermined:
        // The system is asked once per controller. The answer comes later on the main queue, where
        // the need is tested again because it may have passed in the meantime.
        if (askedForAccess_) break;
        askedForAccess_ = true;
        backend_->requestAccess([token = token_, this](bool granted) {
            DispatchQueue::main().async([token, this, granted] {
                if (!token->alive) return;
                if (!granted) {
                    show(Message::accessDenied);
                    return;
                }
                if (wanted() && ready_) scheduleReconfigure();
            });
        });
        break;
    case CameraAccess::authorized:
        // Before arm() the need is only recorded, and arm() then schedules the opening itself.
        if (ready_) scheduleReconfigure();
        break;
    case CameraAccess::denied:
    case CameraAccess::restricted: show(Message::accessDenied); break;
    }
}

void CameraController::arm() {
    ready_ = true;
    if (wanted()) scheduleReconfigure();
}

// Unlike setNeeded(false), this raises the generation even if the camera was not wanted, and its
// teardown runs even if the camera has become wanted again. A later opening is queued behind it
// and so is not undone.
void CameraController::stop() {
    {
        std::lock_guard lock(gate_);
        wanted_ = false;
        ++generation_;
    }
    sessionQueue_->async([token = token_, this] {
        std::lock_guard lock(token->mutex);
        if (token->alive) tearDownSession();
    });
}

void CameraController::setProgram(int width, int height, int fps) {
    // Sizes are at least 2 and the rate at least 1, so setProgram(0, 0, 0) stores 2x2 at 1 fps.
    // Limiting comes before the comparison, so repeating such a call counts as no change.
    width = std::max(width, 2);
    height = std::max(height, 2);
    fps = std::max(fps, 1);
    if (width == programWidth_ && height == programHeight_ && fps == programFPS_) return;
    programWidth_ = width;
    programHeight_ = height;
    programFPS_ = fps;
    // A new program format reopens the camera only while it forwards to the virtual camera.
    // Otherwise the values are just stored.
    if (ready_ && wanted() && deviceID_ && forwardsToVirtual_) scheduleReconfigure();
}

void CameraController::setForwardsToVirtual(bool on) {
    const bool previous = forwardsToVirtual_.exchange(on);
    if (previous == on || !ready_ || !wanted()) return;
    const auto opened = openedTarget();
    // forwardsToVirtual_ already has its new value, so captureTarget() tells what would be opened
    // now. If that equals what is open, the session keeps running and only the stage layer is
    // switched.
    if (opened && usesFrameDisplay_ && *opened == captureTarget()) {
        setFrameDisplay(true);  // only the stage picture joins or leaves
        return;
    }
    scheduleReconfigure();
}

void CameraController::scheduleReconfigure() {
    // Every call restarts the wait, so a burst of changes leads to one reopening. Calls at 0, 50
    // and 100 ms make reconfigure() run once, at about 220 ms.
    reconfigurePending_->cancel();
    reconfigurePending_->schedule(std::chrono::milliseconds(120));
}

std::vector<CaptureDeviceInfo> CameraController::usableDevices(std::vector<CaptureDeviceInfo> all) {
    std::vector<CaptureDeviceInfo> out;
    for (auto& device : all) {
        if (CameraFormats::isOwnVirtualCamera(device.uniqueID, device.name)) continue;
        // Order is kept and a repeated id is dropped: a, b, a gives a, b. The device is moved only
        // after the tests, which still read its id.
        if (std::any_of(out.begin(), out.end(), [&](const auto& d) { return d.uniqueID == device.uniqueID; })) continue;
        out.push_back(std::move(device));
    }
    return out;
}

std::vector<CaptureDeviceInfo> CameraController::devices() const { return usableDevices(backend_->devices()); }

void CameraController::devicesChanged() {
    onDevicesChanged();
}

// The layer is not owned, so its owner must detach it before destroying it. Null is ignored, and
// attaching a layer twice still feeds it once.
void CameraController::attachPreview(FrameDisplayLayer* layer) {
    if (!layer) return;
    std::lock_guard lock(previewMutex_);
    if (std::find(attachedPreviews_.begin(), attachedPreviews_.end(), layer) == attachedPreviews_.end())
        attachedPreviews_.push_back(layer);
}

void CameraController::detachPreview(FrameDisplayLayer* layer) {
    // enqueueFramePreview() holds the same mutex during its whole loop. Once this returns, no
    // frame is on its way to the detached layer.
    std::lock_guard lock(previewMutex_);
    attachedPreviews_.erase(std::remove(attachedPreviews_.begin(), attachedPreviews_.end(), layer),
                            attachedPreviews_.end());
}

// ---- Sessions ---------------------------------------------------------------------------------

void CameraController::reconfigure() {
    const bool haveDevice = deviceID_ && !deviceID_->empty();
    const bool haveWidth = pickedWidth_ > 0 || width_ > 0, haveHeight = pickedHeight_ > 0 || height_ > 0;
    if (!wanted() || !haveDevice || !haveWidth || !haveHeight) {
        show(Message::noCamera);
        return;
    }
    int token;
    {
        std::lock_guard lock(gate_);
        // Raising the generation already here makes an older opening give up without waiting for
        // this job's turn.
        token = ++generation_;
    }
    const CaptureTarget target = captureTarget();
    // The device id and the target are copied on the main thread, because deviceID_ belongs to it
    // and may change before the job runs.
    sessionQueue_->async([life = token_, this, token, id = *deviceID_, target] {
        std::lock_guard lock(life->mutex);
        if (life->alive) sessionWork(token, id, target);
    });
}

// session_ and lockedDevice_ must be set beforehand: the session is used at once, and the device
// decides whether frames are mirrored.
Expected<void> CameraController::applyFormat(const CaptureFormat& format, int fps) {
    const auto available = session_->availableOutputFormats();
    auto pixels = CameraFormats::outputPixels(format, available);
    if (pixels) {
        if (pixels != outputPixels_) outputPixels_ = pixels;
        CameraLog::write("output pixels=" + MediaSubtype::text(static_cast<std::uint32_t>(*pixels)) +
                         " native=" + MediaSubtype::text(format.mediaSubtype));
    }
    // If no output layout suits this format, the last one chosen stays, then the one found when
    // the device was opened, then BGRA.
    const PixelFormat delivered = outputPixels_.value_or(installedPixels_.value_or(PixelFormat::bgra));
    return session_->configure(format, CameraFormats::lockedDuration(format, fps), delivered,
                               lockedDevice_ && lockedDevice_->frontFacing);
}

// Runs on the session queue with the token's mutex held. The generation is tested again between
// the steps, so a newer request can overtake this one wherever it stands.
void CameraController::sessionWork(int token, std::string deviceID, CaptureTarget target) {
    if (!current(token)) return;
    // The previous session is closed before the next is opened, so this slot never holds two at
    // once, even when the same device is only changing its format.
    tearDownSession();
    if (!current(token)) return;

    std::optional<CaptureDeviceInfo> device;
    // The id is looked up in a fresh list, because the camera may have been unplugged since it was
    // picked. A missing device and a failed opening both end in the disconnected message.
    for (auto& candidate : backend_->devices())
        if (candidate.uniqueID == deviceID) {
            device = std::move(candidate);
            break;
        }
    std::unique_ptr<CameraSession> session;
    // use() takes any id, so the program's own virtual cameras, which devices() leaves out, are
    // refused here as well.
    if (device && !CameraFormats::isOwnVirtualCamera(device->uniqueID, device->name))
        if (auto opened = backend_->open(*device)) session = std::move(opened).value();
    if (!session) {
        onMain([this] { show(Message::disconnected); });
        return;
    }
    const bool external = device->external;
    installedPixels_ = CameraFormats::installedPixels(session->availableOutputFormats());
    outputInstalled_ = true;
    // The session is still a local variable here, so returning closes it and no member needs
    // undoing.
    if (!current(token)) return;

    // Holds indices into device->formats in the order to try them. With {4, 1}, formats[4] is
    // opened now, and formats[1] follows only if no frame arrives.
    formatProbe_ = CameraFormats::formatCandidates(*device, target.width, target.height, target.fps);
    formatProbeIndex_ = 0;
    if (formatProbe_.empty()) {
        onMain([this] { show(Message::cannotOpen); });
        return;
    }
    const CaptureFormat chosen = device->formats[formatProbe_.front()];
    // Both members are set before applyFormat(), which reads them, and the failure branch clears
    // both again.
    session_ = std::move(session);
    lockedDevice_ = device;
    if (auto configured = applyFormat(chosen, target.fps); !configured) {
        CameraLog::write("the camera could not be configured: " + configured.error().detail);
        session_.reset();
        lockedDevice_.reset();
        onMain([this] { show(Message::cannotOpen); });
        return;
    }
    width_ = chosen.width;
    height_ = chosen.height;
    formatWidth_ = chosen.width;
    formatHeight_ = chosen.height;
    {
        std::lock_guard lock(openedMutex_);
        // Keeps the target that was asked for, not the size chosen for it, so that
        // setForwardsToVirtual() can compare it with captureTarget().
        openedTarget_ = target;
    }
    resetLiveStatistics();
    const double aspect = aspectOf(chosen.width, chosen.height);
    // Configuring takes time too. If a newer request came in, openedTarget_ is cleared along with
    // the session, because sessionRunning() looks at nothing else.
    if (!current(token)) {
        session_.reset();
        lockedDevice_.reset();
        std::lock_guard lock(openedMutex_);
        openedTarget_.reset();
        return;
    }
    const bool onAir = forwardsToVirtual_;
    CameraLog::write(format("opening %s %dx%d fourcc=%s fps=%d external=%d onAir=%d", device->name.c_str(),
                            chosen.width, chosen.height, MediaSubtype::text(chosen.mediaSubtype).c_str(), target.fps,
                            external ? 1 : 0, onAir ? 1 : 0));
    ShowTrace::say(format("camera.open %s %dx%d@%d onAir=%s %s", slotID_.c_str(), chosen.width, chosen.height,
                          target.fps, onAir ? "true" : "false", device->name.c_str()));
    bool running = false;
    std::string error;
    try {
        auto started = session_->start(
            [life = token_, this](CameraSample sample) {
                // On the capture thread: hand the frame to the frame queue, dropping it when the
                // previous one is still being handled (late frames are discarded).
                if (framesInFlight_.fetch_add(1) > 0) {
                    // The first frame raises the count from 0 to 1 and is posted. A second one
                    // arriving before that job starts finds 1, takes its own step back and is
                    // dropped.
                    framesInFlight_.fetch_sub(1);
                    return;
                }
                frameQueue_->async([life, this, sample = std::move(sample)]() mutable {
                    std::lock_guard lock(life->mutex);
                    // Lowered before the alive test, so the early exit cannot leave the count
                    // raised. One more frame may queue up while this one is processed.
                    framesInFlight_.fetch_sub(1);
                    if (life->alive) captureOutput(std::move(sample));
                });
            },
            [slot = slotID_](const std::string& reason) { CameraLog::write("camera " + slot + " stopped: " + reason); });
        running = started.hasValue();
        if (!started) error = started.error().detail;
    } catch (const std::system_error& failure) {
        // The capture thread could not be made.
        running = false;
        error = failure.what();
    }
    // The silence clock starts after start() has returned, so a slow start does not count against
    // the first format.
    probeStartedAt_ = HostClock::nowSeconds();
    loggedFrameCount_ = 0;
    CameraLog::write(format("session started running=%d input=1 output=1", running ? 1 : 0));
    if (!running && !error.empty()) CameraLog::write("the camera did not start: " + error);

    // Copied here because lockedDevice_ is session queue state and the block below runs on the
    // main thread.
    const bool front = lockedDevice_->frontFacing;
    onMain([this, token, aspect, front] {
        {
            std::lock_guard lock(gate_);
            // The generation alone is enough here, since whatever ends the need for the camera
            // raises it too. Without the test, an outdated opening could rebind the display after
            // a stop.
            if (generation_ != token) return;
        }
        setAspectOnViews(aspect);
        applyMirror(front);
        stage_->showMessage(std::nullopt);
        monitor_->showMessage(std::nullopt);
        refreshFrameVisibility();
        setFrameDisplay(true);
        CameraLog::write("frame display bound (no PreviewLayer)");
    });
    scheduleTick(token);
}

// Runs on the session queue, both to close the camera and as the first step of each opening, so it
// must cope with having no session.
void CameraController::tearDownSession() {
    if (session_) session_->stop();
    session_.reset();
    lockedDevice_.reset();
    formatProbe_.clear();
    formatProbeIndex_ = 0;
    {
        std::lock_guard lock(openedMutex_);
        openedTarget_.reset();
    }
    loggedFrameCount_ = 0;
    // Cleared right here so that the frame queue stops feeding the layers before the main thread
    // gets round to removing them.
    usesFrameDisplay_ = false;
    // Lets the first picture of the next session clear the message and bind the display again.
    announcedPicture_ = false;
    onMain([this] { setFrameDisplay(false); });
}

void CameraController::resetLiveStatistics() {
    std::lock_guard lock(liveLock_);
    liveFrames_ = 0;
    // With the size at zero, the next picture counts as a size change, so realSizeChanged()
    // compares its real size with the format's.
    liveWidth_ = liveHeight_ = 0;
    livePixel_ = 0;
    liveWindowStart_ = HostClock::nowSeconds();
}

void CameraController::scheduleTick(int token) {
    // Each tick posts the next one, so the chain needs no cancelling: it ends by itself once its
    // generation is outdated.
    sessionQueue_->asyncAfter(1s, [life = token_, this, token] {
        std::lock_guard lock(life->mutex);
        if (!life->alive || !current(token)) return;
        advanceFormatProbeIfSilent();
        emitLiveInfo();
        if (current(token)) scheduleTick(token);
    });
}

void CameraController::advanceFormatProbeIfSilent() {
    if (loggedFrameCount_ > 0) return;
    // Ticks come about a second apart, so a silent camera is usually switched on the third one,
    // after some 3 seconds. Once a sample has arrived, the format stays for the session, and the
    // last candidate is kept even if silent.
    if (HostClock::nowSeconds() - probeStartedAt_ <= 2.5) return;
    if (formatProbeIndex_ + 1 >= formatProbe_.size() || !lockedDevice_ || !session_) return;
    ++formatProbeIndex_;
    const CaptureFormat next = lockedDevice_->formats[formatProbe_[formatProbeIndex_]];
    CameraLog::write(format("no frames, trying %dx%d (candidate %zu/%zu)", next.width, next.height,
                            formatProbeIndex_ + 1, formatProbe_.size()));
    const int fps = programFPS_;
    // A refusal is only logged. The index has already moved on, so another 2.5 silent seconds lead
    // to the next candidate.
    if (auto configured = applyFormat(next, fps); !configured)
        CameraLog::write("the camera refused the format: " + configured.error().detail);
    width_ = next.width;
    height_ = next.height;
    formatWidth_ = next.width;
    formatHeight_ = next.height;
    {
        std::lock_guard lock(openedMutex_);
        openedTarget_ = CaptureTarget {next.width, next.height, fps};
    }
    resetLiveStatistics();
    // Gives the new candidate the full waiting time of its own.
    probeStartedAt_ = HostClock::nowSeconds();
    const double aspect = aspectOf(next.width, next.height);
    onMain([this, aspect] { setAspectOnViews(aspect); });
}

void CameraController::emitLiveInfo() {
    if (!onLiveInfo) return;
    const double now = HostClock::nowSeconds();
    CameraLiveInfo info;
    std::uint32_t pixel;
    int frames;
    double start;
    {
        std::lock_guard lock(liveLock_);
        frames = liveFrames_;
        start = liveWindowStart_;
        // The count and the window start change under one lock, so each frame falls into exactly
        // one window. Size and pixel format are kept for the next report.
        liveFrames_ = 0;
        liveWindowStart_ = now;
        info.width = liveWidth_;
        info.height = liveHeight_;
        pixel = livePixel_;
    }
    // 30 frames in 1 second give 30. The 0.1 second floor keeps a very short window from inflating
    // the rate: 3 frames in 0.02 seconds give 30, not 150.
    info.fps = frames / std::max(now - start, 0.1);
    info.pixelFormat = pixel ? MediaSubtype::text(pixel) : "";
    if (lockedDevice_ && formatProbeIndex_ < formatProbe_.size()) {
        info.nativeFormat = MediaSubtype::text(lockedDevice_->formats[formatProbe_[formatProbeIndex_]].mediaSubtype);
        info.deviceName = lockedDevice_->name;
    }
    info.formatWidth = formatWidth_;
    info.formatHeight = formatHeight_;
    onMain([this, info] { onLiveInfo(info); });
}

// ---- Frames -----------------------------------------------------------------------------------

void CameraController::captureOutput(CameraSample sample) {
    // Counted before the buffer test, so even a sample without a picture ends the search for
    // another format.
    ++loggedFrameCount_;
    ShowTrace::count("camera");
    if (!sample.buffer) return;  // nothing to show or deliver
    bool sizeChanged = false;
    const int w = sample.buffer.width(), h = sample.buffer.height();
    {
        std::lock_guard lock(liveLock_);
        ++liveFrames_;
        if (w != liveWidth_ || h != liveHeight_) {
            liveWidth_ = w;
            liveHeight_ = h;
            sizeChanged = true;
        }
        livePixel_ = static_cast<std::uint32_t>(sample.buffer.format());
    }
    if (sizeChanged) realSizeChanged(w, h);

    PixelBuffer result = sample.buffer;
    if (auto* looks = CameraLookService::installed()) {
        // A look that yields nothing falls back to the untouched picture. If it returns a
        // different frame, that frame is given the sample's presentation time.
        result = looks->process(slotID_, sample.buffer);
        if (!result) result = sample.buffer;
        else if (result.avFrame() != sample.buffer.avFrame()) result.setPresentationTime(sample.presentationTime);
    }
    if (usesFrameDisplay_) enqueueFramePreview(result);
    // The exchange lets only the first picture after a teardown post to the main thread. Later
    // ones skip it.
    if (!announcedPicture_.exchange(true)) {
        onMain([this] {
            stage_->showMessage(std::nullopt);
            monitor_->showMessage(std::nullopt);
            refreshFrameVisibility();
            setFrameDisplay(true);
        });
    }
    // Listeners run on the frame queue. For captured frames the token's mutex is held meanwhile,
    // so a slow listener also delays session work and the destructor.
    onBuffer(result, sample.presentationTime.seconds());
}

void CameraController::enqueueFramePreview(const PixelBuffer& frame) {
    lensFeed_->enqueue(frame);
    monitorDisplay_->enqueue(frame);
    if (forwardsToVirtual_) stageDisplay_->enqueue(frame);
    std::lock_guard lock(previewMutex_);
    for (auto* layer : attachedPreviews_) layer->enqueue(frame);
}

void CameraController::realSizeChanged(int width, int height) {
    CameraLog::write(format("input frames are %dx%d (mode asked %dx%d)", width, height, formatWidth_.load(),
                            formatHeight_.load()));
    // If 1920x1080 was asked for and 1280x720 arrives, width_ and height_ take the real size,
    // while formatWidth_ and formatHeight_ keep what was asked. The views are adjusted only when
    // the size is really new.
    if (width < 1 || height < 1 || (width == width_ && height == height_)) return;
    width_ = width;
    height_ = height;
    onMain([this, aspect = double(width) / height] { setAspectOnViews(aspect); });
}

// ---- Views ------------------------------------------------------------------------------------

void CameraController::setAspectOnViews(double aspect) {
    monitor_->setVideoAspect(aspect);
    stage_->videoAspect = aspect;
    stage_->refreshPicture();
}

// Main thread only, as it changes widgets. It is also called while already on, after forwarding
// was switched, to add or remove the stage layer.
void CameraController::setFrameDisplay(bool on) {
    usesFrameDisplay_ = on;
    if (on) {
        monitor_->preview().setHidden(true);
        monitor_->layers().addSublayer(monitorDisplay_.get());
        if (forwardsToVirtual_) {
            stage_->preview().setHidden(true);
            stage_->layers().addSublayer(stageDisplay_.get());
        } else {
            stage_->layers().removeSublayer(stageDisplay_.get());
            stageDisplay_->flush(true);
        }
    } else {
        monitor_->layers().removeSublayer(monitorDisplay_.get());
        stage_->layers().removeSublayer(stageDisplay_.get());
        monitorDisplay_->flush(true);
        stageDisplay_->flush(true);
    }
    monitor_->layoutContents();
    stage_->layoutContents();
}

void CameraController::applyMirror(bool front) {
    // The session mirrors the delivered frames themselves; every view shows them as they come.
    mirroredFront_ = front;
}

void CameraController::show(Message message) {
    // Texts left empty clear both views, which is what Message::none does.
    std::optional<QString> stageText, monitorText;
    switch (message) {
    case Message::none: break;
    case Message::accessDenied:
        stageText = QString::fromStdString(L10n::t("camera.denied"));
        monitorText = QString::fromStdString(L10n::t("camera.denied.tip"));
        break;
    case Message::noCamera: stageText = monitorText = QString::fromStdString(L10n::t("camera.noDevice")); break;
    case Message::disconnected: stageText = monitorText = QString::fromStdString(L10n::t("camera.disconnected")); break;
    case Message::cannotOpen: stageText = monitorText = QString::fromStdString(L10n::t("camera.cannotOpen")); break;
    }
    stage_->showMessage(stageText);
    monitor_->showMessage(monitorText);
}

// ---- Crop -------------------------------------------------------------------------------------

void CameraController::applyCrop(const Rect& rect) {
    const Rect crop = CameraFraming::clamp(rect);
    crop_ = crop;
    stage_->crop = crop;
    stage_->refreshPicture();
    auto& overlay = monitor_->framing();
    // Read before setCrop() overwrites it. An unchanged crop must not reach pictureChanged(),
    // which would end a zoom into the crop and restart the wait for it.
    const Rect previous = overlay.crop();
    overlay.setCrop(crop);
    if (previous != crop) overlay.pictureChanged();
    CameraFraming::store(crop, SourceSlotStore::cameraCropKey(slotID_));
}

void CameraController::refreshFrameVisibility() {
    // Reads crop_, so it has to run after applyCrop(). The frame appears only for a crop smaller
    // than the full picture, and a message hides it, yet onFrameVisibility reports the crop
    // condition alone.
    monitor_->showsFrame = !CameraFraming::isFull(crop_);
    const bool hidden = !monitor_->showsFrame || monitor_->message().has_value();
    monitor_->framing().setVisible(!hidden);
    monitor_->onFrameVisibility(monitor_->showsFrame);
}

void CameraController::setCropRect(const Rect& rect) {
    applyCrop(rect);
    refreshFrameVisibility();
}

void CameraController::zoomCrop(double factor) {
    // Scales around the centre. Factor 0.5 turns {0.2, 0.2, 0.6, 0.6} into {0.35, 0.35, 0.3, 0.3}.
    // A factor above 1 widens the crop, and applyCrop() clamps the result.
    const double w = std::abs(crop_.width) * factor, h = std::abs(crop_.height) * factor;
    applyCrop({crop_.midX() - w / 2, crop_.midY() - h / 2, w, h});
    refreshFrameVisibility();
}

Size CameraController::pictureSize() const {
    // A side below 16 counts as not known yet and is replaced by 1920 or 1080. Half of 1920x1080
    // in each direction gives 960x540, and no side falls below 2.
    const double w = width_ < 16 ? 1920 : width_.load();
    const double h = height_ < 16 ? 1080 : height_.load();
    return {std::max(w * crop_.width, 2.0), std::max(h * crop_.height, 2.0)};
}

} // namespace korvessa
