#pragma once
// The desk's outlets, one per kind of listener, and the ring that brings translated speech for
// the virtual microphone back from the returns' thread. Private to the desk's sources.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/MixOutlet.hpp"

namespace korvessa {

// The longest block a step hands out, in samples: 8192 stereo frames.
inline constexpr std::size_t kBlock = 2 * 8192;

// Where a block sits on the mix clock.
struct StepStamp {
    std::int64_t position = 0;
    std::int64_t origin = 0;
    std::int64_t hostNanos() const { return MixBlock {{}, position, origin}.hostNanos(); }
};

struct IsolatedStamp {
    StepStamp step;
    std::uint32_t mask = 0;    // the buses whose blocks follow, in bus order
    std::uint32_t silent = 0;  // the buses of the step that held nothing: silence
    std::uint32_t frames = 0;
    std::uint32_t spare = 0;
};

struct ReturnStamp {
    StepStamp step;
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
    static constexpr std::uint32_t heardVoice = 1;  // the delayed voice comes first (microphone not muted)
    static constexpr std::uint32_t guests = 2;      // the four guests' mixes come last
    static constexpr std::uint32_t kept = 4;        // the virtual microphone leaves a bus out
};

struct MicStamp {
    StepStamp step;
    float rms = 0;
    std::uint32_t spare = 0;
};

struct MeterStamp {
    float peaks[KorvessaAudioBus::count] = {};
    float processMs = 0;  // the voice chain's time in this step
    std::int32_t voiceSteps = 0;
    float denoiseMs = 0;  // the noise removal's part of it
    std::int32_t denoiseSteps = 0;
};

struct SpeechStamp {
    float level = 0;            // how much of the host stays under the speech
    std::uint32_t present = 0;  // 0: the host stays as it is
};

class ProgramOutlet final : public ListenerOutlet<MixListener, StepStamp> {
public:
    ProgramOutlet() : ListenerOutlet(96000, kBlock) {}

protected:
    void deliver(const StepStamp& stamp, std::span<const float> samples) override;
};

class IsolatedOutlet final : public ListenerOutlet<IsolatedListener, IsolatedStamp> {
public:
    IsolatedOutlet() : ListenerOutlet(1u << 20, kBlock * (KorvessaAudioBus::count + 1)) {}

protected:
    void deliver(const IsolatedStamp& stamp, std::span<const float> samples) override;

private:
    IsolatedListener::Blocks blocks_;
};

class CaptionOutlet final : public ListenerOutlet<CaptionVoiceListener, StepStamp> {
public:
    CaptionOutlet() : ListenerOutlet(48000, kBlock) {}

protected:
    void deliver(const StepStamp& stamp, std::span<const float> samples) override;
};

class TranslationOutlet final : public ListenerOutlet<TranslationVoiceListener, StepStamp> {
public:
    TranslationOutlet() : ListenerOutlet(48000, kBlock) {}

protected:
    void deliver(const StepStamp& stamp, std::span<const float> samples) override;
};

class MicOutlet final : public ListenerOutlet<MicWatcher, MicStamp> {
public:
    MicOutlet() : ListenerOutlet(48000, kBlock) {}

protected:
    void deliver(const MicStamp& stamp, std::span<const float> samples) override;
};

// The guests' return mixes and translation's part in them: the hook hears the host, replaces
// the host's voice in the guests' mixes, and hands back what replaces it in the virtual
// microphone's (the mix thread takes that from `speech`, a step later).
class ReturnOutlet final : public MixOutlet<ReturnStamp> {
public:
    ReturnOutlet(std::atomic<std::int32_t>& hookBus, BlockRing<SpeechStamp>& speech)
        : MixOutlet(1u << 19, kBlock * 7), hookBus_(hookBus), speech_(speech) {}
    void attach(std::shared_ptr<ReturnListener> listener);
    void attach(std::shared_ptr<ReturnMixHook> hook);
    // Mix thread: whether guests take their mixes (the hook alone needs none).
    bool guestsWanted() const { return guests_.load(std::memory_order_acquire); }

protected:
    void deliver(const ReturnStamp& stamp, std::span<const float> samples) override;

private:
    void updateWanted() {
        guests_.store(listener_ != nullptr, std::memory_order_release);
        wanted_.store(listener_ || hook_, std::memory_order_release);
    }
    std::atomic<bool> guests_ {false};
    std::atomic<std::int32_t>& hookBus_;
    BlockRing<SpeechStamp>& speech_;
    std::shared_ptr<ReturnListener> listener_;
    std::shared_ptr<ReturnMixHook> hook_;
    std::vector<float> back_, chunk_;
};

class MeterOutlet final : public MixOutlet<MeterStamp> {
public:
    explicit MeterOutlet(AudioDesk& desk) : MixOutlet(16384, 64), desk_(desk) { wanted_ = true; }

protected:
    void deliver(const MeterStamp& stamp, std::span<const float> samples) override;

private:
    AudioDesk& desk_;
};

struct DeskOutlets {
    explicit DeskOutlets(AudioDesk& desk, std::atomic<std::int32_t>& hookBus)
        : returns(hookBus, speech), meters(desk) {}

    ProgramOutlet program;
    IsolatedOutlet isolated;
    CaptionOutlet captions;
    TranslationOutlet translation;
    MicOutlet mic;
    BlockRing<SpeechStamp> speech {1u << 16};  // before `returns`, which writes it
    ReturnOutlet returns;
    MeterOutlet meters;

    void start() {
        program.start(MixListener::thread);
        isolated.start(IsolatedListener::thread);
        captions.start(CaptionVoiceListener::thread);
        translation.start(TranslationVoiceListener::thread);
        mic.start(MicWatcher::thread);
        returns.start(ReturnListener::thread);
        meters.start("korvessa.mixlvl");
    }
    void stop() {
        program.stop();
        isolated.stop();
        captions.stop();
        translation.stop();
        mic.stop();
        returns.stop();
        meters.stop();
    }
    void deliverHere() {
        program.deliverHere();
        isolated.deliverHere();
        captions.deliverHere();
        translation.deliverHere();
        mic.deliverHere();
        returns.deliverHere();
        meters.deliverHere();
    }
    std::uint64_t lost() const {
        return program.lost() + isolated.lost() + captions.lost() + translation.lost() + mic.lost() + returns.lost() +
               meters.lost();
    }
};

} // namespace korvessa
