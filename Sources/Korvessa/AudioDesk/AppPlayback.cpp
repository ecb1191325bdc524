#include "Korvessa/AudioDesk/AppPlayback.hpp"

#include "Platform/HostClock.hpp"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <cstring>
#include <vector>

namespace korvessa {

AppPlayback& AppPlayback::shared() {
    static AppPlayback playback;
    return playback;
}

void AppPlayback::hearPage(std::span<const float> stereo, double rate, KorvessaAudioBus bus) {
    if (stereo.size() < 2 || !(rate > 0)) return;
    bool paused = false, translating = false;
    {
        std::lock_guard guard(stateLock_);
        paused = pausedBuses_.count(bus.index()) > 0;
        translating = translating_;
    }
    if (!paused && onProgram) onProgram(stereo, rate, bus);
    if (translating && onStereo) onStereo(stereo, rate);
}

void AppPlayback::receivePageMessage(std::string_view name, const QJsonObject& body) {
    if (name != "appAudio" || !translating()) return;
    const QJsonValue pcm = body.value(QStringLiteral("pcm"));
    if (!pcm.isString()) return;
    const auto decoded = QByteArray::fromBase64Encoding(pcm.toString().toLatin1(),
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
    pageHeardUntil_.store(HostClock::nowSeconds() + 0.6);
    if (onStereo) onStereo(samples, rate);
}

std::shared_ptr<void> AppPlayback::attachPage(std::function<void(bool muted)> mute) {
    std::uint64_t id = 0;
    bool muted = false;
    {
        std::lock_guard guard(stateLock_);
        id = nextPage_++;
        pages_[id] = mute;
        muted = translating_;
    }
    if (mute) mute(muted);
    return std::shared_ptr<void>(nullptr, [this, id](void*) {
        std::lock_guard guard(stateLock_);
        pages_.erase(id);
    });
}

void AppPlayback::setTranslating(bool translating) {
    std::map<std::uint64_t, std::function<void(bool)>> pages;
    {
        std::lock_guard guard(stateLock_);
        if (translating_ == translating) return;
        translating_ = translating;
        pages = pages_;
    }
    for (auto& [id, mute] : pages)
        if (mute) mute(translating);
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

} // namespace korvessa
