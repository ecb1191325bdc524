// The program mix: one step per block of the host's voice.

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

} // namespace

std::vector<float> AudioDesk::delayMic(std::span<const float> voice, double rate) {
    auto d = static_cast<std::int64_t>(std::llround(rate * std::max(micSyncMs_, 0.0) / 1000.0));
    if (d < 1 || voice.empty()) {
        micDelayBuf_.clear();
        return {voice.begin(), voice.end()};
    }
    micDelayBuf_.insert(micDelayBuf_.end(), voice.begin(), voice.end());
    auto buffered = static_cast<std::int64_t>(micDelayBuf_.size());
    std::vector<float> out(voice.size(), 0.0f);
    if (d < buffered) {
        auto k = std::min<std::int64_t>(buffered - d, static_cast<std::int64_t>(voice.size()));
        std::copy_n(micDelayBuf_.begin(), k, out.begin());
        micDelayBuf_.erase(micDelayBuf_.begin(), micDelayBuf_.begin() + k);
    }
    auto keep = d + static_cast<std::int64_t>(rate);
    if (static_cast<std::int64_t>(micDelayBuf_.size()) > keep)
        micDelayBuf_.erase(micDelayBuf_.begin(), micDelayBuf_.end() - keep);
    return out;
}

void AudioDesk::mixPrograms(std::size_t frames, const BusControls& controls, bool skipDesktop, float duck,
                            std::span<float> mix, std::span<float> peaks, bool isolated, bool returns) {
    const std::size_t n2 = frames * 2;
    std::vector<float> block(n2);
    for (auto bus : KorvessaAudioBus::allCases()) {
        if (bus == KorvessaAudioBus::mic) continue;
        if (skipDesktop && bus == KorvessaAudioBus::desktop) continue;
        const auto i = static_cast<std::size_t>(bus.index());
        const AudioBusControl& control = controls[i];
        float gain = control.muted ? 0.0f : control.volume;
        bool kept = keptReturnBus_ && *keptReturnBus_ == bus;
        auto addAndPeak = [&](std::span<const float> b, float g) {
            if (g <= 0) return;
            AudioMath::addScaled(mix, b, g);
            peaks[i] = g * AudioMath::maxMagnitude(b);
        };
        auto storeReturn = [&](std::span<const float> b, float g) {
            auto& out = returnScratch_[i];
            out.assign(n2, 0.0f);
            if (g > 0)
                for (std::size_t k = 0; k < std::min(n2, b.size()); ++k) out[k] = g * b[k];
            returnHas_[i] = true;
        };
        auto storeIsolated = [&](std::span<const float> b) {
            isolatedScratch_[i].assign(b.begin(), b.end());
            isolatedScratch_[i].resize(n2, 0.0f);
            isolatedHas_[i] = true;
        };

        if (auto& live = liveInputs_[i]) {
            double extra = bus.micOrdinal() ? micSyncMs_ : 0.0;
            live->pull(block, extra);
            if (isolated) storeIsolated(block);
            addAndPeak(block, gain);
            if (returns && isGuestBus(bus)) storeReturn(block, gain);
            continue;
        }
        if ((bus == KorvessaAudioBus::web || bus == KorvessaAudioBus::conference) && pageInputs_[i]) {
            pageInputs_[i]->pull(block, std::max(mediaSyncMs_, 0.0));
            if (isolated) storeIsolated(block);
            if (control.muted && !kept) continue;
            if (isDucked(bus)) gain *= duck;
            if (kept) storeReturn(block, gain);
            addAndPeak(block, gain);
            continue;
        }
        if (bus == KorvessaAudioBus::media && timedMedia_->pull(block, mediaSyncMs_ / 1000.0, *mediaClock)) {
            busBuffers_[i].clear();
            if (isolated) storeIsolated(block);
            if (control.muted) continue;
            gain *= duck;
            addAndPeak(block, gain);
            continue;
        }
        auto& queue = busBuffers_[i];
        std::size_t q = queue.size();
        if (isolated) storeIsolated(std::span<const float>(queue.data(), std::min(n2, q)));
        if (q == 0) continue;
        std::size_t take = std::min(n2, q);
        if (control.muted)
            gain = 0;
        else if (isDucked(bus))
            gain *= duck;
        std::span<const float> head(queue.data(), take);
        if (kept) storeReturn(head, gain);
        if (gain > 0) {
            AudioMath::addScaled(mix.first(take), head, gain);
            peaks[i] = gain * AudioMath::maxMagnitude(head);
        }
        if (q < n2) {
            queue.clear();
        } else {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n2));
            if (queue.size() > 48000) queue.erase(queue.begin(), queue.end() - 48000);
        }
    }
}

