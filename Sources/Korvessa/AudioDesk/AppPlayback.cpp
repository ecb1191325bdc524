#include "Korvessa/AudioDesk/AppPlayback.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "KorvessaCore/Translation/LiveTranslateDesk.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"
#include "Platform/HostClock.hpp"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace korvessa {

AppPlayback& AppPlayback::shared() {
    static AppPlayback playback;
    return playback;
}

AppPlayback::AppPlayback(std::function<double()> clock) : clock_(std::move(clock)) {}

double AppPlayback::now() const { return clock_ ? clock_() : HostClock::nowSeconds(); }

void AppPlayback::setConferenceLane(ConferenceLane lane) {
    auto held = lane ? std::make_unique<const ConferenceLane>(std::move(lane)) : nullptr;
    std::lock_guard guard(stateLock_);
    conferenceLane_.set(held.get());
    laneKept_ = std::move(held);  // the one replaced is no longer called
}

void AppPlayback::hearPage(std::span<const float> stereo, double rate, KorvessaAudioBus bus) {
    if (stereo.size() < 2 || !(rate > 0) || !std::isfinite(rate)) return;
    const bool paused = this->paused(bus), translating = translating_.load();
    if (bus == KorvessaAudioBus::conference) {
        // The lane is offered the meeting even while it is paused.
        bool taken = false;
        conferenceLane_.with([&](const ConferenceLane& lane) {
            if (std::abs(rate - 48000.0) <= 1.0) {
                taken = lane(stereo);
                return;
            }
            // A piece at a time from the stack: the page's thread allocates nothing for a block.
            bool all = true, any = false;
            double cursor = 0;
            TranslateAudio::resampleStereoInPieces(stereo, rate, cursor, [&](std::span<const float> piece) {
                all = lane(piece) && all;
                any = true;
            });
            taken = any && all;
        });
        if (taken) return;
    }
    if (paused && !translating) return;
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
        if (translating_.load() == translating) return;
        translating_.store(translating);
    }
    pageMutes_(translating);
    onTranslating(translating);
}

bool AppPlayback::translating() const { return translating_.load(); }

void AppPlayback::setPaused(KorvessaAudioBus bus, bool paused) {
    const std::uint32_t bit = 1u << bus.index();
    if (paused) pausedBuses_.fetch_or(bit);
    else pausedBuses_.fetch_and(~bit);
}

bool AppPlayback::paused(KorvessaAudioBus bus) const { return (pausedBuses_.load() & (1u << bus.index())) != 0; }

void AppPlayback::setOriginalGain(double gain) {
    originalGain_.store(std::isfinite(gain) ? static_cast<float>(std::clamp(gain, 0.0, 1.0)) : 0.0f);
}

float AppPlayback::originalGain() const { return originalGain_.load(); }

// One feed for each thread and bus that handed over program sound; an entry, once ready, stays
// until the feed ends.
struct DeskPlaybackFeed::ThreadFeeds {
    struct Entry {
        enum : int { unused, making, ready };
        std::atomic<int> state {unused};
        // Set before the entry is ready, never after.
        std::thread::id thread;
        KorvessaAudioBus bus;
        std::unique_ptr<AudioDesk::ProgramFeed> feed;  // none for a bus without one
    };
    std::array<Entry, threadFeeds> entries;

    // This thread's feed for `bus`, made on its first block there; none past the table's size.
    AudioDesk::ProgramFeed* find(AudioDesk& desk, KorvessaAudioBus bus) {
        const std::thread::id self = std::this_thread::get_id();
        for (Entry& entry : entries)
            if (entry.state.load(std::memory_order_acquire) == Entry::ready && entry.thread == self && entry.bus == bus)
                return entry.feed.get();
        for (Entry& entry : entries) {
            int expected = Entry::unused;
            if (!entry.state.compare_exchange_strong(expected, Entry::making, std::memory_order_acq_rel)) continue;
            entry.thread = self;
            entry.bus = bus;
            entry.feed = bus == KorvessaAudioBus::web || bus == KorvessaAudioBus::conference ? desk.pageFeed(bus) : desk.programFeed(bus);
            entry.state.store(Entry::ready, std::memory_order_release);
            return entry.feed.get();
        }
        return nullptr;
    }
};

DeskPlaybackFeed::DeskPlaybackFeed(AppPlayback& bridge, std::shared_ptr<AudioDesk> desk, bool timedMedia)
    : bridge_(bridge), desk_(std::move(desk)), timedMedia_(timedMedia), feeds_(std::make_unique<ThreadFeeds>()) {
    if (timedMedia_) bridge_.setTimedMediaListener(this);
    else bridge_.setProgramListener(this);
}

DeskPlaybackFeed::~DeskPlaybackFeed() {
    if (timedMedia_) bridge_.dropTimedMediaListener(this);
    else bridge_.dropProgramListener(this);
}

void DeskPlaybackFeed::programSound(std::span<const float> stereo, double rate, KorvessaAudioBus bus) {
    if (AudioDesk::ProgramFeed* feed = feeds_->find(*desk_, bus)) feed->push(stereo, rate);
    else desk_->ingestProgram(stereo, rate, bus);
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
