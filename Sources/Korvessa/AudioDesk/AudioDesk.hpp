#pragma once
// The studio's sound: 23 buses with their settings and queues, the microphone and its
// cleaning, application and desktop capture, the program mix and its outputs, the meters and
// the virtual audio driver. The composition root makes one, starts it after launch and stops
// it at termination.

#include "Korvessa/AudioDesk/MixListeners.hpp"
#include "Korvessa/AudioDesk/ReturnMixHook.hpp"
#include "Korvessa/AudioDesk/VirtualMicrophonePort.hpp"
#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "KorvessaCore/Audio/MixBlock.hpp"
#include "KorvessaCore/Audio/TimedMediaAudio.hpp"
#include "KorvessaCore/Audio/VoiceDynamics.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/PipeWire/PipeWireStream.hpp"
#include "Platform/ScratchSamples.hpp"
#include "Platform/SeqLock.hpp"
#include "Platform/SpscRing.hpp"
#include "Platform/WakeSignal.hpp"
#include "Platform/Signal.hpp"

#include <array>
#include <atomic>
#include <chrono>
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

class AudioProcessTap;
class BusQueue;
class HostVoiceIO;
class LiveInput;
class PipeWireSession;
class VoiceDenoiser;
struct DeskOutlets;

class AudioDesk : public std::enable_shared_from_this<AudioDesk> {
public:
    static constexpr double mixRate = 48000;
    static constexpr int noiseFrame = 480;

    using BusControls = std::array<AudioBusControl, KorvessaAudioBus::count>;
    using BusBlocks = IsolatedListener::Blocks;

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

    // No port: the program mix goes to no virtual microphone.
    static std::shared_ptr<AudioDesk> make(std::shared_ptr<VirtualMicrophonePort> port = nullptr);
    ~AudioDesk();
    AudioDesk(const AudioDesk&) = delete;
    AudioDesk& operator=(const AudioDesk&) = delete;

    // Lifecycle (main thread).
    void start();
    void stop();
    bool isActive();
    bool isFeeding() const { return feeding_.load(); }

    // Buses (main thread).
    void setBus(KorvessaAudioBus bus, std::optional<bool> muted, std::optional<float> volume);
    void loadBuses();
    void persistBuses();
    BusControls busControls() const;
    // Any thread, a real-time one too (it never waits): the bus's settings as the mix last had
    // them published; none while they are being written.
    std::optional<AudioBusControl> publishedBus(KorvessaAudioBus bus) const;

    // Sound coming in (any thread). Interleaved stereo at any rate.
    void ingestLive(std::span<const float> samples, double rate, KorvessaAudioBus source);
    void ingestProgram(std::span<const float> samples, double rate, KorvessaAudioBus source);
    void ingestTimedMedia(std::span<const float> samples, double rate, double mediaStart);
    void ingestGame(std::span<const float> stereo, double rate);

    // One source's way into a program bus, for a source that hands over every block from one
    // thread at a time (a pump, a player, a page's thread): it keeps the desk and a ring of its
    // own, so a block takes no lock and allocates nothing, and sources on the same bus sound
    // together. Interleaved stereo; another rate than the mix's is resampled into scratch the feed
    // keeps (it grows only for a block longer than any before).
    class ProgramFeed {
    public:
        ~ProgramFeed();
        ProgramFeed(const ProgramFeed&) = delete;
        ProgramFeed& operator=(const ProgramFeed&) = delete;
        void push(std::span<const float> stereo, double rate = mixRate);

