#pragma once
// The studio's sound: 23 buses with their settings and queues, the microphone and its
// cleaning, application and desktop capture, the program mix and its outputs, the meters and
// the virtual audio driver. The composition root makes one, starts it after launch and stops
// it at termination.

#include "Korvessa/AudioDesk/ReturnMixHook.hpp"
#include "Korvessa/AudioDesk/VirtualMicrophonePort.hpp"
#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "KorvessaCore/Audio/MixBlock.hpp"
#include "KorvessaCore/Audio/TimedMediaAudio.hpp"
#include "KorvessaCore/Audio/VoiceDynamics.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/SpscRing.hpp"
#include "Platform/WakeSignal.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace korvessa {

class AudioCaptureStream;
class AudioProcessTap;
class HostVoiceIO;
class LiveInput;
class PipeWireSession;
class VoiceDenoiser;

class AudioDesk : public std::enable_shared_from_this<AudioDesk> {
public:
    static constexpr double mixRate = 48000;
    static constexpr int noiseFrame = 480;

    using BusControls = std::array<AudioBusControl, KorvessaAudioBus::count>;
    using BusBlocks = std::map<KorvessaAudioBus, std::vector<float>>;

    // The format of the microphone's delivered buffers.
    struct StreamFormat {
        double rate = 0;
        std::uint32_t channels = 0;
        std::uint32_t bits = 32;
        bool isFloat = true;
        bool nonInterleaved = false;
        bool operator==(const StreamFormat&) const = default;
    };
    // One delivery of the microphone: buffers as the device hands them over.
    struct InputBuffer {
        const void* data = nullptr;
        std::size_t bytes = 0;
        std::uint32_t channels = 0;
    };

    struct InputDevice {
        std::uint32_t id = 0;
        std::string name;
        bool operator==(const InputDevice&) const = default;
    };

    static std::shared_ptr<AudioDesk> make(VirtualMicrophonePort port = {});
    ~AudioDesk();
    AudioDesk(const AudioDesk&) = delete;
    AudioDesk& operator=(const AudioDesk&) = delete;

    // Lifecycle (main thread).
    void start();
    void stop();
    bool isActive();
    bool isFeeding() const { return feeding_.load(); }
    void setVirtualMicrophonePort(VirtualMicrophonePort port);

    // Buses (main thread).
    void setBus(KorvessaAudioBus bus, std::optional<bool> muted, std::optional<float> volume);
    void loadBuses();
    void persistBuses();
    BusControls busControls() const;

    // Sound coming in (any thread). Interleaved stereo at any rate.
    void ingestLive(std::span<const float> samples, double rate, KorvessaAudioBus source);
    void ingestProgram(std::span<const float> samples, double rate, KorvessaAudioBus source);
    void ingestTimedMedia(std::span<const float> samples, double rate, double mediaStart);
    void ingestGame(std::span<const float> stereo, double rate);
    // Forgets a live input whose capture ended (any thread).
    void dropLiveInput(KorvessaAudioBus source);

    // The mix step: one block of the host's mono 48 kHz voice. While the desk runs, only its
    // mix queue steps; a desk that was not started steps on the caller's thread (tests, bench).
    void emit(std::span<const float> voice);
    // Posts the highest peaks to the main thread at most 30 times a second; in silence only
    // until the meters have fallen to their floor (`silentPosts` posts).
    void publishLevels(std::span<const float> peaks);
    static constexpr int silentPosts = 60;
    // Frames the mix clock has stepped since its origin.
    std::int64_t mixPosition() const { return mixPosition_.load(); }

