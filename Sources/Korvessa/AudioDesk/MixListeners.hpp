#pragma once
// What takes the blocks of the program mix. The desk keeps one outlet per kind below, made when
// the desk is: a ring allocated once and a thread named after the kind. Each mix step writes
// its block once into the ring of every kind that has a listener and wakes that thread; the
// listener is called there, never on the mix thread, so it may lock, allocate, log or send.
// Every block carries the host time its first frame stands for on the mix clock: a listener
// stamps from it, never from the moment it is called. A desk that was not started (tests,
// benchmarks) calls its listeners on the thread that steps it, right after each step.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "KorvessaCore/Audio/MixBlock.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace korvessa {

// The soft-clipped program mix, every step: the recorders, streamers, vertical program and
// replay buffer.
class MixListener {
public:
    static constexpr const char* thread = "korvessa.mixout";
    virtual ~MixListener() = default;
    virtual void mixed(const MixBlock& block) = 0;
};

// Every bus of the step (the untouched voice under mic, on both channels): the isolated recording.
class IsolatedListener {
public:
    static constexpr const char* thread = "korvessa.mixiso";
    using Blocks = std::map<KorvessaAudioBus, std::vector<float>>;
    virtual ~IsolatedListener() = default;
    virtual void isolated(const Blocks& blocks, std::int64_t hostNanos) = 0;
};

// Each guest's return mix (the program without that guest, translation applied), all four guest
// buses every step: the guests' return feeds.
class ReturnListener {
public:
    static constexpr const char* thread = "korvessa.mixret";
    virtual ~ReturnListener() = default;
    virtual void returned(KorvessaAudioBus bus, const MixBlock& block) = 0;
};

// The host's delayed voice, mono at 48 kHz, every step while the microphone is not muted: the
// live captions.
class CaptionVoiceListener {
public:
    static constexpr const char* thread = "korvessa.mixcap";
    virtual ~CaptionVoiceListener() = default;
    virtual void voice(std::span<const float> voice, double rate, std::int64_t hostNanos) = 0;
};

// The host's delayed voice, mono at 48 kHz, every step while the desk yields the virtual
// microphone (muted or not): live speech translation.
class TranslationVoiceListener {
public:
    static constexpr const char* thread = "korvessa.mixtr";
    virtual ~TranslationVoiceListener() = default;
    virtual void voice(std::span<const float> voice, double rate, std::int64_t hostNanos) = 0;
};

// The microphone as the operator tries it: the untouched voice's level and the levelled voice
// before the microphone delay, every step: the live portrait's settings page.
class MicWatcher {
public:
    static constexpr const char* thread = "korvessa.mixmic";
    virtual ~MicWatcher() = default;
    // `seconds`: the host time of the block, in seconds.
    virtual void level(float rms, double seconds) = 0;
    virtual void monitor(std::span<const float> voice, double rate, std::int64_t hostNanos) = 0;
};

// While the desk yields the virtual microphone, what it carries instead. Called on the mix
// thread: it only copies out of a ring of its own (no lock, no allocation, no system call).
class YieldedMicrophone {
public:
    virtual ~YieldedMicrophone() = default;
    // Fills `stereo` (zeroed first) with this step's frames.
    virtual void read(std::span<float> stereo) noexcept = 0;
};

} // namespace korvessa
