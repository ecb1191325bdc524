#include "Korvessa/Capture/ScreenFeed.hpp"

#include "Platform/HostClock.hpp"

#include "Korvessa/Capture/ScreenPicture.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/Capture/XCaptureStream.hpp"

#include <algorithm>
#include <memory>
#include <cstdio>
#include <sstream>

namespace korvessa {
namespace {

using namespace std::chrono_literals;


std::string numberText(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string boundsText(const Rect& r) {
    return "(" + numberText(r.x) + ", " + numberText(r.y) + ", " + numberText(r.width) + ", " + numberText(r.height) + ")";
}

std::string sizeText(const Size& s) { return "(" + numberText(s.width) + ", " + numberText(s.height) + ")"; }

} // namespace

bool ScreenFeed::permissionDenied(std::string_view description) {
    std::string lower(description);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* word : {"declined", "tcc", "permission", "denied"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

ScreenFeed::ScreenFeed(std::string xDisplay) : xDisplay_(std::move(xDisplay)) {
    monitor_ = new ScreenPicture();
    stage_ = new ScreenPicture();
    queue_ = std::make_unique<DispatchQueue>("korvessa.screen");
    startQueue_ = std::make_unique<DispatchQueue>("korvessa.screen.start");
}

ScreenFeed::~ScreenFeed() {
    token_->alive = false;
    stopWatch();
    startQueue_.reset();  // a start in flight finishes and finds the feed gone
    queue_.reset();
    stream_.reset();
    delete monitor_.data();
    delete stage_.data();
}

void ScreenFeed::onMain(std::function<void()> work) {
    DispatchQueue::main().async([token = token_, work = std::move(work)] {
        if (token->alive) work();
    });
}

void ScreenFeed::addMirror(ScreenPicture* picture) {
    if (!picture) return;
    mirrors_.erase(std::remove(mirrors_.begin(), mirrors_.end(), nullptr), mirrors_.end());
    if (std::find(mirrors_.begin(), mirrors_.end(), picture) == mirrors_.end()) mirrors_.emplace_back(picture);
}

void ScreenFeed::removeMirror(ScreenPicture* picture) {
    mirrors_.erase(std::remove_if(mirrors_.begin(), mirrors_.end(),
                                  [picture](const QPointer<ScreenPicture>& p) { return !p || p == picture; }),
                   mirrors_.end());
}

void ScreenFeed::allPictures(const std::function<void(ScreenPicture&)>& action) {
    if (monitor_) action(*monitor_);
    if (stage_) action(*stage_);
}

bool ScreenFeed::watching() const { return windowWatch_ && windowWatch_->isScheduled(); }

PixelBuffer ScreenFeed::latestBuffer() const {
    const auto picture = picture_->picture();
    return picture ? picture->buffer : PixelBuffer();
}

ScreenFeed::StreamState ScreenFeed::streamState() const {
    StreamState state;
    queue_->sync([&] {
        state.streaming = stream_ != nullptr;
        state.starting = starting_;
        state.activeID = activeID_;
        state.activeWindow = activeWindow_;
        state.activePixels = activePixels_;
        state.activeRate = activeRate_;
    });
    return state;
}

void ScreenFeed::waitForCaptureQueue() const { queue_->sync([] {}); }

bool ScreenFeed::waitUntilIdle(std::chrono::milliseconds timeout) const {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        startQueue_->sync([] {});
        if (!streamState().starting) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// ---- Choices ----------------------------------------------------------------------------------

void ScreenFeed::use(std::uint32_t displayID, std::vector<std::uint32_t> excluding) {
    const bool changed = displayID != displayID_ || appKey_.has_value();
    displayID_ = displayID;
    appKey_.reset();
    windowMode_ = false;
    excluding_ = std::move(excluding);
    stopWatch();
    if (!wanted_) return;
    if (changed) {
        queue_->async([this] { retryAfter_ = Clock::time_point::min(); });
        stopStream();
    }
    begin();
}

void ScreenFeed::use(const std::string& appKey) {
    const bool changed = appKey_ != appKey;
    appKey_ = appKey;
    windowMode_ = true;
    displayID_ = 0;
    if (!wanted_) return;
    if (changed) {
        queue_->async([this] { retryAfter_ = Clock::time_point::min(); });
        waiting_ = false;
        stopStream();
    }
    begin();
}

void ScreenFeed::setNeeded(bool needed) {
    if (needed != wanted_) ShowTrace::say("screen " + std::to_string(displayID_) + " needed=" + (needed ? "true" : "false"));
    wanted_ = needed;
    if (needed && !gaveUp_) {
        begin();
        return;
    }
    stopWatch();
    stopStream();
}

void ScreenFeed::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    ShowTrace::say("screen " + std::to_string(displayID_) + " paused=" + (paused ? "true" : "false"));
    queue_->async([this, token = token_, paused] {
        if (!token->alive) return;
        streamPaused_ = paused;
        if (stream_) stream_->setPaused(paused);
    });
}

void ScreenFeed::stopWatch() {
    if (windowWatch_) windowWatch_->cancel();
    windowWatch_.reset();
}

// ---- Starting and stopping --------------------------------------------------------------------

void ScreenFeed::begin() {
    if (!wanted_ || gaveUp_) return;
    if (appKey_) {
        beginWindow();
        return;
    }
    if (displayID_ == 0) return;
    queue_->async([this, token = token_, display = displayID_, excluding = excluding_] {
        if (!token->alive || starting_) return;
        if (!stream_ && Clock::now() < retryAfter_) return;
        if (stream_ && display == activeID_) return;
        starting_ = true;
        const std::uint64_t epoch = stopEpoch_;
        startQueue_->async([this, token, display, excluding, epoch] {
            if (token->alive) displayStart(display, excluding, epoch);
        });
    });
}

void ScreenFeed::stopStream() {
    queue_->async([this, token = token_] {
        if (!token->alive) return;
        std::unique_ptr<XCaptureStream> taken = std::move(stream_);
        starting_ = false;
        activeWindow_ = 0;
        ++stopEpoch_;
        picture_->clear();
        if (taken) taken->stop();  // errors while stopping are of no interest
    });
}

void ScreenFeed::dropRecordedStream() {
    // A previous stream goes before the new one opens; how it stops is of no interest.
    queue_->sync([this] {
        if (stream_) {
            stream_->stop();
            stream_.reset();
        }
    });
}

void ScreenFeed::record(std::unique_ptr<XCaptureStream> stream, std::uint32_t activeID, std::uint32_t window,
                        Size pixels, int rate) {
    const XCaptureStream* identity = stream.get();
    stream->setPaused(streamPaused_);
    const bool started = stream
                             ->start(
                                 *queue_,
                                 [this, token = token_](PixelBuffer frame) {
                                     if (token->alive) deliver(std::move(frame));
                                 },
                                 [this, token = token_, identity](const std::string& reason) {
                                     if (token->alive) streamStopped(identity, reason);
                                 })
                             .hasValue();
    if (!started) {
        starting_ = false;
        retryAfter_ = Clock::now() + 3s;
        return;
    }
    stream_ = std::move(stream);
    activeID_ = activeID;
    activeWindow_ = window;
    activePixels_ = pixels;
    activeRate_ = rate;
    starting_ = false;
}

void ScreenFeed::displayStart(std::uint32_t display, std::vector<std::uint32_t> excluding, std::uint64_t epoch) {
    dropRecordedStream();
    auto opened = XConnection::open(xDisplay_);
    if (!opened) {
        startFailed(opened.error().detail, false);
        return;
    }
    std::unique_ptr<XConnection> x = std::move(opened).value();
    const auto displays = XScreens::displays(*x);
    auto found = std::find_if(displays.begin(), displays.end(), [&](const XDisplay& d) { return d.displayID == display; });
    if (found == displays.end()) {
        onMain([this] { allPictures([](ScreenPicture& p) { p.showMessage(QString::fromStdString(L10n::t("source.screen.notFound")), false); }); });
        queue_->sync([this] {
            starting_ = false;
            retryAfter_ = Clock::now() + 3s;
        });
        return;
    }
    std::vector<std::uint32_t> excluded;
    for (const auto& window : XScreens::windows(*x))
        if (std::find(excluding.begin(), excluding.end(), window.window) != excluding.end()) excluded.push_back(window.window);
    XStreamConfiguration configuration;
    const int width = found->bounds.width, height = found->bounds.height;
    configuration.width = width <= 3840 ? width : 3840;
    configuration.height = width <= 3840 ? height : std::max(2, int(3840.0 / width * height));
    configuration.minimumFrameInterval = 1.0 / 30;
    configuration.showsCursor = true;
    auto created = XCaptureStream::create(xDisplay_, {*found, excluded, 0}, configuration);
    if (!created) {
        startFailed(created.error().detail, false);
        return;
    }
    std::unique_ptr<XCaptureStream> stream = std::move(created).value();
    bool recorded = false;
    queue_->sync([&] {
        if (stopEpoch_ != epoch) {
            // Stopped while it was starting: nothing may be captured any more.
            starting_ = false;
            return;
        }
        record(std::move(stream), display, 0, {double(configuration.width), double(configuration.height)}, 30);
        recorded = stream_ != nullptr;
    });
    if (recorded) onMain([this] { allPictures([](ScreenPicture& p) { p.showPictureState(); }); });
}

void ScreenFeed::startFailed(const std::string& description, bool window) {
    const bool refused = permissionDenied(description);
    queue_->sync([&] {
        starting_ = false;
        if (refused) gaveUp_ = true;
        else retryAfter_ = Clock::now() + (window ? 3s : 30s);
    });
    if (window) {
        ShowTrace::say("game window capture failed: " + description);
        std::fprintf(stderr, "Pencere yakalanamadı: %s\n", description.c_str());
        if (refused) onMain([this] { showPermissionNote(); });
        return;
    }
    if (refused) onMain([this] { showPermissionNote(); });
    else onMain([this] { allPictures([](ScreenPicture& p) { p.showMessage(QString::fromStdString(L10n::t("source.screen.notOpened")), false); }); });
    std::fprintf(stderr, "Duriz yakalanamadı: %s\n", description.c_str());
}

void ScreenFeed::showPermissionNote() {
    // X has no permission prompt to raise; the note explains a refusal the server reported.
    const QString note = QString::fromStdString(L10n::t("source.screen.permission"));
    allPictures([&](ScreenPicture& p) { p.showMessage(note, true); });
}

// ---- Window mode ------------------------------------------------------------------------------

void ScreenFeed::beginWindow() {
    if (!windowWatch_) {
        windowWatch_ = std::make_unique<DispatchTimer>(DispatchQueue::main());
        windowWatch_->setHandler([this, token = token_] {
            if (token->alive && wanted_ && appKey_) begin();
        });
        windowWatch_->schedule(1500ms, 1500ms);
    }
    const std::string key = *appKey_;
    const auto window = GameWindows::best(GameWindows::snapshot(xDisplay_), key);
    if (!window) {
        if (waiting_) return;
        waiting_ = true;
        ShowTrace::say("game " + key + " no window");
        stopStream();
        const QString text = QString::fromStdString(L10n::t("source.game.waiting"));
        allPictures([&](ScreenPicture& p) { p.showMessage(text, true); });
        return;
    }
    waiting_ = false;
    const auto displays = GameWindows::displays(xDisplay_);
    const auto screens = GameWindows::screenScales(displays);
    // The main screen is the primary monitor, else the first one: X always has one.
    std::optional<std::size_t> mainScreen;
    if (!displays.empty()) mainScreen = 0;
    for (std::size_t i = 0; i < displays.size(); ++i)
        if (displays[i].primary) mainScreen = i;
    const Size pixels = GameWindows::capturePixels(window->bounds, captureLimit, screens, mainScreen);
    const int rate = std::min(std::max(captureFPS, 1), 60);
    queue_->async([this, token = token_, key, window = *window, pixels, rate] {
        if (!token->alive || starting_) return;
        if (stream_) {
            if (activeWindow_ == window.windowID && rate == activeRate_ &&
                std::abs(pixels.width - activePixels_.width) < 4 && std::abs(pixels.height - activePixels_.height) < 4)
                return;
        } else if (Clock::now() < retryAfter_) {
            return;
        }
        starting_ = true;
        ShowTrace::say("game " + key + " window=" + std::to_string(window.windowID) + " bounds=" +
                       boundsText(window.bounds) + " pixels=" + sizeText(pixels));
        const std::uint64_t epoch = stopEpoch_;
        startQueue_->async([this, token, window, pixels, rate, epoch] {
            if (token->alive) windowStart(window.windowID, pixels, rate, epoch);
        });
    });
}

void ScreenFeed::windowStart(std::uint32_t window, Size pixels, int rate, std::uint64_t epoch) {
    dropRecordedStream();
    auto opened = XConnection::open(xDisplay_);
    if (!opened) {
        startFailed(opened.error().detail, true);
        return;
    }
    std::unique_ptr<XConnection> x = std::move(opened).value();
    if (!XScreens::windowBounds(*x, window)) {
        queue_->sync([this] {
            starting_ = false;
            retryAfter_ = Clock::now() + 1s;
        });
        return;
    }
    XStreamConfiguration configuration;
    configuration.width = int(pixels.width);
    configuration.height = int(pixels.height);
    configuration.minimumFrameInterval = 1.0 / rate;
    configuration.showsCursor = false;
    XCaptureFilter filter;
    filter.window = window;
    auto created = XCaptureStream::create(xDisplay_, filter, configuration);
    if (!created) {
        startFailed(created.error().detail, true);
        return;
    }
    std::unique_ptr<XCaptureStream> stream = std::move(created).value();
    bool recorded = false;
    queue_->sync([&] {
        if (!windowMode_ || stopEpoch_ != epoch) {
            starting_ = false;  // left window mode or stopped meanwhile: not kept
            return;
        }
        record(std::move(stream), 0, window, pixels, rate);
        recorded = stream_ != nullptr;
    });
    if (!recorded) return;
    ShowTrace::say("game window " + std::to_string(window) + " streaming");
    onMain([this] { allPictures([](ScreenPicture& p) { p.showPictureState(); }); });
}

// ---- Frames -----------------------------------------------------------------------------------

void ScreenFeed::deliver(PixelBuffer frame) {
    picture_->publish(frame, HostClock::nowSeconds());
    ShowTrace::count(activeWindow_ ? "game.frame" : "screen.frame");
    // One hop to the main thread at a time; it shows whatever frame is newest then.
    if (framePending_.exchange(true)) return;
    onMain([this] {
        framePending_ = false;
        showOnPictures(latestBuffer());
    });
}

void ScreenFeed::showOnPictures(const PixelBuffer& frame) {
    if (!frame) return;
    allPictures([&](ScreenPicture& p) { p.show(frame); });
    for (auto& mirror : mirrors_)
        if (mirror) mirror->show(frame);
}

void ScreenFeed::streamStopped(const XCaptureStream* stream, const std::string& reason) {
    std::fprintf(stderr, "Duriz akışı durdu: %s\n", reason.c_str());
    if (stream_.get() != stream) return;
    stream_.reset();
    activeWindow_ = 0;
    picture_->clear();
}

} // namespace korvessa