    private:
        friend class AudioDesk;
        ProgramFeed(std::shared_ptr<AudioDesk> desk, KorvessaAudioBus bus, BusQueue* queue, LiveInput* page, bool live = false);
        const std::shared_ptr<AudioDesk> desk_;
        const KorvessaAudioBus bus_;
        BusQueue* const queue_;  // a queued bus's, or
        LiveInput* const page_;  // a page's input, or a live input's
        const bool live_;
        const std::optional<std::size_t> ring_;  // none: every ring was taken, the shared one serves
        std::vector<float> resampled_;
    };
    // Not on a real-time thread. None for the microphone, the desktop, pages and the meeting,
    // whose sound takes other ways.
    std::unique_ptr<ProgramFeed> programFeed(KorvessaAudioBus bus);
    // The same into a page's input, on the web or conference bus (none for another): the bus's
    // first block starts its input afresh, and silence on the web bus leaves the desktop capture
    // alone, as ingestProgram does. Not on a real-time thread.
    std::unique_ptr<ProgramFeed> pageFeed(KorvessaAudioBus bus);
    // The same into a live input (a camera's, a microphone's, a guest's; none for another), as
    // ingestLive takes it: a dropped input starts afresh with its next block. Not on a real-time
    // thread.
    std::unique_ptr<ProgramFeed> liveFeed(KorvessaAudioBus bus);
    // Forgets a live input whose capture ended (any thread).
    void dropLiveInput(KorvessaAudioBus source);

    // The mix step: one block of the host's mono 48 kHz voice. While the desk runs, only its
    // mix thread steps; a desk that was not started steps on the caller's thread (tests, bench)
    // and calls its listeners there, after the step.
    void emit(std::span<const float> voice);
    // Posts the highest peaks to the main thread at most 30 times a second; in silence only
    // until the meters have fallen to their floor (`silentPosts` posts). The meters' thread (or
    // the caller's, while the desk does not run).
    void publishLevels(std::span<const float> peaks);
    static constexpr int silentPosts = 60;
    // Frames the mix clock has stepped since its origin.
    std::int64_t mixPosition() const { return mixPosition_.load(); }

    // Who takes the mix's blocks: one listener of each kind, called on that kind's thread (see
    // MixListeners.hpp). Any thread but the listener's own; none stops the blocks. Once this
    // returns, a listener it replaced is never called again.
    void listen(std::shared_ptr<MixListener> listener);
    void listen(std::shared_ptr<IsolatedListener> listener);
    void listen(std::shared_ptr<ReturnListener> listener);
    void listen(std::shared_ptr<CaptionVoiceListener> listener);
    void listen(std::shared_ptr<TranslationVoiceListener> listener);
    void listen(std::shared_ptr<MicWatcher> watcher);
    // Translation's part in the return mixes; its calls come on the returns' thread.
    void setReturnHook(std::shared_ptr<ReturnMixHook> hook);
    void setDeviceMinus(std::optional<KorvessaAudioBus> bus);
    void setYieldsVirtualMic(bool yields);
    // While the desk yields the virtual microphone, what it carries instead: the mix thread
    // reads each block's stereo frames from it, so the ring keeps its one writer and its steady
    // pace. The desk keeps every source it was given until it goes.
    void setYieldedMicrophone(std::shared_ptr<YieldedMicrophone> source);
    void setVoiceDynamics(bool levels, bool ducks, float duckDB);
    // The media and page delay in -200 ... 500 ms, the microphones' in 0 ... 4000 ms; a value
    // beyond is held at the limit, one that is not a number counts as 0.
    static constexpr double minMediaSyncMs = -200, maxMediaSyncMs = 500, maxMicSyncMs = 4000;
    void setMediaSyncMs(double ms);
    void setMicSyncMs(double ms);
    double mediaSyncMs() const;
    double micSyncMs() const;

    // Main thread: a status line about the server, driver or devices, and each bus's peak.
    Signal<const std::string&> onStatus;
    Signal<const std::map<KorvessaAudioBus, float>&> onBusLevels;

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
    // Finds the processes of the chosen applications.
    static std::vector<int> pidsFromProc(const std::set<std::string>& keys);

