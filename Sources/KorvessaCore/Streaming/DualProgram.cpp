#include "KorvessaCore/Streaming/DualProgram.hpp"

#include <algorithm>
#include <cmath>

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Scene/DualOutput.hpp"
#include "KorvessaCore/Streaming/ShowStreamError.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

namespace DualSettings {

const std::vector<StreamServices::Service>& services() { return StreamServices::all(); }

std::string savedServer() { return UserDefaults::standard().string(serverKey).value_or(""); }
std::string savedKey() { return Keychain::read(streamKeyItem).value_or(""); }

bool streamReady() {
    return UserDefaults::standard().boolValue(streamKey, false) && !trimSpacesAndTabs(savedServer()).empty() &&
           !trimSpacesAndTabs(savedKey()).empty();
}

} // namespace DualSettings

std::shared_ptr<DualProgram> DualProgram::make(std::unique_ptr<VerticalCompositor> compositor) {
    return std::shared_ptr<DualProgram>(new DualProgram(std::move(compositor)));
}

DualProgram::DualProgram(std::unique_ptr<VerticalCompositor> compositor) : compositor_(std::move(compositor)) {}

DualProgram::~DualProgram() {
    streamReady_.disconnect();
    streamInterrupted_.disconnect();
    streamDestination_.disconnect();
}

std::filesystem::path DualProgram::verticalMovie(const std::filesystem::path& mainMovie) {
    return mainMovie.parent_path() / (mainMovie.stem().string() + " vertical.mov");
}

bool DualProgram::drawing() const {
    return recordingOpen_ || streaming_ || previewing_ || cameraInUse_ || monitoring_ || guestsWatching_;
}

void DualProgram::attach() {
    compositor_->setPreviewOutput(monitoring_);
    const std::weak_ptr<DualProgram> weak = weak_from_this();
    compositor_->setRecordFrame([weak](const PixelBuffer& frame) {
        auto self = weak.lock();
        if (!self) return;
        const MediaTime time = frame.presentationTime();
        if (!(self->filesHeld && self->filesHeld(time.isValid() ? std::optional(time.seconds()) : std::nullopt)))
            self->recorder_.append(frame);
        self->streamer_.append(frame);
    });
    streamInterrupted_ = streamer_.onInterrupted.connect([weak](const std::string& message) {
        auto self = weak.lock();
        if (!self || !self->streaming_) return;
        self->streamer_.stop();
        self->streaming_ = false;
        self->refreshRun();
        self->onStreamEnded(message);
    });
    // The recorder reports its own ending on the main queue.
    recorder_.setOnInterrupted([weak](const ShowRecordResult& result) {
        auto self = weak.lock();
        if (!self) return;
        self->recordingOpen_ = false;
        self->refreshRun();
        self->onRecordingEnded(result);
    });
}

void DualProgram::configure(int horizontalHeight, int fps) {
    if (recordingOpen_ || streaming_) return;  // never while a file or stream is open
    const auto pixels = DualOutput::size(horizontalHeight);
    const Size size {pixels.width, pixels.height};
    const int rate = fps > 1 ? fps : 1;
    if (size == size_ && rate == fps_) return;
    size_ = size;
    fps_ = rate;
    if (running_) {
        running_ = false;
        compositor_->stop();
        compositor_->setRecording(false, size_.width, size_.height);
        refreshRun();
    }
}

DualProgram::Size DualProgram::drawnSize() const {
    const bool full = recordingOpen_ || streaming_ || previewing_ || cameraInUse_ || guestsWatching_;
    if (full || size_.height <= monitorHeight) return size_;
    const int height = monitorHeight;
    const int width = std::max(2, static_cast<int>(std::lround(double(size_.width) * height / size_.height / 2)) * 2);
    return {width, height};
}

void DualProgram::refreshRun() {
    const bool full = recordingOpen_ || streaming_ || previewing_ || cameraInUse_ || guestsWatching_;
    compositor_->setDemand(full ? VerticalCompositor::Demand::full
                                : monitoring_ ? VerticalCompositor::Demand::preview : VerticalCompositor::Demand::idle);
    onDemandChange();
    const bool needsMovie = recordingOpen_ || streaming_;
    const bool needed = needsMovie || previewing_ || cameraInUse_ || monitoring_ || guestsWatching_;
    const Size drawn = drawnSize();
    if (needed && running_ && drawn != runSize_) {
        // From the docked preview's size to the program's own, or back: drawn afresh at it.
        running_ = false;
        compositor_->stop();
    }
    if (needed && !running_) {
        running_ = true;
        compositor_->setRecording(needsMovie, size_.width, size_.height);
        movieOn_ = needsMovie;
        runSize_ = drawn;
        compositor_->start(drawn.width, drawn.height, fps_);
        ShowTrace::say("dual.start " + std::to_string(drawn.width) + "x" + std::to_string(drawn.height) + "@" +
                       std::to_string(fps_));
    } else if (needed && running_) {
        if (movieOn_ != needsMovie) {
            movieOn_ = needsMovie;
            compositor_->setRecording(needsMovie, size_.width, size_.height);
        }
    } else if (!needed && running_) {
        running_ = false;
        movieOn_ = false;
        compositor_->stop();
        compositor_->setRecording(false, size_.width, size_.height);
        ShowTrace::say("dual.stop");
    }
}