void AudioDesk::emit(std::span<const float> voiceIn) {
    const std::size_t n = voiceIn.size();
    if (n == 0) return;
    const std::size_t n2 = n * 2;
    std::vector<float> mix(n2, 0.0f);
    std::array<float, KorvessaAudioBus::count> peaks {};

    std::shared_ptr<ReturnMixHook> hook;
    {
        std::lock_guard guard(lock_);
        hook = returnHookStore_;
    }
    std::optional<KorvessaAudioBus> hookBus;
    if (hook) hookBus = hook->deviceReturnBus();

    std::vector<float> voice(voiceIn.begin(), voiceIn.end());
    std::vector<float> untouched, levelled, delayed;
    std::function<void(std::span<const float>)> onMix;
    std::function<void(std::span<const float>, double)> onVoice, onCaptionVoice, micMonitorTap;
    std::function<void(const BusBlocks&)> isolatedTap;
    std::function<void(KorvessaAudioBus, std::span<const float>)> returnTap;
    std::function<void(float, double)> micLevelTap;
    bool yields = false, micMuted = false, skipReturns = false;
    float micGain = 1, micRms = 0;
    BusBlocks isolatedBlocks;
    std::array<std::vector<float>, KorvessaAudioBus::count> returns;
    std::array<bool, KorvessaAudioBus::count> returnsHas {};
    VirtualMicrophonePort port;
    std::optional<KorvessaAudioBus> keptBus;
    {
        std::lock_guard guard(lock_);
        keptReturnBus_ = hookBus ? hookBus : deviceMinusStore_;
        keptBus = keptReturnBus_;
        onMix = onMix_;
        onVoice = onVoice_;
        onCaptionVoice = onCaptionVoice_;
        micMonitorTap = micMonitorTap_;
        isolatedTap = isolatedTap_;
        returnTap = returnTap_;
        micLevelTap = micLevelTap_;
        yields = yieldsVirtualMic_;
        port = port_;
        if (isolatedTap) untouched = voice;
        if (micLevelTap) micRms = AudioMath::rms(voice);
        if (levelsVoice_) leveler_.process(voice, mixRate);
        const AudioBusControl& micControl = busControls_[KorvessaAudioBus::mic];
        micMuted = micControl.muted;
        micGain = micMuted ? 0.0f : micControl.volume;
        float duck = ducker_.step(voice, duckDB_, ducksMusic_ && !micMuted);
        if (micMonitorTap) levelled = voice;
        delayed = delayMic(voice, mixRate);
        bool skipDesktop = false;
        if (mediaAt_ > 0 && HostClock::nowSeconds() - mediaAt_ < 0.3) {
            busBuffers_[KorvessaAudioBus::desktop].clear();
            skipDesktop = true;
        }
        skipReturns = !returnTap && !keptReturnBus_;
        isolatedHas_.fill(false);
        returnHas_.fill(false);
        BusControls controls = busControls_;
        mixPrograms(n, controls, skipDesktop, duck, mix, peaks, static_cast<bool>(isolatedTap), !skipReturns);
        if (isolatedTap) {
            for (std::size_t i = 0; i < isolatedHas_.size(); ++i)
                if (isolatedHas_[i]) isolatedBlocks[KorvessaAudioBus(static_cast<KorvessaAudioBus::Value>(i))] = std::move(isolatedScratch_[i]);
            isolatedHas_.fill(false);
        }
        if (!skipReturns) {
            for (std::size_t i = 0; i < returnHas_.size(); ++i) {
                if (!returnHas_[i]) continue;
                returns[i] = std::move(returnScratch_[i]);
                returnsHas[i] = true;
            }
            returnHas_.fill(false);
        }
    }
    const bool keptFromHook = hookBus.has_value();

    if (isolatedTap) {
        std::vector<float> micStereo(n2);
        for (std::size_t k = 0; k < n; ++k) micStereo[2 * k] = micStereo[2 * k + 1] = untouched[k];
        isolatedBlocks[KorvessaAudioBus::mic] = std::move(micStereo);
        isolatedTap(isolatedBlocks);
    }
    if (micLevelTap) micLevelTap(micRms, HostClock::nowSeconds());
    if (micMonitorTap) micMonitorTap(levelled, mixRate);
    if (yields && onVoice) onVoice(delayed, mixRate);
    if (!micMuted) {
        if (onCaptionVoice) onCaptionVoice(delayed, mixRate);
        if (hook) hook->hear(delayed, mixRate);
    }
    float micPeak = 0;
    std::size_t voiced = std::min(n, delayed.size());
    for (std::size_t k = 0; k < voiced; ++k) {
        float v = delayed[k] * micGain;
        mix[2 * k] += v;
        mix[2 * k + 1] += v;
        micPeak = std::max(micPeak, std::fabs(delayed[k]));
    }
    peaks[KorvessaAudioBus::mic] = micGain * micPeak;

    std::vector<float> preClip, host;
    if (!skipReturns) {
        preClip = mix;
        if (hook) {
            host.assign(n2, 0.0f);
            for (std::size_t k = 0; k < voiced; ++k) host[2 * k] = host[2 * k + 1] = delayed[k] * micGain;
        }
    }
    AudioMath::softClip(mix);
    if (!preClip.empty() && preClip.size() == host.size() && hook) hook->beginReturn(host);

    std::vector<float> deviceMinus;
    if (keptBus && !preClip.empty()) {
        deviceMinus = preClip;
        const auto& minus = returns[static_cast<std::size_t>(keptBus->index())];
        if (returnsHas[static_cast<std::size_t>(keptBus->index())]) {
            std::size_t m = std::min(deviceMinus.size(), minus.size());
            for (std::size_t k = 0; k < m; ++k) deviceMinus[k] -= minus[k];
        }
        if (keptFromHook && hook && host.size() == deviceMinus.size()) hook->adjustReturn(*keptBus, deviceMinus, host);
        AudioMath::softClip(deviceMinus);
    }
    if (returnTap && !preClip.empty()) {
        for (auto bus : KorvessaAudioBus::allCases()) {
            if (!isGuestBus(bus)) continue;
            std::vector<float> back = preClip;
            auto i = static_cast<std::size_t>(bus.index());
            if (returnsHas[i]) {
                std::size_t m = std::min(back.size(), returns[i].size());
                for (std::size_t k = 0; k < m; ++k) back[k] -= returns[i][k];
            }
            if (hook && host.size() == back.size()) hook->adjustReturn(bus, back, host);
            AudioMath::softClip(back);
            returnTap(bus, back);
        }
    }
    if (mix.size() >= n2) {
        if (!yields && virtualMicOn.load() && port.write) {
            const std::vector<float>& out = deviceMinus.size() >= n2 ? deviceMinus : mix;
            port.write(out.data(), n);
        }
        if (onMix) onMix(mix);
    }
    publishLevels(peaks);
}

} // namespace korvessa