    // Virtual audio driver (main thread).
    bool installed() const { return installed_; }
    bool isInstalling() const { return isInstalling_; }
    bool startedInstall() const { return startedInstall_; }
    // Installs and starts the virtual audio device; the composition root supplies it.
    class DriverInstaller {
    public:
        virtual ~DriverInstaller() = default;
        virtual std::optional<std::filesystem::path> bundledDriver() = 0;  // the module we ship
        virtual std::optional<std::filesystem::path> installedDriver() = 0;
        // Runs the installation off the main thread and reports its exit status.
        virtual void install(const std::filesystem::path& source, std::function<void(int status)> done) = 0;
    };
    // Held weakly; none: no driver to install.
    void setDriverInstaller(std::weak_ptr<DriverInstaller> installer) { driverInstaller_ = std::move(installer); }
    std::shared_ptr<DriverInstaller> driverInstaller() const { return driverInstaller_.lock(); }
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
    // Blocks a listener's thread fell too far behind to take.
    std::uint64_t lostBlocks() const;
    // Tries to open a microphone that sound arriving without one made.
    std::uint64_t microphoneAttempts() const { return microphoneAttempts_.load(); }
    static constexpr std::chrono::milliseconds microphoneRetryDelay {500};

private:
    friend struct DeskOutlets;
    friend class MeterOutlet;
    explicit AudioDesk(std::shared_ptr<VirtualMicrophonePort> port);
    void report(const std::string& text);
    void askForMicrophone();
    // After a program source's block was queued.
    void programQueued(KorvessaAudioBus source, bool silent);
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
    void restartDesktopTap();
    void queueCaptured(KorvessaAudioBus bus, std::span<const float> stereo, double rate);
    BusQueue& queueOf(KorvessaAudioBus bus);
    LiveInput& liveInputOf(std::array<std::atomic<LiveInput*>, KorvessaAudioBus::count>& inputs, KorvessaAudioBus bus);
    std::shared_ptr<PipeWireSession> ensureSession();
    void publishConfig();  // under lock_
    void deliverHere();    // a desk without its threads: the listeners, after a step

    std::shared_ptr<VirtualMicrophonePort> port_;
    std::atomic<bool> portOpen_ {false}, portTried_ {false};
    DispatchQueue deviceQueue_ {"korvessa.audio.device"};
    std::atomic<bool> feeding_ {false};

    // What one mix step reads of the settings, published whole to the mix thread.
    struct Config {
        BusControls controls {};
        std::int32_t deviceMinus = -1;  // a bus index, or none
        bool yields = false, levels = false, ducks = false;
        float duckDB = -12;
        double mediaSyncMs = 0, micSyncMs = 0;
    };
    mutable std::mutex lock_;  // the settings' writers and the tables of queues and inputs
    Config config_;            // under lock_
    SeqLock<Config> published_;
    // Made on first use by the producers, under lock_, and kept while the desk lives: the mix
    // thread reads them without a lock.
    std::array<std::atomic<BusQueue*>, KorvessaAudioBus::count> queues_ {};
    std::array<std::atomic<LiveInput*>, KorvessaAudioBus::count> liveInputs_ {}, pageInputs_ {};
    std::array<std::atomic<bool>, KorvessaAudioBus::count> liveOn_ {}, pageOn_ {};
    std::vector<std::unique_ptr<BusQueue>> ownedQueues_;
    std::vector<std::unique_ptr<LiveInput>> ownedInputs_;
    std::shared_ptr<TimedMediaAudio> timedMedia_;
    std::atomic<double> mediaAt_ {0};
    std::atomic<float> duckGain_ {1.0f};
    std::atomic<YieldedMicrophone*> yielded_ {nullptr};
    std::vector<std::shared_ptr<YieldedMicrophone>> yieldedKept_;  // under lock_
    std::unique_ptr<DeskOutlets> outlets_;
    // The bus the virtual microphone leaves out for translation (the returns' thread says which).
    std::atomic<std::int32_t> hookReturnBus_ {-1};
    // The return hook as the mix thread asks whether it takes part; like the yielded
    // microphones, every hook set stays alive while the desk lives.
    std::atomic<ReturnMixHook*> hook_ {nullptr};
    std::vector<std::shared_ptr<ReturnMixHook>> hooksKept_;  // under lock_

