// The program mix: one step per block of the host's voice. A step reads its settings from a
// copy published when they change, takes its sound from queues and inputs that its producers
// fill behind locks of their own, and writes each result once into the ring of every listener
// that wants it. While the desk runs the step takes no lock, allocates nothing and makes no
// system call beyond the listeners' wakes.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioDeskOutlets.hpp"

#include "KorvessaCore/Audio/AudioMath.hpp"
#include "KorvessaCore/Audio/BusQueue.hpp"
#include "KorvessaCore/Audio/LiveInput.hpp"

#include "Platform/HostClock.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

constexpr std::array<KorvessaAudioBus::Value, 3> duckedBuses {KorvessaAudioBus::media, KorvessaAudioBus::web,
                                                             KorvessaAudioBus::office};

bool isDucked(KorvessaAudioBus bus) {
    return std::find(duckedBuses.begin(), duckedBuses.end(), bus) != duckedBuses.end();
}

bool isGuestBus(KorvessaAudioBus bus) {
    return std::find(KorvessaAudioBus::guestBuses.begin(), KorvessaAudioBus::guestBuses.end(), bus) != KorvessaAudioBus::guestBuses.end();
}

// A step buffer's first n values, filled. The buffers are made for the longest block a running
// desk steps; only a desk stepped by hand with a longer one grows them.
std::span<float> sized(ScratchSamples& buffer, std::size_t n, float fill = 0.0f) {
    if (buffer.size() < n) buffer.resize(n);
    std::fill_n(buffer.begin(), n, fill);
    return std::span(buffer).first(n);
}

constexpr double maxMicDelayFrames = 4 * 48000;  // a longer microphone delay is held at 4 s
constexpr std::int64_t meterFrames = 48000 / 30;   // the mix time the meters' thread takes as one

} // namespace

// The microphone delay over a ring of its own: the voice comes out `micSyncMs` late, and one
// second beyond the delay is kept.
void AudioDesk::delayMic(std::span<const float> voice, std::span<float> out) {
    auto& s = step_;
    const std::size_t capacity = s.delayLine.size();
    const auto d = static_cast<std::size_t>(
        std::clamp(std::llround(mixRate * std::max(s.config.micSyncMs, 0.0) / 1000.0), 0LL, static_cast<long long>(maxMicDelayFrames)));
    if (d < 1) {
        s.delayHead = s.delayLength = 0;
        std::copy(voice.begin(), voice.end(), out.begin());
        return;
    }
    std::fill(out.begin(), out.end(), 0.0f);
    const std::size_t keep = d + static_cast<std::size_t>(mixRate);
    for (float v : voice) {
        if (s.delayLength == capacity) {  // never reached: keep stays below the capacity
            s.delayHead = (s.delayHead + 1) % capacity;
            --s.delayLength;
        }
        s.delayLine[(s.delayHead + s.delayLength) % capacity] = v;
        ++s.delayLength;
    }
    if (d < s.delayLength) {
        const std::size_t k = std::min(s.delayLength - d, voice.size());
        for (std::size_t i = 0; i < k; ++i) out[i] = s.delayLine[(s.delayHead + i) % capacity];
        s.delayHead = (s.delayHead + k) % capacity;
        s.delayLength -= k;
    }
    if (s.delayLength > keep) {
        s.delayHead = (s.delayHead + s.delayLength - keep) % capacity;
        s.delayLength = keep;
    }
}

void AudioDesk::stepConfig() {
    if (published_.version() == step_.version) return;
    const std::uint64_t version = published_.version();
    // While a setting is being written, this step keeps the settings it had.
    if (published_.tryLoad(step_.config)) step_.version = version;
}

// Takes this step's head of every queued bus.
void AudioDesk::handOffQueues(std::size_t frames, bool& skipDesktop, bool mediaTimed) {
    const std::size_t n2 = frames * 2;
    auto& s = step_;
    for (auto bus : KorvessaAudioBus::allCases()) {
        const auto i = static_cast<std::size_t>(bus.index());
        LiveInput* live = liveInputs_[i].load(std::memory_order_acquire);
        s.live[i] = live && liveOn_[i].load(std::memory_order_acquire) ? live : nullptr;
        LiveInput* page = pageInputs_[i].load(std::memory_order_acquire);
        s.page[i] = page && pageOn_[i].load(std::memory_order_acquire) ? page : nullptr;
    }
    skipDesktop = false;
    const double mediaAt = mediaAt_.load(std::memory_order_acquire);
    BusQueue* desktop = queues_[KorvessaAudioBus::desktop].load(std::memory_order_acquire);
    if (mediaAt > 0 && HostClock::nowSeconds() - mediaAt < 0.3) {
        if (desktop) desktop->drop();
        skipDesktop = true;
    }
    BusQueue* media = queues_[KorvessaAudioBus::media].load(std::memory_order_acquire);
    if (mediaTimed && media) media->drop();
    for (auto bus : KorvessaAudioBus::allCases()) {
        const auto i = static_cast<std::size_t>(bus.index());
        s.queuedCount[i] = 0;
        if (bus == KorvessaAudioBus::mic || s.live[i]) continue;
        BusQueue* queue = queues_[i].load(std::memory_order_acquire);
        if (!queue) continue;
        const std::size_t take = queue->take(sized(s.queued[i], n2));
        s.queuedCount[i] = take;
        // What stays behind the block: at most half a second.
        if (take == n2) queue->trim(48000);
    }
}

