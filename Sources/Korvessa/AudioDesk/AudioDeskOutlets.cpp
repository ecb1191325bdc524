// The listeners' side of the mix: each outlet's thread turns the blocks of its ring into its
// listener's calls. Here, and only here, translation reworks the return mixes, the meters post
// to the main thread and the voice chain's timings reach the trace.

#include "Korvessa/AudioDesk/AudioDeskOutlets.hpp"

#include "KorvessaCore/Audio/AudioMath.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"

namespace korvessa {

namespace {

constexpr double mixRate = 48000;

} // namespace

// MixBlock carries the step's place on the mix clock, so the listener can time the block by the
// mix instead of by this call.
void ProgramOutlet::deliver(const StepStamp& stamp, std::span<const float> samples) {
    if (auto* to = listener()) to->mixed(MixBlock {samples, stamp.position, stamp.origin});
}

// Undoes the packing of mixPrograms: blocks lie in bus order with no gaps, so `at` moves only for
// buses in `mask`. With 480 frames the first such bus takes samples 0 to 959, a silent one gets
// 960 zeros and leaves `at` alone, and the next starts at 960.
void IsolatedOutlet::deliver(const IsolatedStamp& stamp, std::span<const float> samples) {
    auto* to = listener();
    if (!to) return;
    const std::size_t n2 = std::size_t {stamp.frames} * 2;
    std::size_t at = 0;
    for (auto bus : KorvessaAudioBus::allCases()) {
        const std::uint32_t bit = 1u << bus.index();
        // A bus in neither mask took no part in the step; erasing it keeps its last block from
        // being handed out again.
        if (!((stamp.mask | stamp.silent) & bit)) {
            blocks_.erase(bus);
            continue;
        }
        auto& block = blocks_[bus];
        block.assign(n2, 0.0f);
        if ((stamp.mask & bit) && at + n2 <= samples.size()) {
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n2, block.begin());
            at += n2;
        }
    }
    to->isolated(blocks_, stamp.step.hostNanos());
}

void CaptionOutlet::deliver(const StepStamp& stamp, std::span<const float> samples) {
    if (auto* to = listener()) to->voice(samples, mixRate, stamp.hostNanos());
}

// Unlike the captions, this voice also comes while the microphone is muted: emit asks only for
// `yields` here.
void TranslationOutlet::deliver(const StepStamp& stamp, std::span<const float> samples) {
    if (auto* to = listener()) to->voice(samples, mixRate, stamp.hostNanos());
}

// The level was measured before the leveler ran and the samples were copied after it, so the two
// can differ in loudness. The level's time is in seconds, the monitor's in nanoseconds.
void MicOutlet::deliver(const MicStamp& stamp, std::span<const float> samples) {
    auto* to = listener();
    if (!to) return;
    to->level(stamp.rms, static_cast<double>(stamp.step.hostNanos()) / 1e9);
    to->monitor(samples, mixRate, stamp.step.hostNanos());
}

void ReturnOutlet::attach(std::shared_ptr<ReturnListener> listener) {
    std::lock_guard guard(listenerLock_);
    listener_ = std::move(listener);
    updateWanted();
}

void ReturnOutlet::attach(std::shared_ptr<ReturnMixHook> hook) {
    std::lock_guard guard(listenerLock_);
    hook_ = std::move(hook);
    // -1 makes emit fall back to the bus the configuration names.
    if (!hook_) hookBus_.store(-1, std::memory_order_release);
    updateWanted();
}

// Parts have no lengths of their own and must be taken in the order emit writes them: with 480
// frames, 480 mono voice samples, 960 of the host, then 960 for each guest.
void ReturnOutlet::deliver(const ReturnStamp& stamp, std::span<const float> samples) {
    const std::size_t n = stamp.frames, n2 = 2 * n;
    std::span<const float> rest = samples;
    auto take = [&](std::size_t count) {
        const std::span<const float> part = rest.first(std::min(count, rest.size()));
        rest = rest.subspan(part.size());
        return part;
    };
    const std::span<const float> voice = (stamp.flags & ReturnStamp::heardVoice) ? take(n) : std::span<const float>();
    // The host has no flag. Guests' mixes are only written along with it, so enough remaining
    // samples mean it is there.
    const bool withHost = rest.size() >= n2;
    const std::span<const float> host = withHost ? take(n2) : std::span<const float>();

    std::optional<KorvessaAudioBus> deviceBus;
    if (hook_) {
        deviceBus = hook_->deviceReturnBus();
        hookBus_.store(deviceBus ? deviceBus->index() : -1, std::memory_order_release);
        if (!voice.empty()) hook_->hear(voice, mixRate);
        if (!host.empty() && (deviceBus || (stamp.flags & (ReturnStamp::guests | ReturnStamp::kept)))) {
            hook_->beginReturn(host);
            // What replaces the host in the virtual microphone's mix, for the mix thread.
            if (deviceBus) {
                chunk_.assign(n2, 0.0f);
                const auto level = hook_->returnSpeech(*deviceBus, chunk_);
                // A level of 0.2 makes the mix thread take out 80 % of the host and add the
                // speech. Without a level an empty chunk still goes out: reading nothing would
                // make emit go on lowering the host as before.
                if (level)
                    speech_.write({*level, 1}, {std::span<const float>(chunk_)});
                else
                    speech_.write({0, 0}, {});
            }
        }
    }
    if (!(stamp.flags & ReturnStamp::guests) || !listener_) return;
    for (auto bus : KorvessaAudioBus::guestBuses) {
        const std::span<const float> minus = take(n2);
        back_.assign(minus.begin(), minus.end());
        back_.resize(n2, 0.0f);
        if (hook_ && host.size() == back_.size()) hook_->adjustReturn(bus, back_, host);
        // The mixes were copied before the program's clip, so clipping waits until the hook has
        // changed them.
        AudioMath::softClip(back_);
        listener_->returned(bus, MixBlock {back_, stamp.step.position, stamp.step.origin});
    }
}

// A stamp sums several steps, so times are averaged: 6 ms over 4 voice steps is traced as 1.5 ms.
void MeterOutlet::deliver(const MeterStamp& stamp, std::span<const float>) {
    desk_.publishLevels(std::span<const float>(stamp.peaks));
    for (int k = 0; k < stamp.voiceSteps; ++k) ShowTrace::count("audio.mic");
    if (stamp.voiceSteps > 0) ShowTrace::addMs("audio", stamp.processMs / static_cast<double>(stamp.voiceSteps));
    if (stamp.denoiseSteps > 0) ShowTrace::addMs("rnnoise", stamp.denoiseMs / static_cast<double>(stamp.denoiseSteps));
}

} // namespace korvessa
