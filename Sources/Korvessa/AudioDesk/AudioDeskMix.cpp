// The program mix: one step per block of the host's voice. A step reads its settings from a
// copy taken when they change and works in buffers it keeps, so a steady mix allocates nothing
// and holds the desk's lock only while it takes the queued sound.

#include "Korvessa/AudioDesk/AudioDesk.hpp"

#include "KorvessaCore/Audio/AudioMath.hpp"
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
    return bus.rawValue().substr(0, 5) == "guest" && bus.guestOrdinal().has_value();
}

// Sizes a step buffer; allocates only when a longer block than any before comes.
std::span<float> sized(std::vector<float>& buffer, std::size_t n, float fill = 0.0f) {
    if (buffer.size() < n) buffer.resize(n);
    std::fill_n(buffer.begin(), n, fill);
    return std::span(buffer).first(n);
}

} // namespace

void AudioDesk::delayMic(std::span<const float> voice, std::span<float> out) {
    auto& line = step_.delayLine;
    auto d = static_cast<std::int64_t>(std::llround(mixRate * std::max(step_.micSyncMs, 0.0) / 1000.0));
    if (d < 1) {
        line.clear();
        std::copy(voice.begin(), voice.end(), out.begin());
        return;
    }
    std::fill(out.begin(), out.end(), 0.0f);
    const auto keep = d + static_cast<std::int64_t>(mixRate);
    if (line.capacity() < static_cast<std::size_t>(keep) + voice.size()) line.reserve(static_cast<std::size_t>(keep) + voice.size() + 4096);
    line.insert(line.end(), voice.begin(), voice.end());
    auto buffered = static_cast<std::int64_t>(line.size());
    if (d < buffered) {
        auto k = std::min<std::int64_t>(buffered - d, static_cast<std::int64_t>(voice.size()));
        std::copy_n(line.begin(), k, out.begin());
        line.erase(line.begin(), line.begin() + k);
    }
    if (static_cast<std::int64_t>(line.size()) > keep) line.erase(line.begin(), line.end() - keep);
}

void AudioDesk::stepConfig() {
    if (configVersion_.load(std::memory_order_acquire) == step_.version) return;
    std::lock_guard guard(lock_);
    step_.version = configVersion_.load();
    step_.controls = busControls_;
    step_.deviceMinus = deviceMinusStore_;
    step_.hook = returnHookStore_;
    step_.port = port_;
    step_.yields = yieldsVirtualMic_;
    step_.levels = levelsVoice_;
    step_.ducks = ducksMusic_;
    step_.duckDB = duckDB_;
    step_.mediaSyncMs = mediaSyncMs_;
    step_.micSyncMs = micSyncMs_;
    step_.onMix = onMix_;
    step_.yieldedMicSource = yieldedMicSource_;
    step_.onVoice = onVoice_;
    step_.onCaptionVoice = onCaptionVoice_;
    step_.micMonitorTap = micMonitorTap_;
    step_.isolatedTap = isolatedTap_;
    step_.returnTap = returnTap_;
    step_.micLevelTap = micLevelTap_;
}

// Takes this step's head of every queued bus, under the lock for no longer than the copies.
void AudioDesk::handOffQueues(std::size_t frames, bool& skipDesktop, bool mediaTimed) {
    const std::size_t n2 = frames * 2;
    std::lock_guard guard(lock_);
    step_.live = liveInputs_;
    step_.page = pageInputs_;
    skipDesktop = false;
    if (mediaAt_ > 0 && HostClock::nowSeconds() - mediaAt_ < 0.3) {
        busBuffers_[KorvessaAudioBus::desktop].clear();
        skipDesktop = true;
    }
    if (mediaTimed) busBuffers_[KorvessaAudioBus::media].clear();
    for (auto bus : KorvessaAudioBus::allCases()) {
        const auto i = static_cast<std::size_t>(bus.index());
        step_.queuedCount[i] = 0;
        if (bus == KorvessaAudioBus::mic || step_.live[i]) continue;
        auto& queue = busBuffers_[i];
        const std::size_t q = queue.size();
        if (q == 0) continue;
        const std::size_t take = std::min(n2, q);
        if (step_.queued[i].size() < n2) step_.queued[i].resize(n2);
        std::copy_n(queue.begin(), take, step_.queued[i].begin());
        step_.queuedCount[i] = take;
        if (q < n2) {
            queue.clear();
        } else {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n2));
            if (queue.size() > 48000) queue.erase(queue.begin(), queue.end() - 48000);
        }
    }
}