void DualProgram::setPreviewing(bool on) {
    previewing_ = on;
    refreshRun();
}

void DualProgram::setCameraInUse(bool on) {
    cameraInUse_ = on;
    refreshRun();
}

void DualProgram::setMonitoring(bool on) {
    monitoring_ = on;
    compositor_->setPreviewOutput(on);
    refreshRun();
}

void DualProgram::setGuestsWatching(bool on) {
    guestsWatching_ = on;
    refreshRun();
}

void DualProgram::appendMix(std::span<const float> samples, bool toMovie, bool toStream, MediaTime position) {
    if (samples.size() < 2) return;
    if (toMovie && recordingOpen_) recorder_.appendMix(samples, position);
    if (toStream && streaming_) streamer_.appendMix(samples, position);
}

std::filesystem::path DualProgram::startRecording(const std::filesystem::path& url, std::int64_t bitrate, bool hevc,
                                                  bool includeAudio, bool includeDub) {
    const auto file = recorder_.start(url, size_.width, size_.height, fps_, bitrate, hevc, includeAudio, includeDub,
                                      PixelFormat::nv12Video);
    recordingOpen_ = true;
    refreshRun();
    return file;
}

void DualProgram::stopRecording(std::function<void(const ShowRecordResult&)> completion) {
    if (!recordingOpen_) return;
    recorder_.stop([weak = weak_from_this(), completion = std::move(completion)](const ShowRecordResult& result) {
        if (auto self = weak.lock()) {
            self->recordingOpen_ = false;
            self->refreshRun();
        }
        if (completion) completion(result);
    });
}

void DualProgram::startStreaming(const std::string& server, const std::string& key, std::int64_t bitrate, bool includeAudio) {
    streamReady_ = streamer_.onReady.connect([weak = weak_from_this()](const std::optional<std::string>& message) {
        auto self = weak.lock();
        if (!self) return;
        if (message && self->streaming_) {
            self->streamer_.stop();
            self->streaming_ = false;
            self->refreshRun();
            self->onStreamEnded(*message);
        }
        self->onStreamReady(message);
    });
    streamer_.start(server, key, size_.width, size_.height, fps_, bitrate, includeAudio);
    streaming_ = true;
    refreshRun();
}

void DualProgram::stopStreaming() {
    if (!streaming_) return;
    streamer_.stop();
    streaming_ = false;
    refreshRun();
}

std::optional<std::string> DualProgram::beginRecording(const std::filesystem::path& mainMovie, int mainWidth, int mainHeight,
                                                       int fps, double fileMbps, bool hevc, bool includeAudio, bool includeDub) {
    if (!UserDefaults::standard().boolValue(DualSettings::recordKey, false) || !(mainHeight < mainWidth)) return std::nullopt;
    configure(mainHeight, fps);
    try {
        startRecording(verticalMovie(mainMovie), recordBitrate(fileMbps), hevc, includeAudio, includeAudio && includeDub);
    } catch (const ShowRecordError& e) {
        ShowTrace::say("dual.record " + e.code() + ": " + e.what());
        return L10n::t("dual.record.failed", L10n::errorText(e.code()));
    } catch (const std::exception& e) {
        ShowTrace::say(std::string("dual.record: ") + e.what());
        return L10n::t("dual.record.failed", L10n::errorText("record.notStarted"));
    }
    return std::nullopt;
}

std::optional<std::string> DualProgram::beginStream(int mainWidth, int mainHeight, int fps, double streamMbps,
                                                    bool includeAudio, const std::function<void()>& commitFields,
                                                    const std::function<void()>& commitRows) {
    if (commitFields) commitFields();
    if (!DualSettings::streamReady() || !(mainHeight < mainWidth)) return std::nullopt;
    configure(mainHeight, fps);
    try {
        startStreaming(DualSettings::savedServer(), DualSettings::savedKey(), streamBitrate(streamMbps), includeAudio);
    } catch (const std::exception& e) {
        ShowTrace::say(std::string("dual.stream: ") + e.what());
        return L10n::t("dual.stream.ended", ShowStreamError::userText(e));
    }
    if (commitRows) commitRows();
    const std::weak_ptr<DualProgram> weak = weak_from_this();
    auto report = [weak](const std::string& text) {
        if (auto self = weak.lock()) self->onStatus(text);
    };
    streamDestination_ = streamer_.onDestination.connect([report](const std::string& name, const std::optional<std::string>& reason) {
        report(reason ? L10n::t("multistream.failed", name, *reason) : L10n::t("multistream.live", name));
    });
    StreamDestination::addAll(streamer_, true, [report](const std::string& name, const std::string& reason) {
        report(L10n::t("multistream.failed", name, reason));
    });
    return std::nullopt;
}

void DualProgram::shutdown() {
    stopStreaming();
    if (running_) {
        running_ = false;
        compositor_->stop();
    }
}

} // namespace korvessa
