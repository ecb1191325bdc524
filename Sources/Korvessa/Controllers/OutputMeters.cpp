// What every output shares: bitrates, the NV12 switch, the program sound hand-off, the
// one-second record and stream meters, and the recording settings.

#include "Korvessa/Controllers/OutputControl.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/StudioKit/SharedOperations.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Controllers/RecordingQuality.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Recording/ReplayBuffer.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLocale>
#include <QTimer>

namespace korvessa {

namespace {

QString grouped(int count) { return QString::fromStdString(RecordingTexts::figureCount(count)); }

} // namespace

// ---- Bitrates ------------------------------------------------------------------------------------

int OutputControl::bitrate(const std::string& tier) const {
    const Format format = output();
    return RecordingQuality::bitrate(tier, format.width, format.fps);
}

int OutputControl::recordBitrate() const { return bitrate(RecordingQuality::storedTier(UserDefaults::standard())); }

int OutputControl::fileBitrate(const std::optional<std::string>& tier) const {
    auto& defaults = UserDefaults::standard();
    const int mbps = bitrate(tier ? *tier : RecordingQuality::storedTier(defaults));
    return RecordingQuality::fileBitrate(mbps, RecordingTexts::recordHEVC(defaults));
}

std::string OutputControl::recordSize(double seconds, const std::optional<std::string>& tier) const {
    const bool audio = RecordingQuality::includesAudio(UserDefaults::standard());
    return RecordingQuality::sizeText(RecordingQuality::recordBytes(seconds, fileBitrate(tier), audio));
}

bool OutputControl::recordHEVC() { return RecordingTexts::recordHEVC(UserDefaults::standard()); }

// ---- NV12 frames and program sound -----------------------------------------------------------------

bool OutputControl::replayRunning() const { return replay_->format().has_value(); }

bool OutputControl::needsEncoder() const {
    // A paused recording alone keeps no conversion running.
    return recordPhase() == RecordPhase::recording || streaming() || replayRunning();
}

void OutputControl::syncEncoder() {
    const Format format = output();
    setCanvasRecording(needsEncoder(), format.width, format.height);
    own_.program->updateDemand();
}

// Each block goes to every output that takes sound, placed where it sits on the mix clock as
// the outputs place frames by program time.
class OutputControl::ProgramSound final : public MixListener {
public:
    ProgramSound(std::weak_ptr<OutputControl> outputs, std::shared_ptr<DualProgram> dual)
        : outputs_(std::move(outputs)), dual_(std::move(dual)) {}
    void mixed(const MixBlock& block) override {
        auto self = outputs_.lock();
        if (!self) return;
        const bool recording = self->flags_.recordPhase.load() == RecordPhase::recording;
        const bool live = self->flags_.streaming.load();
        const MediaTime position = MediaTime::fromNanos(block.hostNanos());
        if (recording) self->recorder_.appendMix(block.samples, position);
        if (live) self->streamer_.appendMix(block.samples, position);
        if (dual_) dual_->appendMix(block.samples, recording, live, position);
        if (auto piece = self->replay_->current()) piece->appendMix(block.samples, position);
    }

private:
    std::weak_ptr<OutputControl> outputs_;
    std::shared_ptr<DualProgram> dual_;
};

void OutputControl::refreshAudioMixTap() {
    if (!audioDesk_) return;
    const bool dualNeeds = dual_ && (dual_->recordingOpen() || dual_->streaming());
    const bool needed = streaming() || recordPhase() != RecordPhase::idle || replayRunning() || dualNeeds;
    if (!needed) {
        if (mixTapInstalled_) audioDesk_->listen(std::shared_ptr<MixListener>());
        mixTapInstalled_ = false;
        return;
    }
    audioDesk_->listen(std::make_shared<ProgramSound>(weak_from_this(), dual_));
    mixTapInstalled_ = true;
}

// ---- Meters ---------------------------------------------------------------------------------------------

void OutputControl::startMeter(QTimer*& timer, void (OutputControl::*refresh)()) {
    delete timer;
    timer = nullptr;
    (this->*refresh)();
    timer = new QTimer;
    timer->setInterval(1000);
    std::weak_ptr<OutputControl> weak = weak_from_this();
    QObject::connect(timer, &QTimer::timeout, [weak, refresh] {
        if (auto self = weak.lock()) (self.get()->*refresh)();
    });
    timer->start();
}

void OutputControl::stopMeter(QTimer*& timer, TransportView::Output which) {
    delete timer;
    timer = nullptr;
    if (auto shown = view()) shown->setBadge(which, std::nullopt);
    own_.program->showIdleInfo();
}

void OutputControl::startRecordMeter() {
    recordPace_.reset();
    recordBehindSaid_ = false;
    startMeter(recordTimer_, &OutputControl::refreshRecordMeter);
}
void OutputControl::stopRecordMeter() { stopMeter(recordTimer_, TransportView::Output::record); }
void OutputControl::startStreamMeter() {
    streamPace_.reset();
    streamBehindSaid_ = false;
    startMeter(streamTimer_, &OutputControl::refreshStreamMeter);
}
void OutputControl::stopStreamMeter() { stopMeter(streamTimer_, TransportView::Output::stream); }

void OutputControl::sayIfBehind(const std::optional<OutputPace::Behind>& behind, const char* statusKey, bool& said,
                                std::string& detail, std::string& tip) const {
    if (behind) {
        // A count alone reads as a past hiccup: while frames are still being lost, say so.
        detail = L10n::t("toolbar.info.behind", behind->kept, behind->offered);
        tip = L10n::t(statusKey, behind->kept, behind->offered) + "\n" + tip;
        if (!said) status(StatusText::of(statusKey, {FormatArg(behind->kept), FormatArg(behind->offered)}));
    }
    said = behind.has_value();
}

void OutputControl::refreshRecordMeter() {
    const ShowRecordSnapshot snapshot = recorder_.snapshot();
    // The meter is also the recording's watchdog: a failed writer or a full disk ends it here.
    recorder_.monitor();
    const bool paused = recordPhase() == RecordPhase::paused;
    const std::string clock = RecordingTexts::recordClock(snapshot.seconds);
    const std::string bytes = RecordingTexts::byteCount(snapshot.bytes);
    std::string size = paused ? L10n::t("toolbar.info.paused") + " · " + bytes : bytes;
    if (snapshot.dropped > 0) size += " · " + L10n::t(L10n::counted("toolbar.info.dropped", snapshot.dropped), snapshot.dropped);
    const std::string captured = L10n::t(L10n::counted("toolbar.info.captured", snapshot.frames), grouped(snapshot.frames).toStdString());
    std::string tip = clock + " · " + bytes + " · " + captured +
                      " · " + L10n::t(L10n::counted("toolbar.info.dropped", snapshot.dropped), snapshot.dropped);
    if (!paused) recordPace_.note(snapshot.seconds, snapshot.frames, snapshot.dropped);
    sayIfBehind(paused ? std::nullopt : recordPace_.behind(), "record.status.behind", recordBehindSaid_, size, tip);
    auto shown = view();
    if (!shown) return;
    shown->setMeter(TransportView::Output::record,
                    {clock, size, tip, paused ? SystemColors::orange() : SystemColors::label(),
                     snapshot.dropped > 0 ? SystemColors::orange() : SystemColors::secondaryLabel()});
    shown->setBadge(TransportView::Output::record,
                    BadgeReading {L10n::t(paused ? "badge.paused" : "badge.rec") + " " + clock,
                                  paused ? SystemColors::orange() : SystemColors::red(), !paused});
}

void OutputControl::refreshStreamMeter() {
    const ShowStreamer::Counters counters = streamer_.counters();
    const std::string clock = RecordingTexts::recordClock(counters.elapsed);
    const std::string bytes = RecordingTexts::byteCount(counters.bytesSent);
    std::string detail = L10n::t("toolbar.info.sent", bytes);
    if (counters.dropped > 0) detail += " · " + L10n::t(L10n::counted("toolbar.info.dropped", counters.dropped), counters.dropped);
    std::string tip = clock + " · " + bytes + " · " + L10n::t("toolbar.info.sent", grouped(counters.sent).toStdString()) +
                      " · " + L10n::t(L10n::counted("toolbar.info.dropped", counters.dropped), counters.dropped);
    streamPace_.note(counters.elapsed, counters.sent, counters.dropped);
    sayIfBehind(streamPace_.behind(), "stream.status.behind", streamBehindSaid_, detail, tip);
    auto shown = view();
    if (!shown) return;
    shown->setMeter(TransportView::Output::stream,
                    {clock, detail, tip, SystemColors::label(),
                     counters.dropped > 0 ? SystemColors::orange() : SystemColors::secondaryLabel()});
    shown->setBadge(TransportView::Output::stream,
                    BadgeReading {L10n::t("badge.live") + " " + clock, SystemColors::purple(), true});
}

// ---- Recording settings -------------------------------------------------------------------------------

void OutputControl::recordQualityChanged(const std::string& tier) {
    UserDefaults::standard().set(RecordingQuality::qualityKey, tier.empty() ? "high" : tier);
    own_.program->refreshRecordRate();
    syncReplay();  // the replay buffer's bitrate follows the tier
}

void OutputControl::recordCodecChanged(const std::string& codec) {
    UserDefaults::standard().set(RecordingQuality::codecKey, codec.empty() ? "h264" : codec);
    own_.program->refreshRecordRate();
}

void OutputControl::recordCountdownChanged(bool on) { UserDefaults::standard().set(RecordingQuality::countdownKey, on); }

void OutputControl::recordAudioChanged(bool on) {
    UserDefaults::standard().set(RecordingQuality::audioKey, on);
    own_.program->refreshRecordRate();
    syncReplay();
}

} // namespace korvessa