    // Callbacks the mix step reads; set on any thread. A step already under way may still
    // call the previous one. The mix hands out MixBlock (it converts to the bare samples).
    void setOnMix(std::function<void(const MixBlock&)> callback);
    void setOnVoice(std::function<void(std::span<const float>, double)> callback);
    void setOnCaptionVoice(std::function<void(std::span<const float>, double)> callback);
    // The blocks of one mix step and the host time (HostClock::nowNanos) of their first frame.
    void setIsolatedTap(std::function<void(const BusBlocks&, std::int64_t hostNanos)> callback);
    void setReturnTap(std::function<void(KorvessaAudioBus, std::span<const float>)> callback);
    void setMicLevelTap(std::function<void(float rms, double mediaTime)> callback);
    void setMicMonitorTap(std::function<void(std::span<const float>, double)> callback);
    void setReturnHook(std::shared_ptr<ReturnMixHook> hook);
    void setDeviceMinus(std::optional<KorvessaAudioBus> bus);
    void setYieldsVirtualMic(bool yields);
    // While the desk yields the virtual microphone, what it carries instead: the mix step asks
    // for each block's stereo frames (zeroed first), so the ring keeps its one writer and its
    // steady pace.
    void setYieldedMicSource(std::function<void(std::span<float> stereo)> source);
    void setVoiceDynamics(bool levels, bool ducks, float duckDB);
    void setMediaSyncMs(double ms);
    void setMicSyncMs(double ms);
    double mediaSyncMs() const;
    double micSyncMs() const;

    // Main-thread callbacks.
    std::function<void(const std::string&)> onStatus;
    std::function<void(const std::map<KorvessaAudioBus, float>&)> onBusLevels;

    // Settings the wiring changes.
    std::atomic<bool> virtualMicOn {true};
    std::atomic<bool> virtualSpeakerOn {true};
    // Switches the virtual speaker and tells its gate (main thread).
    void setVirtualSpeakerOn(bool on);
    std::atomic<double> captureRate {48000};
    void setNoiseOn(bool on);
    bool noiseOn() const { return noiseOn_.load(); }

    // Microphone devices.
    std::vector<InputDevice> inputDevices() const;
    std::optional<std::uint32_t> device(const std::string& uid) const;
    // The studio's own virtual microphone and speaker: never a capture input of the studio.
    static bool isStudioDevice(const std::string& nodeName);
    std::string uidOf(std::uint32_t device) const;
    std::vector<double> availableRates(std::uint32_t device) const;
    std::uint32_t savedMic() const;
    void selectMic(std::uint32_t id);
    void ensureMicrophone();
    void startMicrophone(std::uint32_t id);
    // Calls `onChange` on the main thread shortly after sources come, go or the default
    // source changes (the desk has already followed the change); releasing the token stops it.
    [[nodiscard]] std::shared_ptr<void> watchDevices(std::function<void()> onChange);
    bool microphoneRunning() const { return inputRunning_.load(); }
    std::uint32_t micDevice() const { return micDevice_.load(); }
    DispatchQueue& deviceQueue() { return deviceQueue_; }

    // The microphone's deliveries, in the format the open device delivers (set when it opens;
    // any thread). takeInput only folds to mono into the mix queue's ring and signals it, so
    // PipeWire's real-time thread calls it; the chain (echo, noise) runs on the mix queue.
    void setInputFormat(const StreamFormat& format);
    void takeInput(std::span<const InputBuffer> buffers);
    // A desk without its mix queue (never started): runs the chain on the caller's thread over
    // what takeInput queued, in whole frames, and emits it.
    void stepQueuedMicrophone();
    void primeDenoiser();
    void echoRouteChanged();

    // Application and desktop capture (main thread).
    void setGameApps(const std::set<std::string>& keys);
    void refreshGameAudio();
    void syncTaps(bool force);
    // Finds the processes of the chosen applications; replaceable by the wiring.
    std::function<std::vector<int>(const std::set<std::string>&)> pidsMatching;
    static std::vector<int> pidsFromProc(const std::set<std::string>& keys);

    // Virtual audio driver (main thread).
    bool installed() const { return installed_; }
    bool isInstalling() const { return isInstalling_; }
    bool startedInstall() const { return startedInstall_; }
    // Installs and starts the virtual audio device; the composition root supplies the helper.
    struct DriverInstaller {
        std::function<std::optional<std::filesystem::path>()> bundledDriver;  // the module we ship
        std::function<std::optional<std::filesystem::path>()> installedDriver;
        // Runs the installation off the main thread and reports its exit status.
        std::function<void(const std::filesystem::path& source, std::function<void(int status)> done)> install;
    };
    DriverInstaller driverInstaller;
    void installDriverIfNeeded();
    bool relistDriverIfNeeded();
    void installDriver(bool automatic);
    static std::optional<std::string> fingerprint(const std::filesystem::path& driver);