    // What one mix step works with: a copy of the settings taken when they change, and buffers
    // allocated once. Touched only by the thread that steps.
    struct StepState {
        std::uint64_t version = ~std::uint64_t(0);
        Config config;
        std::array<LiveInput*, KorvessaAudioBus::count> live {}, page {};
        std::array<ScratchSamples, KorvessaAudioBus::count> queued;  // this step's queue heads
        std::array<std::size_t, KorvessaAudioBus::count> queuedCount {};
        std::array<ScratchSamples, KorvessaAudioBus::count> returns;
        std::array<bool, KorvessaAudioBus::count> returnHas {};
        // The isolated blocks of this step, one after another in bus order, and which they are.
        ScratchSamples isolated;
        std::size_t isolatedCount = 0;
        std::uint32_t isolatedMask = 0, isolatedSilent = 0;
        ScratchSamples voice, untouched, levelled, media, delayed, block, mix, preClip, host, minus, yielded, speech;
        std::vector<float> delayLine;  // silent until the microphone's delay fills it
        std::array<ScratchSamples, 4> backs;  // the guests' return mixes, before the hook
        float speechLevel = 0;
        VoiceLeveler leveler;
        MusicDucker ducker;
        std::optional<KorvessaAudioBus> kept;
        std::size_t delayHead = 0, delayLength = 0;  // the microphone delay's ring in delayLine
        double processMs = 0;
        int voiceSteps = 0;
        double denoiseMs = 0;  // the noise removal's share, in the steps it ran
        int denoiseSteps = 0;
        // The steps' peaks since the meters' thread last had them, and where that was.
        std::array<float, KorvessaAudioBus::count> meterPeaks {};
        std::optional<std::int64_t> meterFrom;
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
    ScratchSamples micPacket_, micPending_, micResampled_;  // mix queue only
    std::size_t micPendingCount_ = 0;
    bool micPrimed_ = false;
    std::int64_t micHeardAt_ = 0;
    std::atomic<std::uint64_t> micBasic_ {0};  // packed StreamFormat, read whole by the input thread
    std::shared_ptr<PipeWireSession> session_;
    mutable std::mutex sessionLock_;
    // The microphone's deliveries on PipeWire's data thread: the desk outlives its stream.
    struct MicReceiver final : PipeWireStream::Receiver {
        AudioDesk& desk;
        explicit MicReceiver(AudioDesk& owner) : desk(owner) {}
        void received(std::span<const float> samples, std::uint32_t, PipeWireStream::Format format) noexcept override {
            InputBuffer buffer {samples.data(), samples.size() * sizeof(float), format.channels};
            desk.takeInput({&buffer, 1});
        }
    } micReceiver_ {*this};
    std::unique_ptr<PipeWireStream> micStream_;  // device queue only
    std::unique_ptr<HostVoiceIO> voiceIO_;            // device queue only
    std::atomic<bool> inputRunning_ {false};
    std::atomic<bool> ensurePending_ {false};  // one microphone request in flight at a time
    std::atomic<bool> askPending_ {false};     // one ask on the main queue at a time
    std::atomic<std::uint64_t> microphoneAttempts_ {0};
    std::atomic<bool> voiceIORunning_ {false};
    std::atomic<std::uint32_t> micDevice_ {0};
    double routeReopenAt_ = 0;
    std::atomic<bool> noiseOn_ {true};
    // Made before the mix thread starts and released after it ended; used only by the thread
    // that steps, which primes it when asked.
    std::unique_ptr<VoiceDenoiser> denoiser_;
    std::atomic<bool> primeWanted_ {false};
    ScratchSamples denoiseScratch_;
    int denoiseWarmup_ = 0;
    void primeNow();

    // The mix queue: the one thread that steps the mix, on the mix clock, taking the
    // microphone's frames as they come. The virtual microphone's ring has this one writer.
    std::thread mixThread_;
    Connection echoRoute_;  // the speakers' echo route changes (main thread)
    std::weak_ptr<DriverInstaller> driverInstaller_;

    // Meters: the meters' thread only.
    std::array<float, KorvessaAudioBus::count> meterPeaks_ {};
    double meterAt_ = 0;
    int silentInARow_ = 0;

    // Application and desktop capture.
    std::set<std::string> gameKeys_;
    bool tapsActive_ = false, gameCaptureReady_ = false, tapWatching_ = false;
    std::set<std::uint32_t> tapGame_;
    std::unique_ptr<AudioProcessTap> gameTap_;
    std::unique_ptr<AudioProcessTap> desktopTap_;
    std::vector<std::uint32_t> desktopLeftOut_;  // the game tap's streams, which the desktop leaves out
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