void AudioDesk::mixPrograms(std::size_t frames, const BusControls& controls, bool skipDesktop, float duck,
                            std::span<float> mix, std::span<float> peaks, bool isolated, bool returns) {
    auto& s = step_;
    const std::size_t n2 = frames * 2;
    auto media = sized(s.media, n2);
    // While the mix clock runs, the block stands for its place on it, which a late step has
    // already passed: the media sound of that moment, not of the moment the step runs.
    std::optional<double> blockStart;
    if (mixRunning_.load(std::memory_order_acquire))
        blockStart = static_cast<double>(MixBlock {{}, mixPosition_.load(std::memory_order_relaxed), mixOrigin_}.hostNanos()) / 1e9;
    const bool mediaTimed = timedMedia_->pull(media, s.config.mediaSyncMs / 1000.0, *mediaClock, blockStart);
    std::span<float> block;
    handOffQueues(frames, skipDesktop, mediaTimed);
    for (auto bus : KorvessaAudioBus::allCases()) {
        if (bus == KorvessaAudioBus::mic) continue;
        if (skipDesktop && bus == KorvessaAudioBus::desktop) continue;
        const auto i = static_cast<std::size_t>(bus.index());
        const AudioBusControl& control = controls[i];
        float gain = control.muted ? 0.0f : control.volume;
        bool kept = s.kept && *s.kept == bus;
        auto addAndPeak = [&](std::span<const float> b, float g) {
            if (g <= 0) return;
            AudioMath::addScaled(mix, b, g);
            peaks[i] = g * AudioMath::maxMagnitude(b);
        };
        auto storeReturn = [&](std::span<const float> b, float g) {
            auto out = sized(s.returns[i], n2);
            if (g > 0)
                for (std::size_t k = 0; k < std::min(n2, b.size()); ++k) out[k] = g * b[k];
            s.returnHas[i] = true;
        };
        // The buses come in order: each block goes after the ones before it.
        auto storeIsolated = [&](std::span<const float> b) {
            const std::size_t at = s.isolatedCount;
            if (at + n2 > s.isolated.size()) return;
            const std::size_t copied = std::min(n2, b.size());
            std::copy_n(b.begin(), copied, s.isolated.begin() + static_cast<std::ptrdiff_t>(at));
            std::fill_n(s.isolated.begin() + static_cast<std::ptrdiff_t>(at + copied), n2 - copied, 0.0f);
            s.isolatedCount += n2;
            s.isolatedMask |= 1u << i;
        };

        if (LiveInput* live = s.live[i]) {
            block = sized(s.block, n2);
            double extra = bus.micOrdinal() ? s.config.micSyncMs : 0.0;
            live->pull(block, extra);
            if (isolated) storeIsolated(block);
            addAndPeak(block, gain);
            if (returns && isGuestBus(bus)) storeReturn(block, gain);
            continue;
        }
        if ((bus == KorvessaAudioBus::web || bus == KorvessaAudioBus::conference) && s.page[i]) {
            block = sized(s.block, n2);
            s.page[i]->pull(block, std::max(s.config.mediaSyncMs, 0.0));
            if (isolated) storeIsolated(block);
            if (control.muted && !kept) continue;
            if (isDucked(bus)) gain *= duck;
            if (kept) storeReturn(block, gain);
            addAndPeak(block, gain);
            continue;
        }
        if (bus == KorvessaAudioBus::media && mediaTimed) {
            if (isolated) storeIsolated(media);
            if (control.muted) continue;
            gain *= duck;
            addAndPeak(media, gain);
            continue;
        }
        const std::size_t take = s.queuedCount[i];
        std::span<const float> head(s.queued[i].data(), take);
        if (isolated) {
            if (take == 0)
                s.isolatedSilent |= 1u << i;
            else
                storeIsolated(head);
        }
        if (take == 0) continue;
        if (control.muted)
            gain = 0;
        else if (isDucked(bus))
            gain *= duck;
        if (kept) storeReturn(head, gain);
        if (gain > 0) {
            AudioMath::addScaled(mix.first(take), head, gain);
            peaks[i] = gain * AudioMath::maxMagnitude(head);
        }
    }
}