void AudioDesk::mixPrograms(std::size_t frames, const BusControls& controls, bool skipDesktop, float duck,
                            std::span<float> mix, std::span<float> peaks, bool isolated, bool returns) {
    const std::size_t n2 = frames * 2;
    auto media = sized(step_.media, n2);
    // While the mix clock runs, the block stands for its place on it, which a late step has
    // already passed: the media sound of that moment, not of the moment the step runs.
    std::optional<double> blockStart;
    if (mixRunning_.load(std::memory_order_acquire))
        blockStart = static_cast<double>(MixBlock {{}, mixPosition_.load(std::memory_order_relaxed), mixOrigin_}.hostNanos()) / 1e9;
    const bool mediaTimed = timedMedia_->pull(media, step_.mediaSyncMs / 1000.0, *mediaClock, blockStart);
    std::span<float> block;
    handOffQueues(frames, skipDesktop, mediaTimed);
    for (auto bus : KorvessaAudioBus::allCases()) {
        if (bus == KorvessaAudioBus::mic) continue;
        if (skipDesktop && bus == KorvessaAudioBus::desktop) continue;
        const auto i = static_cast<std::size_t>(bus.index());
        const AudioBusControl& control = controls[i];
        float gain = control.muted ? 0.0f : control.volume;
        bool kept = step_.kept && *step_.kept == bus;
        auto addAndPeak = [&](std::span<const float> b, float g) {
            if (g <= 0) return;
            AudioMath::addScaled(mix, b, g);
            peaks[i] = g * AudioMath::maxMagnitude(b);
        };
        auto storeReturn = [&](std::span<const float> b, float g) {
            auto out = sized(step_.returns[i], n2);
            if (g > 0)
                for (std::size_t k = 0; k < std::min(n2, b.size()); ++k) out[k] = g * b[k];
            step_.returnHas[i] = true;
        };
        auto storeIsolated = [&](std::span<const float> b) {
            auto& out = step_.isolated[bus];
            out.resize(n2);
            std::fill(std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n2, b.size())), out.begin()), out.end(), 0.0f);
            step_.isolatedHas[i] = true;
        };

        if (auto& live = step_.live[i]) {
            block = sized(step_.block, n2);
            double extra = bus.micOrdinal() ? step_.micSyncMs : 0.0;
            live->pull(block, extra);
            if (isolated) storeIsolated(block);
            addAndPeak(block, gain);
            if (returns && isGuestBus(bus)) storeReturn(block, gain);
            continue;
        }
        if ((bus == KorvessaAudioBus::web || bus == KorvessaAudioBus::conference) && step_.page[i]) {
            block = sized(step_.block, n2);
            step_.page[i]->pull(block, std::max(step_.mediaSyncMs, 0.0));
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
        const std::size_t take = step_.queuedCount[i];
        std::span<const float> head(step_.queued[i].data(), take);
        if (isolated) storeIsolated(head);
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
    auto mix = sized(s.mix, n2);
    std::array<float, KorvessaAudioBus::count> peaks {};

    std::optional<KorvessaAudioBus> hookBus;
    if (s.hook) hookBus = s.hook->deviceReturnBus();
    s.kept = hookBus ? hookBus : s.deviceMinus;

    auto voice = sized(s.voice, n);
    std::copy(voiceIn.begin(), voiceIn.end(), voice.begin());
    std::span<float> untouched, levelled;
    float micRms = 0;
    if (s.isolatedTap) {
        untouched = sized(s.untouched, n);
        std::copy(voice.begin(), voice.end(), untouched.begin());
    }
    if (s.micLevelTap) micRms = AudioMath::rms(voice);
    if (s.levels) s.leveler.process(voice, mixRate);
    const AudioBusControl& micControl = s.controls[KorvessaAudioBus::mic];
    const bool micMuted = micControl.muted;
    const float micGain = micMuted ? 0.0f : micControl.volume;
    const float duck = s.ducker.step(voice, s.duckDB, s.ducks && !micMuted);
    duckGain_.store(s.ducker.gain, std::memory_order_relaxed);
    if (s.micMonitorTap) {
        levelled = sized(s.levelled, n);
        std::copy(voice.begin(), voice.end(), levelled.begin());
    }
    auto delayed = sized(s.delayed, n);
    delayMic(voice, delayed);
    const bool skipReturns = !s.returnTap && !s.kept;
    s.isolatedHas.fill(false);
    s.returnHas.fill(false);
    bool skipDesktop = false;
    mixPrograms(n, s.controls, skipDesktop, duck, mix, peaks, static_cast<bool>(s.isolatedTap), !skipReturns);
    const bool keptFromHook = hookBus.has_value();

    if (s.isolatedTap) {
        for (std::size_t i = 0; i < s.isolatedHas.size(); ++i)
            if (!s.isolatedHas[i] && i != static_cast<std::size_t>(KorvessaAudioBus(KorvessaAudioBus::mic).index()))
                s.isolated.erase(KorvessaAudioBus(static_cast<KorvessaAudioBus::Value>(i)));
        auto& micStereo = s.isolated[KorvessaAudioBus::mic];
        micStereo.resize(n2);
        for (std::size_t k = 0; k < n; ++k) micStereo[2 * k] = micStereo[2 * k + 1] = untouched[k];
        const std::int64_t at = mixPosition_.load(std::memory_order_relaxed);
        s.isolatedTap(s.isolated, MixBlock {{}, at, mixOrigin_}.hostNanos());
    }
    if (s.micLevelTap) s.micLevelTap(micRms, HostClock::nowSeconds());
    if (s.micMonitorTap) s.micMonitorTap(levelled, mixRate);
    if (s.yields && s.onVoice) s.onVoice(delayed, mixRate);
    if (!micMuted) {
        if (s.onCaptionVoice) s.onCaptionVoice(delayed, mixRate);
        if (s.hook) s.hook->hear(delayed, mixRate);
    }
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
        if (s.hook) {
            host = sized(s.host, n2);
            for (std::size_t k = 0; k < n; ++k) host[2 * k] = host[2 * k + 1] = delayed[k] * micGain;
        }
    }
    AudioMath::softClip(mix);
    if (!host.empty()) s.hook->beginReturn(host);

    bool hasMinus = false;
    if (s.kept && !preClip.empty()) {
        // The hook reworks the return in a vector of its own: keep its size at the block's.
        s.minus.assign(preClip.begin(), preClip.end());
        const auto k = static_cast<std::size_t>(s.kept->index());
        if (s.returnHas[k]) {
            std::size_t m = std::min(s.minus.size(), n2);
            for (std::size_t j = 0; j < m; ++j) s.minus[j] -= s.returns[k][j];
        }
        if (keptFromHook && s.hook && host.size() == s.minus.size()) s.hook->adjustReturn(*s.kept, s.minus, host);
        AudioMath::softClip(s.minus);
        hasMinus = s.minus.size() >= n2;
    }
    if (s.returnTap && !preClip.empty()) {
        for (auto bus : KorvessaAudioBus::allCases()) {
            if (!isGuestBus(bus)) continue;
            s.back.assign(preClip.begin(), preClip.end());
            auto i = static_cast<std::size_t>(bus.index());
            if (s.returnHas[i])
                for (std::size_t j = 0; j < n2; ++j) s.back[j] -= s.returns[i][j];
            if (s.hook && host.size() == s.back.size()) s.hook->adjustReturn(bus, s.back, host);
            AudioMath::softClip(s.back);
            s.returnTap(bus, s.back);
        }
    }
    if (!s.yields && virtualMicOn.load() && s.port.write) s.port.write(hasMinus ? s.minus.data() : mix.data(), n);
    if (s.yields && virtualMicOn.load() && s.port.write && s.yieldedMicSource) {
        s.yielded.assign(n2, 0.0f);
        s.yieldedMicSource(s.yielded);
        s.port.write(s.yielded.data(), n);
    }
    const std::int64_t position = mixPosition_.load(std::memory_order_relaxed);
    if (s.onMix) s.onMix(MixBlock {mix, position, mixOrigin_});
    mixPosition_.store(position + static_cast<std::int64_t>(n), std::memory_order_relaxed);
    publishLevels(peaks);
}

} // namespace korvessa
