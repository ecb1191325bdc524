// The live stream: start and end of the landscape stream with its extra destinations and the
// vertical stream, its chrome, and the stream settings.

#include "Korvessa/Controllers/OutputControl.hpp"

#include "Korvessa/Controllers/ProgramProviders.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/SharedOperations.hpp"
#include "Korvessa/Controllers/RecordingQuality.hpp"
#include "Korvessa/Controllers/StreamKeys.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Streaming/ShowStreamError.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "KorvessaCore/Streaming/StreamDestination.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLineEdit>
#include <QLocale>

namespace korvessa {

namespace {
constexpr const char* serverKey = "korvessa.stream.server";
constexpr const char* serviceKey = "korvessa.stream.service";
} // namespace

void OutputControl::startStream() {
    if (streaming()) return;
    beginStream();
    if (auto shown = view()) shown->showPressed(TransportButton::Role::stream);
}

void OutputControl::stopStream() {
    if (!streaming()) return;
    streamer_.stop();
    endStream(std::nullopt);
}

void OutputControl::beginStream() {
    if (streaming()) return;
    const bool otherOutput = recordPhase() != RecordPhase::idle;
    auto& defaults = UserDefaults::standard();

    const std::string key = own_.settings->streamKey().value_or(StreamKeys::read(StreamKeys::mainKey));
    std::string server;
    if (auto shown = own_.settings->streamServer()) server = *shown;
    else if (auto stored = defaults.string(serverKey)) server = *stored;
    else server = StreamServices::preset("youtube").value_or("");
    // Nothing to connect to: show where the server goes instead. An empty key publishes under
    // the stream name "korvessa" (a local server often takes any name).
    if (trimSpacesAndTabs(server).empty()) {
        status(L10n::errorText("stream.needsServer"));
        own_.settings->openStreamSettings();
        return;
    }
    // What was streamed to is what the settings show.
    StreamKeys::write(StreamKeys::mainKey, key);
    defaults.set(serverKey, server);
    const bool includeAudio = RecordingQuality::includesAudio(defaults);

    if (auto shown = view()) shown->setStreamConnecting(true);
    status(StatusText::of("stream.status.connecting"));

    std::weak_ptr<OutputControl> weak = weak_from_this();
    streamReady_ = streamer_.onReady.connect([weak](const std::optional<std::string>& message) {
        auto self = weak.lock();
        if (!self) return;
        if (message) return self->endStream(message);
        self->refreshOutputStatus(std::nullopt);
        self->startStreamMeter();
    });
    const Format format = output();
    try {
        streamer_.start(server, key, format.width, format.height, format.fps,
                        static_cast<std::int64_t>(recordBitrate()) * 1'000'000, includeAudio);
    } catch (const std::exception& e) {
        ShowTrace::say(std::string("stream.start: ") + e.what());
        flags_.streaming = false;
        streamer_.stop();
        refreshAudioMixTap();
        if (auto shown = view()) shown->setStreamConnecting(false);
        status(ShowStreamError::userText(e));
        return;
    }
    flags_.streaming = true;
    own_.settings->commitExtraFields(false);
    streamDestination_ = streamer_.onDestination.connect([weak](const std::string& name, const std::optional<std::string>& message) {
        if (auto self = weak.lock()) self->onDestination(name, message);
    });
    addExtraDestinations(streamer_, false);
    startDualStream(includeAudio);
    refreshAudioMixTap();
    if (audioDesk_) audioDesk_->ensureMicrophone();
    syncEncoder();
    applyStreamChrome();
    providers_->shell->refreshActivity();
    playOpening(otherOutput);
}

void OutputControl::addExtraDestinations(ShowStreamer& streamer, bool vertical) {
    std::weak_ptr<OutputControl> weak = weak_from_this();
    StreamDestination::addAll(streamer, vertical, [weak](const std::string& name, const std::string& reason) {
        if (auto self = weak.lock()) self->status(L10n::t("multistream.failed", name, reason));
    });
}

void OutputControl::onDestination(const std::string& name, const std::optional<std::string>& message) {
    status(message ? L10n::t("multistream.failed", name, *message) : L10n::t("multistream.live", name));
}

void OutputControl::startDualStream(bool includeAudio) {
    if (!dual_) {
        own_.settings->commitDualFields();
        return;
    }
    const Format format = output();
    std::weak_ptr<OutputControl> weak = weak_from_this();
    const auto message = dual_->beginStream(
        format.width, format.height, format.fps, recordBitrate(), includeAudio,
        [weak] {
            if (auto self = weak.lock()) self->own_.settings->commitDualFields();
        },
        [weak] {
            if (auto self = weak.lock()) self->own_.settings->commitExtraFields(true);
        });
    // The landscape stream keeps running whatever happened to the vertical one.
    if (message) status(*message);
}

void OutputControl::endStream(const std::optional<std::string>& message) {
    if (!streaming()) return;
    flags_.streaming = false;
    streamer_.stop();
    if (dual_ && dual_->streaming()) dual_->stopStreaming();
    refreshAudioMixTap();
    syncEncoder();
    stopStreamMeter();
    applyStreamChrome();
    if (auto shown = view()) shown->setStreamConnecting(false);
    providers_->shell->refreshActivity();
    if (message) return refreshOutputStatus(message);
    const ShowStreamer::Counters counters = streamer_.counters();
    const QString frames = QString::fromStdString(RecordingTexts::figureCount(counters.sent));
    const std::string ended = L10n::counted("stream.status.ended", static_cast<double>(counters.sent));
    refreshOutputStatus(L10n::t(ended, RecordingTexts::recordClock(counters.elapsed), RecordingTexts::byteCount(counters.bytesSent),
                                frames.toStdString()));
}

void OutputControl::applyStreamChrome() {
    const bool live = streaming();
    if (auto shown = view()) shown->setStreamLive(live);
    if (!live) own_.program->showIdleInfo();
    own_.settings->streamLive(live);
    applyRecordingChrome();
}

// ---- Settings ------------------------------------------------------------------------------------

void OutputControl::streamServiceChanged(const std::string& chosen) {
    const std::string id = chosen.empty() ? "youtube" : chosen;
    UserDefaults::standard().set(serviceKey, id);
    // The page shows the service's preset itself.
    if (const auto preset = StreamServices::preset(id)) UserDefaults::standard().set(serverKey, *preset);
    // The toolbar's idle line names the service.
    if (!streaming()) own_.program->showIdleInfo();
}

void OutputControl::streamServerChanged(const std::string& text) { UserDefaults::standard().set(serverKey, text); }

void OutputControl::streamKeyChanged(const std::string& text) { StreamKeys::write(StreamKeys::mainKey, text); }

} // namespace korvessa