void AudioDesk::emit(std::span<const float> voiceIn) {
    const std::size_t n = voiceIn.size();
    if (n == 0) return;
    const std::size_t n2 = n * 2;
    stepConfig();
    StepState& s = step_;
    DeskOutlets& out = *outlets_;
    const Config& config = s.config;
    auto mix = sized(s.mix, n2);
    std::array<float, KorvessaAudioBus::count> peaks {};
    const std::int64_t position = mixPosition_.load(std::memory_order_relaxed);
    const StepStamp stamp {position, mixOrigin_};

    // The virtual microphone leaves out the bus translation names (it then replaces the host's
    // voice there), else the bus the call wiring named. A hook that takes no part names none and
    // is not woken; what it handed back before is stale by the time it takes part again.
    const ReturnMixHook* hook = hook_.load(std::memory_order_acquire);
    const bool hookEngaged = hook && hook->engaged();
    if (!hookEngaged && !out.speech.empty()) out.speech.clear();
    const std::int32_t hookBus = hookEngaged ? hookReturnBus_.load(std::memory_order_acquire) : -1;
    const bool keptFromHook = hookBus >= 0;
    s.kept = keptFromHook ? KorvessaAudioBus::fromIndex(hookBus) : KorvessaAudioBus::fromIndex(config.deviceMinus);

    const bool isolated = out.isolated.wanted();
    const bool watching = out.mic.wanted();
    const bool guests = out.returns.guestsWanted();
    auto voice = sized(s.voice, n);
    std::copy(voiceIn.begin(), voiceIn.end(), voice.begin());
    float micRms = 0;
    s.isolatedCount = 0;
    s.isolatedMask = s.isolatedSilent = 0;
    if (isolated) {
        // The untouched voice under mic, first of the buses.
        auto mic = std::span(s.isolated).first(n2);
        for (std::size_t k = 0; k < n; ++k) mic[2 * k] = mic[2 * k + 1] = voice[k];
        s.isolatedCount = n2;
        s.isolatedMask = 1u << KorvessaAudioBus(KorvessaAudioBus::mic).index();
    }
    if (watching) micRms = AudioMath::rms(voice);
    if (config.levels) s.leveler.process(voice, mixRate);
    const AudioBusControl& micControl = config.controls[KorvessaAudioBus::mic];
    const bool micMuted = micControl.muted;
    const float micGain = micMuted ? 0.0f : micControl.volume;
    const float duck = s.ducker.step(voice, config.duckDB, config.ducks && !micMuted);
    duckGain_.store(s.ducker.gain, std::memory_order_relaxed);
    if (watching) out.mic.write({stamp, micRms, 0}, {voice});
    auto delayed = sized(s.delayed, n);
    delayMic(voice, delayed);
    const bool skipReturns = !guests && !s.kept;
    s.returnHas.fill(false);
    bool skipDesktop = false;
    mixPrograms(n, config.controls, skipDesktop, duck, mix, peaks, isolated, !skipReturns);

    if (isolated)
        out.isolated.write({stamp, s.isolatedMask, s.isolatedSilent, static_cast<std::uint32_t>(n), 0},
                           {std::span<const float>(s.isolated).first(s.isolatedCount)});
    if (config.yields && out.translation.wanted()) out.translation.write(stamp, {delayed});
    if (!micMuted && out.captions.wanted()) out.captions.write(stamp, {delayed});
    float micPeak = 0;
    for (std::size_t k = 0; k < n; ++k) {
        float v = delayed[k] * micGain;
        mix[2 * k] += v;
        mix[2 * k + 1] += v;
        micPeak = std::max(micPeak, std::fabs(delayed[k]));
    }
    peaks[KorvessaAudioBus::mic] = micGain * micPeak;

    std::span<float> preClip, host;
    if (!skipReturns) {
        preClip = sized(s.preClip, n2);
        std::copy(mix.begin(), mix.end(), preClip.begin());
        host = sized(s.host, n2);
        for (std::size_t k = 0; k < n; ++k) host[2 * k] = host[2 * k + 1] = delayed[k] * micGain;
    }
    AudioMath::softClip(mix);

    // The virtual microphone's mix without the kept bus; translated, the host's voice replaced
    // by what the returns' thread made of the step before.
    bool hasMinus = false;
    if (s.kept && !preClip.empty()) {
        auto minus = sized(s.minus, n2);
        std::copy(preClip.begin(), preClip.end(), minus.begin());
        const auto k = static_cast<std::size_t>(s.kept->index());
        if (s.returnHas[k])
            for (std::size_t j = 0; j < n2; ++j) minus[j] -= s.returns[k][j];
        if (keptFromHook) {
            SpeechStamp speech {};
            auto chunk = sized(s.speech, n2);
            if (auto got = out.speech.read(speech, chunk); got && speech.present) {
                s.speechLevel = speech.level;
                std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(*got), chunk.end(), 0.0f);
                for (std::size_t j = 0; j < n2; ++j) minus[j] += chunk[j] - (1.0f - s.speechLevel) * host[j];
            } else if (!got) {
                // Nothing came back yet: the host's voice still leaves, at the level it had.
                for (std::size_t j = 0; j < n2; ++j) minus[j] -= (1.0f - s.speechLevel) * host[j];
            }
        }
        AudioMath::softClip(minus);
        hasMinus = true;
    }
    // The guests' returns: the mix before the clip without each guest; the returns' thread lets
    // translation rework them and clips them. With translation alone, the host's voice.
    if (guests || (hookEngaged && out.returns.wanted())) {
        const bool withGuests = out.returns.guestsWanted() && !preClip.empty();
        if (withGuests)
            for (std::size_t g = 0; g < KorvessaAudioBus::guestBuses.size(); ++g) {
                auto back = sized(s.backs[g], n2);
                std::copy(preClip.begin(), preClip.end(), back.begin());
                const auto i = static_cast<std::size_t>(KorvessaAudioBus(KorvessaAudioBus::guestBuses[g]).index());
                if (s.returnHas[i])
                    for (std::size_t j = 0; j < n2; ++j) back[j] -= s.returns[i][j];
            }
        ReturnStamp returned {stamp, static_cast<std::uint32_t>(n), 0};
        if (!micMuted) returned.flags |= ReturnStamp::heardVoice;
        if (withGuests) returned.flags |= ReturnStamp::guests;
        if (s.kept) returned.flags |= ReturnStamp::kept;
        const auto part = [](bool with, std::span<const float> samples) { return with ? samples : std::span<const float>(); };
        out.returns.write(returned, {part(!micMuted, delayed), part(!host.empty(), host),
                                     part(withGuests, std::span<const float>(s.backs[0]).first(n2)),
                                     part(withGuests, std::span<const float>(s.backs[1]).first(n2)),
                                     part(withGuests, std::span<const float>(s.backs[2]).first(n2)),
                                     part(withGuests, std::span<const float>(s.backs[3]).first(n2))});
    }
    // A desk stepped by hand opens its port at its first step, on the stepping thread; a
    // started one opened it before its mix thread ran.
    if (!mixRunning_.load(std::memory_order_acquire) && !portTried_.exchange(true)) portOpen_ = port_ && port_->open();
    if (virtualMicOn.load(std::memory_order_relaxed) && portOpen_.load(std::memory_order_relaxed)) {
        if (!config.yields) {
            port_->write(hasMinus ? std::span<const float>(s.minus).first(n2) : std::span<const float>(mix));
        } else if (YieldedMicrophone* source = yielded_.load(std::memory_order_acquire)) {
            auto yielded = sized(s.yielded, n2);
            source->read(yielded);
            port_->write(yielded);
        }
    }
    if (out.program.wanted()) out.program.write(stamp, {mix});
    mixPosition_.store(position + static_cast<std::int64_t>(n), std::memory_order_relaxed);

    // The meters post at most 30 times a second: the steps between two posts go to their
    // thread as one, their highest peaks kept, rather than waking it at every step.
    for (std::size_t i = 0; i < peaks.size(); ++i) s.meterPeaks[i] = std::max(s.meterPeaks[i], peaks[i]);
    const std::int64_t end = position + static_cast<std::int64_t>(n);
    if (!s.meterFrom || end - *s.meterFrom >= meterFrames) {
        MeterStamp meter;
        std::copy(s.meterPeaks.begin(), s.meterPeaks.end(), meter.peaks);
        meter.processMs = static_cast<float>(std::exchange(s.processMs, 0.0));
        meter.voiceSteps = std::exchange(s.voiceSteps, 0);
        meter.denoiseMs = static_cast<float>(std::exchange(s.denoiseMs, 0.0));
        meter.denoiseSteps = std::exchange(s.denoiseSteps, 0);
        out.meters.write(meter, {});
        s.meterPeaks.fill(0.0f);
        s.meterFrom = end;
    }
    if (!mixRunning_.load(std::memory_order_acquire)) deliverHere();
}

void AudioDesk::deliverHere() { outlets_->deliverHere(); }

} // namespace korvessa