    std::shared_ptr<PipeWireSession> session() const;
    // The shared media clock the timed media buffer reads (replaceable in tests).
    MediaClock* mediaClock = &MediaClock::shared();

    // Test and diagnostics access.
    std::size_t queuedSamples(KorvessaAudioBus bus) const;
    float duckGain() const;

private:
    explicit AudioDesk(VirtualMicrophonePort port);
    void report(const std::string& text);
    void askForMicrophone();
    void mixPrograms(std::size_t frames, const BusControls& controls, bool skipDesktop, float duck,
                     std::span<float> mix, std::span<float> peaks, bool isolated, bool returns);
    void openMicrophone(std::uint32_t id);
    bool openInput(std::uint32_t id, bool forceBuffer);
    bool openVoiceIO(std::uint32_t id);
    void stopInput();
    void devicesChanged();
    void followDevices();
    void microphoneFormatChanged(StreamFormat format);
    void startDesktop();
    void watchTaps();
    void scheduleTapSync(bool force);
    void runMix();
    void drainMicrophone();
    void processVoice(std::span<float> voice);
    void stepConfig();
    void handOffQueues(std::size_t frames, bool& skipDesktop, bool mediaTimed);
    void ingestDesktop(std::span<const float> stereo, double rate);
    void followDefaultSink();
    void queueCaptured(KorvessaAudioBus bus, std::span<const float> stereo, double rate);
    std::shared_ptr<PipeWireSession> ensureSession();

    VirtualMicrophonePort port_;
    DispatchQueue deviceQueue_ {"korvessa.audio.device"};
    std::atomic<bool> feeding_ {false};

    mutable std::mutex lock_;  // settings and the bus queues; held only to read or write them
    std::atomic<std::uint64_t> configVersion_ {1};  // bumped under lock_ by every setting the step reads
    BusControls busControls_ {};
    std::array<std::vector<float>, KorvessaAudioBus::count> busBuffers_;
    std::array<std::shared_ptr<LiveInput>, KorvessaAudioBus::count> liveInputs_;
    std::array<std::shared_ptr<LiveInput>, KorvessaAudioBus::count> pageInputs_;
    std::shared_ptr<TimedMediaAudio> timedMedia_;
    double mediaSyncMs_ = 0, micSyncMs_ = 0;
    double mediaAt_ = 0;
    std::optional<KorvessaAudioBus> deviceMinusStore_;
    std::shared_ptr<ReturnMixHook> returnHookStore_;
    bool yieldsVirtualMic_ = false;
    bool levelsVoice_ = false, ducksMusic_ = false;
    float duckDB_ = -12;
    std::atomic<float> duckGain_ {1.0f};
    std::function<void(const MixBlock&)> onMix_;
    std::function<void(std::span<float>)> yieldedMicSource_;
    std::function<void(std::span<const float>, double)> onVoice_, onCaptionVoice_, micMonitorTap_;
    std::function<void(const BusBlocks&, std::int64_t)> isolatedTap_;
    std::function<void(KorvessaAudioBus, std::span<const float>)> returnTap_;
    std::function<void(float, double)> micLevelTap_;

    // What one mix step works with: a copy of the settings taken when they change, and buffers
    // allocated once. Touched only by the thread that steps.
    struct StepState {
        std::uint64_t version = 0;
        BusControls controls {};
        std::optional<KorvessaAudioBus> deviceMinus;
        std::shared_ptr<ReturnMixHook> hook;
        VirtualMicrophonePort port;
        bool yields = false, levels = false, ducks = false;
        float duckDB = -12;
        double mediaSyncMs = 0, micSyncMs = 0;
        std::function<void(const MixBlock&)> onMix;
        std::function<void(std::span<float>)> yieldedMicSource;
        std::vector<float> yielded;
        std::function<void(std::span<const float>, double)> onVoice, onCaptionVoice, micMonitorTap;
        std::function<void(const BusBlocks&, std::int64_t)> isolatedTap;
        std::function<void(KorvessaAudioBus, std::span<const float>)> returnTap;
        std::function<void(float, double)> micLevelTap;

