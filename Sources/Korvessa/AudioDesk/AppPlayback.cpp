#include "Korvessa/AudioDesk/AppPlayback.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "KorvessaCore/Translation/LiveTranslateDesk.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"
#include "Platform/HostClock.hpp"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace korvessa {

AppPlayback& AppPlayback::shared() {
    static AppPlayback playback;
    return playback;
}

AppPlayback::AppPlayback(std::function<double()> clock) : clock_(std::move(clock)) {}

double AppPlayback::now() const { return clock_ ? clock_() : HostClock::nowSeconds(); }

void AppPlayback::setConferenceLane(ConferenceLane lane) {
    auto held = lane ? std::make_shared<const ConferenceLane>(std::move(lane)) : nullptr;
    std::lock_guard guard(stateLock_);
    conferenceLane_ = std::move(held);
}

void AppPlayback::hearPage(std::span<const float> stereo, double rate, KorvessaAudioBus bus) {
    if (stereo.size() < 2 || !(rate > 0) || !std::isfinite(rate)) return;
    bool paused = false, translating = false;
    std::shared_ptr<const ConferenceLane> lane;
    {
        std::lock_guard guard(stateLock_);
        paused = pausedBuses_.count(bus.index()) > 0;
        translating = translating_;
        if (bus == KorvessaAudioBus::conference) lane = conferenceLane_;
    }
    if (paused && !lane && !translating) return;
    if (lane) {
        bool taken = false;
        if (std::abs(rate - 48000.0) <= 1.0) {
            taken = (*lane)(stereo);
        } else {
            double cursor = 0;
            const std::vector<float> at48k = TranslateAudio::resampleStereo(stereo, rate, cursor);
            taken = !at48k.empty() && (*lane)(at48k);
        }
        if (taken) return;
        if (paused && !translating) return;
    }
    if (!paused) program_.with([&](ProgramListener& l) { l.programSound(stereo, rate, bus); });
    if (!translating) return;
    const double at = now();
    pageHeardUntil_.store(at + pageHeardHoldSeconds);
    if (at >= localTapUntil_.load()) untranslated_.with([&](UntranslatedListener& l) { l.untranslatedSound(stereo, rate, true); });
}

void AppPlayback::receivePageMessage(std::string_view name, const QJsonObject& body) {
    if (name != "appAudio" || !translating()) return;
    const QJsonValue pcm = body.value(QStringLiteral("pcm"));
    if (!pcm.isString()) return;
    const QString text = pcm.toString();
    // Measured before decoding, so an oversized message costs no decode.
    if (static_cast<std::size_t>(text.size()) > (maxPageMessageBytes + 2) / 3 * 4) return;
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return;
    const QByteArray& bytes = *decoded;
    if (bytes.size() < 8 || bytes.size() % 8 >= 4) return;
    const QJsonValue rateValue = body.value(QStringLiteral("rate"));
    const double rate = rateValue.isDouble() ? rateValue.toDouble() : 48000.0;
    // A rate no consumer can play is no sound.
    if (!(rate > 0) || !std::isfinite(rate)) return;
    std::vector<float> samples(static_cast<std::size_t>(bytes.size() / 8) * 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    float peak = 0;
    for (float s : samples)
        if (std::isfinite(s)) peak = std::max(peak, std::abs(s));
    if (!(peak > 0.02f)) return;
    pageHeardUntil_.store(now() + pageHeardHoldSeconds);
    untranslated_.with([&](UntranslatedListener& l) { l.untranslatedSound(samples, rate, true); });
}

void AppPlayback::push(std::span<const float> stereo, double rate, bool replayOriginal) {
    if (stereo.empty() || !translating()) return;
    const double at = now();
    if (replayOriginal) {
        if (at < localTapUntil_.load() || at < pageHeardUntil_.load()) return;
    } else {
        localTapUntil_.store(at + mediaTapHoldSeconds);
    }
    untranslated_.with([&](UntranslatedListener& l) { l.untranslatedSound(stereo, rate, replayOriginal); });
}

void AppPlayback::program(std::span<const float> stereo, double rate, KorvessaAudioBus bus) {
    if (stereo.size() >= 2) program_.with([&](ProgramListener& l) { l.programSound(stereo, rate, bus); });
}

void AppPlayback::timedMedia(std::span<const float> stereo, double rate, double mediaStart) {
    if (stereo.size() >= 2) timedMedia_.with([&](TimedMediaListener& l) { l.timedMediaSound(stereo, rate, mediaStart); });
}

Connection AppPlayback::attachPage(std::function<void(bool muted)> mute) {
    if (!mute) return {};
    Connection connection = pageMutes_.connect(mute);
    mute(translating());
    return connection;
}

void AppPlayback::setTranslating(bool translating) {
    {
        std::lock_guard guard(stateLock_);
        if (translating_ == translating) return;
        translating_ = translating;
    }
    pageMutes_(translating);
    onTranslating(translating);
}

bool AppPlayback::translating() const {
    std::lock_guard guard(stateLock_);
    return translating_;
}

void AppPlayback::setPaused(KorvessaAudioBus bus, bool paused) {
    std::lock_guard guard(stateLock_);
    if (paused) pausedBuses_.insert(bus.index());
    else pausedBuses_.erase(bus.index());
}

bool AppPlayback::paused(KorvessaAudioBus bus) const {
    std::lock_guard guard(stateLock_);
    return pausedBuses_.count(bus.index()) > 0;
}

void AppPlayback::setOriginalGain(double gain) {
    const float level = std::isfinite(gain) ? static_cast<float>(std::clamp(gain, 0.0, 1.0)) : 0.0f;
    std::lock_guard guard(levelLock_);
    originalGain_ = level;
}

float AppPlayback::originalGain() const {
    std::lock_guard guard(levelLock_);
    return originalGain_;
}

DeskPlaybackFeed::DeskPlaybackFeed(AppPlayback& bridge, std::shared_ptr<AudioDesk> desk, bool timedMedia)
    : bridge_(bridge), desk_(std::move(desk)), timedMedia_(timedMedia) {
    if (timedMedia_) bridge_.setTimedMediaListener(this);
    else bridge_.setProgramListener(this);
}

DeskPlaybackFeed::~DeskPlaybackFeed() {
    if (timedMedia_) bridge_.dropTimedMediaListener(this);
    else bridge_.dropProgramListener(this);
}

void DeskPlaybackFeed::programSound(std::span<const float> stereo, double rate, KorvessaAudioBus bus) {
    desk_->ingestProgram(stereo, rate, bus);
}

void DeskPlaybackFeed::timedMediaSound(std::span<const float> stereo, double rate, double mediaStart) {
    desk_->ingestTimedMedia(stereo, rate, mediaStart);
}

TranslationPlaybackFeed::TranslationPlaybackFeed(AppPlayback& bridge, std::shared_ptr<LiveTranslateDesk> desk)
    : bridge_(bridge), desk_(std::move(desk)) {
    bridge_.setUntranslatedListener(this);
}

TranslationPlaybackFeed::~TranslationPlaybackFeed() { bridge_.dropUntranslatedListener(this); }

void TranslationPlaybackFeed::untranslatedSound(std::span<const float> stereo, double rate, bool replayOriginal) {
    desk_->pushPlayback(stereo, rate, replayOriginal);
}

} // namespace korvessa
