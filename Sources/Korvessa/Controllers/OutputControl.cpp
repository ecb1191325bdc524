// The recording session: countdown, start, pause, resume, stop and save, with the chrome and
// the status line that follow it.

#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/TransportView.hpp"
#include "Korvessa/StudioKit/LiveBadge.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/SharedOperations.hpp"
#include "Korvessa/ShowAids/AwayScreen.hpp"
#include "Korvessa/Recordings/RecordCountdown.hpp"
#include "Korvessa/Recordings/RecordStateDot.hpp"
#include "Korvessa/Recordings/RecordingsDesk.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "Korvessa/Controllers/RecordingQuality.hpp"
#include "Korvessa/Controllers/StreamKeys.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Recording/RecordMarks.hpp"
#include "KorvessaCore/Recording/ReplayBuffer.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/SystemInhibitor.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTimer>

namespace korvessa {

std::optional<std::string> OutputControl::openingScene() const {
    return providers_->graphics->openingScene(providers_->scenes->sceneIDs());
}

void OutputControl::attachProviders(std::shared_ptr<ProgramProviders> providers) {
    if (providers) providers_ = std::move(providers);
}

void OutputControl::attachProviders(OutputProviders providers) {
    if (providers.program) own_.program = std::move(providers.program);
    if (providers.settings) own_.settings = std::move(providers.settings);
    if (providers.shell) own_.shell = std::move(providers.shell);
}

std::shared_ptr<OutputControl> OutputControl::make(OutputFlags flags, ShowRecorder& recorder, ShowStreamer& streamer,
                                                   RecordCountdown& countdown, std::shared_ptr<AudioDesk> audioDesk,
                                                   std::function<std::time_t()> clock) {
    return std::shared_ptr<OutputControl>(
        new OutputControl(flags, recorder, streamer, countdown, std::move(audioDesk), std::move(clock)));
}

struct OutputControl::DeskFolder final : RecordingsDesk::Owner {
    explicit DeskFolder(const OutputControl& control) : control(control) {}
    std::string recordingsFolder() const override { return control.recordFolder().string(); }
    const OutputControl& control;
};

OutputControl::OutputControl(OutputFlags flags, ShowRecorder& recorder, ShowStreamer& streamer,
                             RecordCountdown& countdown, std::shared_ptr<AudioDesk> audioDesk, std::function<std::time_t()> clock)
    : flags_(flags), recorder_(recorder), streamer_(streamer), countdown_(countdown), audioDesk_(std::move(audioDesk)),
      providers_(std::make_shared<ProgramProviders>()),
      iso_(std::make_shared<IsolatedRecording>()), replay_(std::make_unique<ReplayBuffer>()),
      away_(std::make_unique<AwayScreen::Switch>()),
      sleepInhibitor_(std::make_unique<SystemInhibitor>("idle", "block", L10n::t("inhibit.recording"))),
      // The desktop's way of saying "do not end this process without asking": a shutdown waits
      // for the studio while a recording is open.
      shutdownInhibitor_(std::make_unique<SystemInhibitor>("shutdown", "delay", L10n::t("inhibit.saving"))),
      now_(clock ? std::move(clock) : std::function<std::time_t()>([] { return std::time(nullptr); })) {
    StreamKeys::migrate();
}

OutputControl::~OutputControl() {
    if (mixTapInstalled_ && audioDesk_) audioDesk_->listen(std::shared_ptr<MixListener>());
    if (audioDesk_) audioDesk_->listen(std::shared_ptr<IsolatedListener>());
    delete recordTimer_;
    delete streamTimer_;
    if (recordingsDesk_) delete recordingsDesk_->studioWindow();
    delete recordingsDesk_;
}

void OutputControl::setDual(std::shared_ptr<DualProgram> dual) {
    dual_ = std::move(dual);
    if (dual_) {
        std::weak_ptr<OutputControl> weak = weak_from_this();
        dualStatus_ = dual_->onStatus.connect([weak](const std::string& text) {
            if (auto self = weak.lock()) self->status(text);
        });
    }
    if (mixTapInstalled_) refreshAudioMixTap();
}

void OutputControl::status(const std::string& text) const {
    providers_->shell->showStatus(QString::fromStdString(text));
}

void OutputControl::status(const StatusText& text) const { providers_->shell->showStatusText(text); }

OutputControl::Format OutputControl::output() const { return own_.program->format(); }

std::filesystem::path OutputControl::recordFolder() const {
    const auto movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString();
    return RecordingTexts::recordFolder(UserDefaults::standard(), movies);
}

void OutputControl::chooseRecordFolder() {
    const std::string current = recordFolder().string();
    const std::optional<std::string> chosen = own_.settings->pickFolder(current);
    if (!chosen || chosen->empty()) return;
    UserDefaults::standard().set(RecordingTexts::folderKey, *chosen);
    own_.settings->recordFolderChanged(*chosen);
    reloadRecordings(std::nullopt);
}

void OutputControl::makeRecordingsDesk() {
    if (recordingsDesk_) return;
    recordingsDesk_ = new RecordingsDesk;
    deskFolder_ = std::make_unique<DeskFolder>(*this);
    recordingsDesk_->setOwner(deskFolder_.get());
    deskLinks_ += recordingsDesk_->onChooseFolder.connect([this] { chooseRecordFolder(); });
    deskLinks_ += recordingsDesk_->onStatus.connect([this](const StatusText& text) { status(text); });
    deskLinks_ += recordingsDesk_->onStatusEnd.connect([this](const std::string& key) { providers_->shell->endStatus(key); });
}

void OutputControl::openRecordings() {
    makeRecordingsDesk();
    recordingsOpened_ = true;
    auto shown = view();
    recordingsDesk_->show(shown ? shown->windowWidget() : nullptr);
}

void OutputControl::prepareRecordings() {
    // Made, then drawn, each in a turn of its own: made and drawn at the Saved click, the
    // window's first opening held the main thread past a frame.
    std::weak_ptr<OutputControl> weak = weak_from_this();
    QTimer::singleShot(1, QCoreApplication::instance(), [weak] {
        auto self = weak.lock();
        if (!self || self->recordingsDesk_) return;
        self->makeRecordingsDesk();
        QTimer::singleShot(1, self->recordingsDesk_.data(), [desk = self->recordingsDesk_] {
            if (desk && !desk->studioWindow()) desk->drawWindowAhead();
        });
    });
}

RecordingsDesk* OutputControl::recordingsDesk() const { return recordingsDesk_; }

void OutputControl::reloadRecordings(const std::optional<std::filesystem::path>& select) {
    if (recordingsDesk_ && recordingsOpened_) recordingsDesk_->reload(select);
    own_.shell->recordingsReloaded(select);
}

// ---- Transport actions ---------------------------------------------------------------------------

void OutputControl::startRecording() {
    if (recordPhase() != RecordPhase::idle) return;
    beginRecording();
    if (auto shown = view()) shown->showPressed(TransportButton::Role::record);
}

void OutputControl::pauseRecording() {
    if (recordPhase() != RecordPhase::recording) return;
    beginPause();
    if (auto shown = view()) shown->showPressed(TransportButton::Role::pause);
}

void OutputControl::resumeRecording() {
    if (recordPhase() != RecordPhase::paused) return;
    beginResume();
    if (auto shown = view()) shown->showPressed(TransportButton::Role::resume);
}

// ---- Start -------------------------------------------------------------------------------------------

void OutputControl::beginRecording() {
    if (recordPhase() != RecordPhase::idle) return;
    if (countdown_.running()) {
        countdown_.cancel();
        status(StatusText::of("record.countdown.cancelled"));
        return;
    }
    if (!RecordCountdown::enabled()) {
        commitRecording();
        return;
    }
    status(StatusText::of("record.countdown.running"));
    // Sound is flowing by the time the file opens.
    if (audioDesk_) audioDesk_->ensureMicrophone();
    std::weak_ptr<OutputControl> weak = weak_from_this();
    auto shown = view();
    countdown_.start(shown ? shown->windowWidget() : nullptr, [weak] {
        if (auto self = weak.lock()) self->commitRecording();
    });
}

void OutputControl::commitRecording() {
    if (recordPhase() != RecordPhase::idle) return;
    const bool otherOutput = streaming();
    auto& defaults = UserDefaults::standard();

    const std::filesystem::path folder = recordFolder();
    // Folders made here are the user's alone (0700), like the movies in them.
    if (!Paths::ensureDirectory(folder)) {
        ShowTrace::say("record.folder " + folder.string() + ": " + std::strerror(errno));
        failRecording(L10n::errorText("record.folder"));
        return;
    }
    const std::string stamp = RecordNames::freeStamp(folder, RecordNames::stamp(now_()));
    const bool includeAudio = RecordingQuality::includesAudio(defaults);
    const bool hevc = RecordingTexts::recordHEVC(defaults);

    if (!otherOutput && openingScene()) providers_->graphics->holdFiles(4.0);

    const Format format = output();
    const bool dub = includeAudio && providers_->captions->translationRunning();
    std::filesystem::path movie;
    try {
        movie = recorder_.start(folder / RecordNames::movie(stamp), format.width, format.height, format.fps,
                                static_cast<std::int64_t>(fileBitrate(std::nullopt)) * 1'000'000, hevc, includeAudio,
                                dub, PixelFormat::nv12Video);
    } catch (const ShowRecordError& e) {
        ShowTrace::say("record.start " + e.code() + ": " + e.what());
        failRecording(L10n::errorText(e.code()));
        return;
    } catch (const std::exception& e) {
        ShowTrace::say(std::string("record.start: ") + e.what());
        failRecording(L10n::errorText("record.notStarted"));
        return;
    }

    startDualRecording(movie, includeAudio);
    startIsolatedRecording(folder, stamp, movie.filename().string());
    if (audioDesk_) audioDesk_->ensureMicrophone();
    recordFileName_ = movie.filename().string();
    recordMarks_.clear();
    startCaptionTranscript(true);
    flags_.recordPhase = RecordPhase::recording;
    refreshAudioMixTap();
    syncEncoder();
    shutdownInhibitor_->acquire();
    sleepInhibitor_->acquire();
    applyRecordingChrome();
    startRecordMeter();
    status(StatusText::of("record.status.recording", {FormatArg(recordFileName_)}));
    providers_->shell->refreshActivity();
    playOpening(otherOutput);
}

void OutputControl::failRecording(const std::string& message) {
    providers_->graphics->releaseFiles();
    flags_.recordPhase = RecordPhase::idle;
    refreshAudioMixTap();
    syncEncoder();
    applyRecordingChrome();
    status(message);
}

void OutputControl::playOpening(bool otherOutputRunning) {
    ProgramGraphicsPlayout& graphics = *providers_->graphics;
    if (otherOutputRunning) return graphics.releaseFiles();
    const auto opening = openingScene();
    if (!opening) return graphics.releaseFiles();
    ProgramScenes& scenes = *providers_->scenes;
    if (scenes.activeScene() != *opening) scenes.useScene(*opening);
    // A scene without package content leaves the hold to run out by itself.
    graphics.playPackage(*opening);
}

// ---- Pause and resume ------------------------------------------------------------------------------

void OutputControl::beginPause() {
    if (recordPhase() != RecordPhase::recording) return;
    recorder_.pause();
    if (dual_ && dual_->recordingOpen()) dual_->recorder().pause();
    iso_->pause();
    providers_->captions->rollOver();
    // No cue is timed while paused.
    providers_->captions->setTranscriptClock(nullptr);
    flags_.recordPhase = RecordPhase::paused;
    syncEncoder();
    applyRecordingChrome();
    refreshOutputStatus(std::nullopt);
}

void OutputControl::beginResume() {
    if (recordPhase() != RecordPhase::paused) return;
    recorder_.resume();
    if (dual_ && dual_->recordingOpen()) dual_->recorder().resume();
    iso_->resume();
    startCaptionTranscript(false);
    providers_->captions->rollOver();
    flags_.recordPhase = RecordPhase::recording;
    syncEncoder();
    applyRecordingChrome();
    refreshOutputStatus(std::nullopt);
}

// ---- Stop and end ------------------------------------------------------------------------------------

void OutputControl::stopRecording() {
    if (recordPhase() == RecordPhase::idle || flags_.savingRecording) return;
    flags_.savingRecording = true;
    if (auto shown = view()) shown->setRecordSaving(true);
    status(StatusText::of("record.status.saving"));
    std::weak_ptr<OutputControl> weak = weak_from_this();
    recorder_.stop([weak](const ShowRecordResult& result) {
        auto self = weak.lock();
        if (!self) return;
        const bool dualOpen = self->dual_ && self->dual_->recordingOpen();
        const bool isoOpen = self->iso_->isOpen();
        if (!dualOpen && !isoOpen) return self->endRecording(result);
        // The summary waits for every companion file.
        auto pending = std::make_shared<int>((dualOpen ? 1 : 0) + (isoOpen ? 1 : 0));
        auto leave = [weak, pending, result] {
            if (--*pending > 0) return;
            DispatchQueue::main().async([weak, result] {
                if (auto s = weak.lock()) s->endRecording(result);
            });
        };
        if (dualOpen)
            self->dual_->stopRecording([weak, leave](const ShowRecordResult& vertical) {
                if (auto s = weak.lock()) s->reloadRecordings(vertical.url);
                leave();
            });
        if (isoOpen) self->finishIsolatedRecording(leave);
    });
}

void OutputControl::endRecording(const ShowRecordResult& result) {
    if (recordPhase() == RecordPhase::idle && !flags_.savingRecording) return;
    flags_.savingRecording = false;
    flags_.recordPhase = RecordPhase::idle;
    // The main recorder ended by itself: its companions end with it.
    if (iso_->isOpen()) finishIsolatedRecording({});
    if (dual_ && dual_->recordingOpen()) {
        std::weak_ptr<OutputControl> weak = weak_from_this();
        dual_->stopRecording([weak](const ShowRecordResult& vertical) {
            if (auto s = weak.lock()) s->reloadRecordings(vertical.url);
        });
    }
    refreshAudioMixTap();
    syncEncoder();
    stopRecordMeter();
    if (auto shown = view()) shown->setRecordSaving(false);
    shutdownInhibitor_->release();
    sleepInhibitor_->release();
    applyRecordingChrome();

    if (result.url && !recordMarks_.empty()) RecordMarks::write(recordMarks_, *result.url);
    recordMarks_.clear();

    providers_->captions->setTranscriptClock(nullptr);
    if (providers_->captions->available()) {
        std::weak_ptr<OutputControl> weak = weak_from_this();
        providers_->captions->finishTranscript(result.url, [weak](int written) {
            if (auto self = weak.lock(); self && written > 0) self->status(L10n::t("captions.srt.saved", written));
        });
    }
    reloadRecordings(result.url);
    providers_->shell->refreshActivity();

    // The studio is going away: no summary, the quit goes ahead.
    if (flags_.quitAfterSave) {
        flags_.quitAfterSave = false;
        own_.shell->replyToQuit();
        return;
    }
    refreshOutputStatus(RecordingTexts::recordStatus(result));
}

// ---- Chrome and status ---------------------------------------------------------------------------------

void OutputControl::applyRecordingChrome() {
    const RecordPhase phase = recordPhase();
    const bool idle = phase == RecordPhase::idle;
    const bool busy = !idle || streaming();
    const RecordBadge badge = phase == RecordPhase::recording ? RecordBadge::recording
                              : phase == RecordPhase::paused  ? RecordBadge::paused
                                                              : RecordBadge::none;
    setCanvasBadge(badge);
    if (auto shown = view()) shown->setRecordPhase(phase);
    providers_->editor->outputsBusy(busy);
}

void OutputControl::refreshOutputStatus(const std::optional<std::string>& fallback) {
    StatusText line;
    const RecordPhase phase = recordPhase();
    if (phase == RecordPhase::paused) line.then("toolbar.info.paused");
    if (phase == RecordPhase::recording) line.then("record.status.recording", {FormatArg(recordFileName_)});
    if (streaming()) {
        const auto service = UserDefaults::standard().string("korvessa.stream.service").value_or("youtube");
        line.then("stream.status.live", {FormatArg(StreamServices::title(service.empty() ? "youtube" : service))});
        if (const int extras = streamer_.counters().liveExtras; extras >= 1) line.runOn(" +" + std::to_string(extras));
    }
    if (line.parts.empty()) {
        if (fallback) status(*fallback);
        return;
    }
    // What just ended (a movie saved or kept with a problem, a stream's summary) is news the
    // outputs still running must not hide: it leads the line.
    if (fallback && !fallback->empty()) {
        StatusText told;
        told.parts.push_back({.key = {}, .args = {}, .literal = *fallback});
        told.parts.insert(told.parts.end(), line.parts.begin(), line.parts.end());
        line = std::move(told);
    }
    status(line);
}

// ---- The program path -------------------------------------------------------------------------------------

void OutputControl::attachCompositors(const std::shared_ptr<ShowCompositor>& main,
                                      const std::shared_ptr<ShowCompositor>& vertical) {
    std::weak_ptr<OutputControl> weak = weak_from_this();
    std::weak_ptr<ShowCompositor> weakMain = main, weakVertical = vertical;
    if (main)
        main->recordFrame = [weak](const PixelBuffer& frame) {
            if (auto self = weak.lock()) self->recordFrame(frame);
        };
    canvases_ = Canvases {weakMain, weakVertical};
}

void OutputControl::setCanvasRecording(bool on, int width, int height) const {
    if (!canvases_) return own_.program->setCanvasRecording(on, width, height);
    if (auto compositor = canvases_->main.lock()) compositor->gpu().setRecording(on, width, height);
}

void OutputControl::setCanvasBadge(RecordBadge badge) const {
    if (!canvases_) return own_.program->setCanvasBadge(badge);
    for (const auto& weakCompositor : {canvases_->main, canvases_->vertical})
        if (auto compositor = weakCompositor.lock()) compositor->gpu().setBadge(badge);
}

void OutputControl::recordFrame(const PixelBuffer& frame) {
    const MediaTime time = frame.presentationTime();
    if (!providers_->graphics->filesHeld(time.isValid() ? std::optional(time.seconds()) : std::nullopt)) recorder_.append(frame);
    streamer_.append(frame);
    if (auto piece = replay_->current()) piece->append(frame);
}

void OutputControl::streamInterrupted(const std::string& message) {
    if (!streaming()) return;
    endStream(message);
}

void OutputControl::shutdown() {
    countdown_.cancel();
    replay_->stop();
    if (dual_) dual_->shutdown();
    if (mixTapInstalled_ && audioDesk_) audioDesk_->listen(std::shared_ptr<MixListener>());
    mixTapInstalled_ = false;
    delete recordTimer_;
    recordTimer_ = nullptr;
    delete streamTimer_;
    streamTimer_ = nullptr;
    sleepInhibitor_->release();
    shutdownInhibitor_->release();
}

bool OutputControl::isAway() const { return away_->on(); }

void OutputControl::attachView(std::shared_ptr<TransportView> view) { view_ = view; }

} // namespace korvessa