        std::array<std::shared_ptr<LiveInput>, KorvessaAudioBus::count> live, page;
        std::array<std::vector<float>, KorvessaAudioBus::count> queued;  // this step's queue heads
        std::array<std::size_t, KorvessaAudioBus::count> queuedCount {};
        std::array<std::vector<float>, KorvessaAudioBus::count> returns;
        std::array<bool, KorvessaAudioBus::count> returnHas {}, isolatedHas {};
        BusBlocks isolated;
        std::vector<float> voice, untouched, levelled, media, delayed, delayLine, block, mix, preClip, host, minus, back;
        VoiceLeveler leveler;
        MusicDucker ducker;
        std::optional<KorvessaAudioBus> kept;
    };
    StepState step_;
    std::atomic<std::int64_t> mixPosition_ {0};
    std::int64_t mixOrigin_ = 0;
    void delayMic(std::span<const float> voice, std::span<float> out);

    // Microphone: the real-time thread writes [frames, rate, mono samples...] into micRing_
    // and wakes the mix queue.
    static constexpr std::size_t micRingFloats = 1u << 16;
    SpscRing<float> micRing_ {micRingFloats};
    WakeSignal mixWake_;
    std::atomic<bool> micReset_ {false};         // drop what waits: the format changed
    std::atomic<std::uint64_t> micOverruns_ {0};
    std::atomic<bool> mixRunning_ {false};
    std::vector<float> micPacket_, micPending_;  // mix queue only
    std::size_t micPendingCount_ = 0;
    bool micPrimed_ = false;
    std::int64_t micHeardAt_ = 0;
    std::atomic<std::uint64_t> micBasic_ {0};  // packed StreamFormat, read whole by the input thread
    std::shared_ptr<PipeWireSession> session_;
    mutable std::mutex sessionLock_;
    std::unique_ptr<AudioCaptureStream> micStream_;  // device queue only
    std::unique_ptr<HostVoiceIO> voiceIO_;            // device queue only
    std::atomic<bool> inputRunning_ {false};
    std::atomic<bool> ensurePending_ {false};  // one microphone request in flight at a time
    std::atomic<bool> voiceIORunning_ {false};
    std::atomic<std::uint32_t> micDevice_ {0};
    double routeReopenAt_ = 0;
    std::atomic<bool> noiseOn_ {true};
    std::mutex denoiseLock_;  // the denoiser is used by one thread at a time
    std::unique_ptr<VoiceDenoiser> denoiser_;
    std::vector<float> denoiseScratch_;
    int denoiseWarmup_ = 0;

    // The mix queue: the one thread that steps the mix, on the mix clock, taking the
    // microphone's frames as they come. The virtual microphone's ring has this one writer.
    std::thread mixThread_;

    // Meters.
    std::mutex meterLock_;
    std::array<float, KorvessaAudioBus::count> meterPeaks_ {};
    double meterAt_ = 0;
    int silentInARow_ = 0;

    // Application and desktop capture.
    std::set<std::string> gameKeys_;
    bool tapsActive_ = false, gameCaptureReady_ = false, tapWatching_ = false;
    std::set<std::uint32_t> tapGame_;
    std::unique_ptr<AudioProcessTap> gameTap_;
    std::unique_ptr<AudioProcessTap> desktopTap_;
    std::shared_ptr<void> tapWatchToken_;
    std::uint64_t tapSyncGeneration_ = 0;
    std::string lastDefaultSink_;
    std::atomic<bool> desktopIsStudioSpeaker_ {false};  // read on the capture thread
    std::size_t lastStreamCount_ = 0;

    // Following the graph's sources and default source.
    std::shared_ptr<void> sessionWatch_;
    std::atomic<bool> followPending_ {false};
    std::vector<std::weak_ptr<std::function<void()>>> deviceWatchers_;  // main thread

    // Driver.
    bool installed_ = false, isInstalling_ = false, startedInstall_ = false;
};

} // namespace korvessa
