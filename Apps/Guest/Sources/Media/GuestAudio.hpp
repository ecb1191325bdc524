#pragma once
// The guest's sound: the microphone (the studio's virtual microphone captured as a stream of
// its own with our echo canceller, or the system's microphone through PipeWire's echo-cancel
// module), metered, watched for silence and stalls and handed on as 48 kHz stereo; the host's
// return mix played on the default output; and the speaker echo reference between them.

#include "KorvessaCore/Audio/EchoCanceller.hpp"
#include "Media/MicInput.hpp"
#include "Media/ReturnPlayback.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/SpscRing.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

struct SwrContext;

namespace korvessa {

class PumpedCapture;
class HostVoiceIO;
class PipeWireSession;
class ReturnSoundOutput;
class SpeakerReference;

// Mono float to 48 kHz through libswresample; its filter state carries across blocks.
class MonoTo48k {
public:
    explicit MonoTo48k(double rate);
    ~MonoTo48k();
    MonoTo48k(const MonoTo48k&) = delete;
    MonoTo48k& operator=(const MonoTo48k&) = delete;
    double rate() const { return rate_; }
    // The converted block (whole part of n x 48000 / rate, give or take the filter's delay);
    // empty on an error.
    std::vector<float> convert(std::span<const float> mono);

private:
    double rate_;
    SwrContext* swr_ = nullptr;
};

class GuestAudio {
public:
    static constexpr const char* micKey = "korvessa.guest.mic";
    using Mic = std::function<void(const float* stereo, int frames)>;

    // When set, the only microphone ever used (the guest window sets the virtual microphone).
    static std::optional<std::string> forcedMic;

    explicit GuestAudio(std::shared_ptr<PipeWireSession> session);
    ~GuestAudio();
    GuestAudio(const GuestAudio&) = delete;
    GuestAudio& operator=(const GuestAudio&) = delete;

    // Starts the microphone on the control queue and calls `done` on the main thread: true
    // when it runs, false when the start failed (failure() says why) or a stop() overtook it.
    // A stop() cancels a start still queued and undoes one in progress as soon as it ends.
    void start(Mic onMic, std::function<void(bool)> done);
    // The same, waiting for the result. Not on the main thread: the reference starts there.
    bool start(Mic onMic);
    // Never waits: the teardown runs on the control queue after whatever start is in progress.
    void stop();
    // Runs on the control queue just before each engine start (tests hold a start there).
    std::function<void()> beforeEngineStart;
    // The return mix (the link's thread).
    void play(const float* stereo, int frames) { playback_.play(stereo, frames); }

    // The list the guest window offers; the first entry, the system's default, is named
    // `defaultName`.
    static std::vector<MicInput> availableMics(const PipeWireSession& session, const std::string& defaultName);
    // The microphone a start uses: the forced one, else the stored choice, else "" (the default).
    static std::string chosenMic();

    std::atomic<bool> micMuted {false};
    void setOutputMuted(bool muted) { playback_.outputMuted = muted; }
    std::string failure() const;
    std::function<void(bool silent)> onSilence;        // main thread
    std::function<void(float dBFS)> onLevel;           // main thread
    std::function<void(bool needed)> onSystemAudioNeeded;  // main thread

    // Read by tests and diagnostics.
    bool separateMic() const { return separateMic_.load(); }
    bool voiceProcessing() const { return voiceProcessing_.load(); }
    int micChannel() const { return micChannel_.load(); }
    std::int64_t micBlocks() const { return tapCalls_.load(); }
    int recoveries() const { return recoveries_; }
    ReturnPlayback& playback() { return playback_; }
    // Waits until the control queue has run what was queued so far (a stop's teardown).
    void flush() { control_.sync([] {}); }
    EchoCanceller& echo() { return echo_; }
    SpeakerReference& reference();

    // One microphone buffer of `frames` frames in `channels` interleaved channels at `rate`
    // (the capture thread; public for the conversion and silence-watch tests).
    void processBlock(std::span<const float> samples, std::uint32_t frames, std::uint32_t channels, double rate);
    // One watchdog tick (the main thread, every second while running).
    void watchdogTick();

private:
    bool current(std::uint64_t token);
    std::uint64_t token();
    std::uint64_t begin(Mic onMic);     // a new start's token (the caller's thread)
    bool run(std::uint64_t token);      // control queue
    bool buildGraph();   // control queue
    // control queue; each gives up when `wanted` turns false
    bool startEngine(const std::function<bool()>& wanted);
    bool startEngineRetrying(const std::function<bool()>& wanted);
    bool openMic(const std::string& target, std::uint32_t channels, std::uint32_t rate, const std::function<bool()>& wanted);
    void stopEngine();   // control queue
    void stopMic();      // control queue
    void pumpVoice();    // the voice pump thread
    void afterStart();   // main thread
    bool micRunning();
    void silenceWatch(std::span<const float> samples, std::uint32_t frames, std::uint32_t channels);
    void meter(std::span<const float> mono);
    void configurationChanged();  // main thread
    void post(std::function<void()> call);

    std::shared_ptr<PipeWireSession> session_;
    DispatchQueue control_ {"korvessa.guest.audio.control"};
    mutable std::mutex operationLock_;
    std::uint64_t operation_ = 0;
    mutable std::mutex failureLock_;
    std::string failure_;

    std::mutex micLock_;  // onMic and the stream objects against stop
    Mic onMic_;
    std::unique_ptr<ReturnSoundOutput> output_;
    std::unique_ptr<PumpedCapture> micStream_;
    std::unique_ptr<HostVoiceIO> voice_;
    std::unique_ptr<SpscRing<float>> voiceRing_;
    std::atomic<double> voiceRate_ {48000};
    std::atomic<std::uint32_t> voiceChannels_ {1};
    std::atomic<bool> pumping_ {false};
    std::thread voicePump_;
    std::atomic<bool> separateMic_ {false};
    std::atomic<bool> engineRunning_ {false};
    std::atomic<bool> voiceProcessing_ {false};
    std::string micId_;  // control queue
    std::string micTarget_;  // control queue: the node the microphone stream reads

    ReturnPlayback playback_;
    EchoCanceller echo_ {48};
    std::unique_ptr<SpeakerReference> reference_;

    // Capture thread.
    std::unique_ptr<MonoTo48k> converter_;
    std::vector<float> mono_, stereo_;
    std::array<float, 16> windowPeaks_ {};
    double windowStart_ = 0;
    std::atomic<int> micChannel_ {0};
    std::atomic<bool> silentReported_ {false};
    std::atomic<bool> triedWithoutVoiceProcessing_ {false};
    double levelAt_ = 0, levelSum_ = 0;
    std::int64_t levelCount_ = 0;
    std::atomic<std::int64_t> tapCalls_ {0};

    // Main thread.
    std::unique_ptr<DispatchTimer> watchdog_;
    int stalledTicks_ = 0, recoveries_ = 0;
    std::int64_t lastTapCalls_ = 0;
    bool recovering_ = false;
    std::shared_ptr<void> configListener_;
    std::deque<double> configChanges_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace korvessa
