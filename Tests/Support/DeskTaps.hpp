#pragma once
// The audio desk's listeners and virtual microphone port for tests, each over a function the
// test gives. The desk calls them on its listeners' threads (or, not started, on the thread that
// steps it).

#include "Korvessa/AudioDesk/MixListeners.hpp"
#include "Korvessa/AudioDesk/VirtualMicrophonePort.hpp"

#include <functional>
#include <memory>
#include <span>

namespace korvessa::test {

struct MixTap final : MixListener {
    std::function<void(const MixBlock&)> take;
    explicit MixTap(std::function<void(const MixBlock&)> f) : take(std::move(f)) {}
    void mixed(const MixBlock& block) override { take(block); }
};

struct IsolatedTap final : IsolatedListener {
    std::function<void(const Blocks&, std::int64_t)> take;
    explicit IsolatedTap(std::function<void(const Blocks&, std::int64_t)> f) : take(std::move(f)) {}
    void isolated(const Blocks& blocks, std::int64_t hostNanos) override { take(blocks, hostNanos); }
};

struct ReturnTap final : ReturnListener {
    std::function<void(KorvessaAudioBus, std::span<const float>)> take;
    explicit ReturnTap(std::function<void(KorvessaAudioBus, std::span<const float>)> f) : take(std::move(f)) {}
    void returned(KorvessaAudioBus bus, const MixBlock& block) override { take(bus, block.samples); }
};

struct CaptionVoiceTap final : CaptionVoiceListener {
    std::function<void(std::span<const float>, double)> take;
    explicit CaptionVoiceTap(std::function<void(std::span<const float>, double)> f) : take(std::move(f)) {}
    void voice(std::span<const float> voice, double rate, std::int64_t) override { take(voice, rate); }
};

struct TranslationVoiceTap final : TranslationVoiceListener {
    std::function<void(std::span<const float>, double)> take;
    explicit TranslationVoiceTap(std::function<void(std::span<const float>, double)> f) : take(std::move(f)) {}
    void voice(std::span<const float> voice, double rate, std::int64_t) override { take(voice, rate); }
};

struct MicTaps final : MicWatcher {
    std::function<void(float, double)> onLevel;
    std::function<void(std::span<const float>, double)> onMonitor;
    void level(float rms, double seconds) override {
        if (onLevel) onLevel(rms, seconds);
    }
    void monitor(std::span<const float> voice, double rate, std::int64_t) override {
        if (onMonitor) onMonitor(voice, rate);
    }
};

// A virtual microphone port that hands each block to `write` (and opens as `opens` says).
struct PortTap final : VirtualMicrophonePort {
    std::function<void(std::span<const float>)> take;
    bool opens = true;
    explicit PortTap(std::function<void(std::span<const float>)> f = {}) : take(std::move(f)) {}
    bool open() override { return opens; }
    void write(std::span<const float> stereo) noexcept override {
        if (take) take(stereo);
    }
    void setSpeakerEnabled(bool) override {}
};

template <class Tap, class F>
std::shared_ptr<Tap> tap(F f) {
    return std::make_shared<Tap>(std::move(f));
}

} // namespace korvessa::test
