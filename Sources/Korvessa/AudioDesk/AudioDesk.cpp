/*
 * Takes in the studio's sound sources, keeps the mixer's settings and starts and stops the mix
 * thread. Sources arrive through the ingest methods or a ProgramFeed, are brought to the mix rate
 * where needed and wait in a queue or live input per bus, which the mix thread finds through
 * atomic slots. Settings are changed in config_ under lock_ and published as a whole, so readers
 * need no lock. Status texts and meter levels go to the main queue, and listeners hang on
 * outlets_. Deferred work holds the desk weakly and mostly checks feeding_, since stop() may have
 * come first.
 */
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioDeskOutlets.hpp"
#include "Platform/StoredSwitch.hpp"
#include "Platform/PipeWire/AudioProcessTap.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/PipeWire/HostVoiceIO.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Korvessa/AudioDesk/SpeakerEcho.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"

#include "EchoProcessing/VoiceDenoiser.hpp"
#include "KorvessaCore/Audio/AudioMath.hpp"
#include "KorvessaCore/Audio/BusQueue.hpp"
#include "KorvessaCore/Audio/LiveInput.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include "Platform/HostClock.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <cmath>
#include <time.h>
#include <utility>

namespace korvessa {

namespace {

// The key is built from the bus's raw value, so changing a raw value orphans the settings saved
// under it.
std::string muteKey(KorvessaAudioBus bus) { return "korvessa.mix." + std::string(bus.rawValue()) + ".mute"; }
std::string volumeKey(KorvessaAudioBus bus) { return "korvessa.mix." + std::string(bus.rawValue()) + ".vol"; }

} // namespace

// The desk must be owned by a shared_ptr: start() and the session listener use weak_from_this, and
// feeds use shared_from_this.
std::shared_ptr<AudioDesk> AudioDesk::make(std::shared_ptr<VirtualMicrophonePort> port) {
    return std::shared_ptr<AudioDesk>(new AudioDesk(std::move(port)));
}

AudioDesk::AudioDesk(std::shared_ptr<VirtualMicrophonePort> port)
    : port_(std::move(port)), timedMedia_(std::make_shared<TimedMediaAudio>()),
      outlets_(std::make_unique<DeskOutlets>(*this, hookReturnBus_)) {
    virtualMicOn = storedSwitch("korvessa.virtual.mic").value_or(true);
    virtualSpeakerOn = storedSwitch("korvessa.virtual.speaker").value_or(true);
    config_.levels = VoiceDynamicsSettings::levels();
    config_.ducks = VoiceDynamicsSettings::ducks();
    config_.duckDB = VoiceDynamicsSettings::duckDB();
    // Published before any thread starts, so the first reader finds the stored voice settings and
    // not an empty config.
    publishConfig();
    micBasic_.store(0);
    micPacket_.resize(micRingFloats);
    micPending_.resize(48000);
    micResampled_.resize(4 * micRingFloats);
    // The buffers of a step, for blocks up to this long: a steady mix allocates nothing.
    constexpr std::size_t frames = 8192, samples = 2 * frames;
    for (auto* buffer : {&step_.voice, &step_.untouched, &step_.levelled, &step_.delayed}) buffer->resize(frames);
    for (auto* buffer : {&step_.media, &step_.block, &step_.mix, &step_.preClip, &step_.host, &step_.minus, &step_.yielded,
                         &step_.speech})
        buffer->resize(samples);
    for (auto& buffer : step_.queued) buffer.resize(samples);
    for (auto& buffer : step_.returns) buffer.resize(samples);
    for (auto& buffer : step_.backs) buffer.resize(samples);
    step_.isolated.resize(samples * (KorvessaAudioBus::count + 1));
    step_.delayLine.resize(5 * 48000);
    denoiseScratch_.resize(frames);
}

// stop() does not join the mix thread when called on that very thread, so a thread may be left to
// join here. outlets_ is then stopped a second time, which it has to tolerate.
AudioDesk::~AudioDesk() {
    if (feeding_.load()) stop();
    if (mixThread_.joinable()) {
        mixWake_.notify();
        mixThread_.join();
    }
    outlets_->stop();
}

std::shared_ptr<PipeWireSession> AudioDesk::session() const {
    std::lock_guard guard(sessionLock_);
    return session_;
}

// Connects on first need and keeps the session. The lock is held while connecting, so two callers
// cannot open two sessions. A failed connect leaves session_ null and is tried again on the next
// call, so callers must be ready for null.
std::shared_ptr<PipeWireSession> AudioDesk::ensureSession() {
    std::lock_guard guard(sessionLock_);
    if (!session_) {
        if (auto connected = PipeWireSession::connect()) {
            session_ = std::move(*connected);
            // Sources come and go and the default source changes while the studio runs.
            std::weak_ptr<AudioDesk> weak = weak_from_this();
            sessionWatch_ = session_->addListener([weak](PipeWireSession::Change change) {
                if (change != PipeWireSession::Change::nodes && change != PipeWireSession::Change::defaults) return;
                if (auto desk = weak.lock()) desk->devicesChanged();
            });
        }
    }
    return session_;
}

// May be called from any thread that holds the desk: onStatus runs on the main queue, and is
// skipped if the desk has gone by then.
void AudioDesk::report(const std::string& text) {
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    DispatchQueue::main().async([weak, text] {
        if (auto desk = weak.lock()) desk->onStatus(text);
    });
}

// ---- lifecycle ----

void AudioDesk::start() {
    // A second start while feeding does nothing, so the clock, the buses and the threads are not
    // set up twice.
    if (feeding_.load()) return;
    // The ring is mapped here, once: a port that cannot be used is said once and left alone.
    const bool open = port_ && port_->open();
    portOpen_ = open;
    portTried_ = true;
    if (port_ && !open) {
        ShowTrace::say("audioDesk.start virtual microphone ring unusable");
        report(L10n::t("audio.status.virtualMicFailed"));
    }
    if (port_) port_->setSpeakerEnabled(virtualSpeakerOn.load());
    if (const auto installer = driverInstaller()) installed_ = installer->installedDriver().has_value();
    if (auto rate = UserDefaults::standard().object("korvessa.mic.rate"); rate && rate->is_number()) {
        // A stored rate that is zero, negative or not finite is passed over and captureRate keeps
        // its value.
        double r = rate->get<double>();
        if (std::isfinite(r) && r > 0) captureRate = r;
    }
    loadBuses();
    denoiser_ = VoiceDenoiser::create();
    primeNow();
    // Set before the work below is queued, because those blocks return at once when they find it
    // false.
    feeding_ = true;
    ShowTrace::say("audioDesk.start feeding");

    // The mix queue steps on its own clock, microphone or not; its listeners on theirs.
    if (mixThread_.joinable()) mixThread_.join();
    outlets_->start();
    // Origin and position are reset while no mix thread runs, so the new one counts from zero
    // against a fresh clock reading.
    mixOrigin_ = HostClock::nowNanos();
    mixPosition_ = 0;
    mixRunning_ = true;
    mixThread_ = std::thread([this] { runMix(); });

    std::weak_ptr<AudioDesk> weak = weak_from_this();
    DispatchQueue::main().async([weak] {
        auto desk = weak.lock();
        if (!desk) return;
        auto& echo = SpeakerEcho::shared();
        desk->echoRoute_ = echo.onRouteChange.connect([weak] {
            if (auto d = weak.lock()) d->echoRouteChanged();
        });
        // ensureSession() may connect here or on the device queue, whichever comes first; the
        // other gets the same session.
        echo.start(desk->ensureSession());
    });
    DispatchQueue::main().async([weak] {
        auto desk = weak.lock();
        if (desk && desk->feeding_.load()) desk->startDesktop();
    });
    // Opening a microphone can take a while, so it is done away from the caller. feeding_ is
    // looked at again because stop() may have run in between.
    deviceQueue_.async([weak] {
        auto desk = weak.lock();
        if (!desk || !desk->feeding_.load()) return;
        desk->ensureSession();
        desk->startMicrophone(desk->savedMic());
    });
}

// Order matters: feeding_ drops first so that queued work backs off, then inputs and taps close,
// then the mix thread is joined, and the outlets stop last so that blocks already made still reach
// them.
void AudioDesk::stop() {
    feeding_ = false;
    mixWake_.notify();
    DispatchQueue::main().async([] { SpeakerEcho::shared().stop(); });
    // Waits until the input is closed, so it must not be called from work running on deviceQueue_.
    deviceQueue_.sync([this] { stopInput(); });
    ++tapSyncGeneration_;
    tapsActive_ = false;
    gameCaptureReady_ = false;
    gameTap_.reset();
    tapGame_.clear();
    desktopTap_.reset();
    // A thread cannot join itself; called from the mix thread, the join is left to the next
    // start() or the destructor.
    if (mixThread_.joinable() && mixThread_.get_id() != std::this_thread::get_id()) mixThread_.join();
    mixRunning_ = false;
    // The listeners have every block the mix made.
    outlets_->stop();
    denoiser_.reset();
}

void AudioDesk::setVirtualSpeakerOn(bool on) {
    // Remembered even without a port or before start(), which passes the value on once the port is
    // open.
    virtualSpeakerOn = on;
    if (port_) port_->setSpeakerEnabled(on);
}

// True only when the driver is installed, the desk is feeding, the switch is on and the microphone
// device is present. Without an installer to ask, the last known installed_ is used.
bool AudioDesk::isActive() {
    if (const auto installer = driverInstaller()) installed_ = installer->installedDriver().has_value();
    return installed_ && feeding_.load() && virtualMicOn.load() && device(VirtualAudioDevices::kMicrophoneUid).has_value();
}

// ---- buses ----

void AudioDesk::setBus(KorvessaAudioBus bus, std::optional<bool> muted, std::optional<float> volume) {
    {
        std::lock_guard guard(lock_);
        AudioBusControl& control = config_.controls[static_cast<std::size_t>(bus.index())];
        if (muted) control.muted = *muted;
        if (volume) {
            float v = *volume;
            // Negative or NaN volume becomes 0 and anything above 2 becomes 2, so 3.5 is stored as
            // 2.0 and -0.5 as 0.
            if (std::isnan(v) || v < 0) v = 0;
            control.volume = std::min(v, 2.0f);
        }
        publishConfig();
    }
    persistBuses();
}

void AudioDesk::loadBuses() {
    auto& defaults = UserDefaults::standard();
    auto load = [&](KorvessaAudioBus bus) {
        // Starts from the control's defaults, so a missing volume keeps the default. A mute value
        // that is not a boolean counts as not muted.
        AudioBusControl control;
        auto mute = defaults.object(muteKey(bus));
        control.muted = mute && mute->is_boolean() && mute->get<bool>();
        auto vol = defaults.object(volumeKey(bus));
        if (vol && vol->is_number()) {
            // Stored and imported settings are outside input: keep the volume within the
            // range the faders and setBus allow.
            double v = vol->get<double>();
            // Stored 5.0 loads as 2.0. A value that is not finite loads as 1.0, since clamp would
            // let a NaN through.
            control.volume = std::isfinite(v) ? static_cast<float>(std::clamp(v, 0.0, 2.0)) : 1.0f;
        }
        std::lock_guard guard(lock_);
        config_.controls[static_cast<std::size_t>(bus.index())] = control;
        publishConfig();
    };
    for (auto bus : KorvessaAudioBus::allCases())
        if (bus != KorvessaAudioBus::mic) load(bus);
    load(KorvessaAudioBus::mic);
}

void AudioDesk::persistBuses() {
    // Works from a copy, so lock_ is not held while the settings are written.
    BusControls copy = busControls();
    auto& defaults = UserDefaults::standard();
    for (auto bus : KorvessaAudioBus::allCases()) {
        const auto& control = copy[static_cast<std::size_t>(bus.index())];
        defaults.set(muteKey(bus), control.muted);
        defaults.set(volumeKey(bus), control.volume);
    }
}

AudioDesk::BusControls AudioDesk::busControls() const {
    std::lock_guard guard(lock_);
    return config_.controls;
}

// Does not wait: when the published config cannot be read at this moment the answer is nullopt,
// and the caller should keep what it had.
std::optional<AudioBusControl> AudioDesk::publishedBus(KorvessaAudioBus bus) const {
    Config config;
    if (!published_.tryLoad(config)) return std::nullopt;
    return config.controls[static_cast<std::size_t>(bus.index())];
}

std::size_t AudioDesk::queuedSamples(KorvessaAudioBus bus) const {
    // A null slot means nothing has been queued on this bus yet; asking does not create the queue.
    const BusQueue* queue = queues_[static_cast<std::size_t>(bus.index())].load(std::memory_order_acquire);
    return queue ? queue->waiting() : 0;
}

float AudioDesk::duckGain() const { return duckGain_.load(); }

std::uint64_t AudioDesk::lostBlocks() const { return outlets_->lost(); }

// ---- settings and listeners ----

void AudioDesk::publishConfig() { published_.store(config_); }

void AudioDesk::listen(std::shared_ptr<MixListener> listener) { outlets_->program.attach(std::move(listener)); }
void AudioDesk::listen(std::shared_ptr<IsolatedListener> listener) { outlets_->isolated.attach(std::move(listener)); }
void AudioDesk::listen(std::shared_ptr<ReturnListener> listener) { outlets_->returns.attach(std::move(listener)); }
void AudioDesk::listen(std::shared_ptr<CaptionVoiceListener> listener) { outlets_->captions.attach(std::move(listener)); }
void AudioDesk::listen(std::shared_ptr<TranslationVoiceListener> listener) {
    outlets_->translation.attach(std::move(listener));
}
void AudioDesk::listen(std::shared_ptr<MicWatcher> watcher) { outlets_->mic.attach(std::move(watcher)); }
void AudioDesk::setReturnHook(std::shared_ptr<ReturnMixHook> hook) {
    // -1 stands for no return bus, and is set before the hook itself is withdrawn.
    if (!hook) hookReturnBus_ = -1;
    {
        std::lock_guard guard(lock_);
        // The slot holds a bare pointer, so hooksKept_ owns every hook that was set until the desk
        // goes: a reader may still be using an earlier one. The list grows with each call that
        // sets a hook.
        hook_.store(hook.get(), std::memory_order_release);
        if (hook) hooksKept_.push_back(hook);
    }
    outlets_->returns.attach(std::move(hook));
}
void AudioDesk::setYieldedMicrophone(std::shared_ptr<YieldedMicrophone> source) {
    std::lock_guard guard(lock_);
    // The pointer is taken before source is moved into the list below; a null source just clears
    // the slot.
    yielded_.store(source.get(), std::memory_order_release);
    // The mix thread may still be reading one it had: none goes before the desk.
    if (source) yieldedKept_.push_back(std::move(source));
}
void AudioDesk::setDeviceMinus(std::optional<KorvessaAudioBus> bus) {
    std::lock_guard guard(lock_);
    // Kept as a bus index, with -1 for none.
    config_.deviceMinus = bus ? bus->index() : -1;
    publishConfig();
}
void AudioDesk::setYieldsVirtualMic(bool yields) {
    std::lock_guard guard(lock_);
    config_.yields = yields;
    publishConfig();
}
void AudioDesk::setVoiceDynamics(bool levels, bool ducks, float duckDB) {
    std::lock_guard guard(lock_);
    config_.levels = levels;
    config_.ducks = ducks;
    config_.duckDB = duckDB;
    publishConfig();
}
// Stored and imported delays are outside input: each is held to what its controls can set (the
// microphone's slider with the live portrait's delay on top), else the inputs it delays would
// wait for more sound than they ever keep and stay silent.
void AudioDesk::setMediaSyncMs(double ms) {
    std::lock_guard guard(lock_);
    // Not finite becomes 0 instead of a limit: clamp returns NaN unchanged, and an infinite delay
    // is treated as no setting at all.
    config_.mediaSyncMs = std::isfinite(ms) ? std::clamp(ms, minMediaSyncMs, maxMediaSyncMs) : 0.0;
    publishConfig();
}
void AudioDesk::setMicSyncMs(double ms) {
    std::lock_guard guard(lock_);
    config_.micSyncMs = std::isfinite(ms) ? std::clamp(ms, 0.0, maxMicSyncMs) : 0.0;
    publishConfig();
}
double AudioDesk::mediaSyncMs() const {
    std::lock_guard guard(lock_);
    return config_.mediaSyncMs;
}
double AudioDesk::micSyncMs() const {
    std::lock_guard guard(lock_);
    return config_.micSyncMs;
}

// ---- ingest ----

void AudioDesk::askForMicrophone() {
    // While a request is in flight or waits out its retry delay, an ask would change nothing
    // but still wake the main thread, many times a second for as long as sound flows.
    if (inputRunning_.load() || ensurePending_.load(std::memory_order_acquire)) return;
    // Sound comes in many blocks a second: one ask waits on the main queue, the rest join it.
    if (askPending_.exchange(true, std::memory_order_acq_rel)) return;
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    DispatchQueue::main().async([weak] {
        auto desk = weak.lock();
        if (!desk) return;
        // Cleared before the request is made, so sound arriving during ensureMicrophone() can
        // queue a new ask and is not lost.
        desk->askPending_.store(false, std::memory_order_release);
        desk->ensureMicrophone();
    });
}

namespace {

// A bus's queue or input, made on first use: the mix thread reads the slot without a lock, and
// makers race only with each other, under `lock`.
template <typename T>
T& madeOnce(std::atomic<T*>& slot, std::vector<std::unique_ptr<T>>& owned, std::mutex& lock) {
    // The usual case takes no lock. This acquire pairs with the release below, so whoever sees the
    // pointer also sees a finished object.
    if (T* made = slot.load(std::memory_order_acquire)) return *made;
    std::lock_guard guard(lock);
    // Looked at again under the lock: another maker may have filled the slot while this one
    // waited, and a second object would split the bus's sound in two.
    if (T* made = slot.load(std::memory_order_acquire)) return *made;
    // The vector holds pointers, so growing it does not move the objects, and references handed
    // out earlier stay good.
    owned.push_back(std::make_unique<T>());
    slot.store(owned.back().get(), std::memory_order_release);
    return *owned.back();
}

} // namespace

// Takes lock_ when the queue does not exist yet, so it must not be called with lock_ held.
BusQueue& AudioDesk::queueOf(KorvessaAudioBus bus) {
    return madeOnce(queues_[static_cast<std::size_t>(bus.index())], ownedQueues_, lock_);
}

LiveInput& AudioDesk::liveInputOf(std::array<std::atomic<LiveInput*>, KorvessaAudioBus::count>& inputs, KorvessaAudioBus bus) {
    return madeOnce(inputs[static_cast<std::size_t>(bus.index())], ownedInputs_, lock_);
}

// Accepts only camera, microphone and guest buses; other buses are ignored. The block goes in at
// its own rate, with no conversion here.
void AudioDesk::ingestLive(std::span<const float> samples, double rate, KorvessaAudioBus source) {
    if (!source.cameraOrdinal() && !source.micOrdinal() && !source.guestOrdinal()) return;
    const auto index = static_cast<std::size_t>(source.index());
    LiveInput& input = liveInputOf(liveInputs_, source);
    // A live input that was dropped starts afresh when its sound comes back.
    if (!liveOn_[index].exchange(true, std::memory_order_acq_rel)) input.restart();
    input.push(samples, rate);
    askForMicrophone();
}

void AudioDesk::dropLiveInput(KorvessaAudioBus source) {
    // Only lowers the flag. The input itself stays, because the mix thread may hold its pointer;
    // the restart waits for the next block.
    liveOn_[static_cast<std::size_t>(source.index())].store(false, std::memory_order_release);
}

void AudioDesk::ingestProgram(std::span<const float> samples, double rate, KorvessaAudioBus source) {
    // The microphone and the desktop have capture paths of their own and are refused here.
    if (source == KorvessaAudioBus::mic || source == KorvessaAudioBus::desktop) return;
    // Written as a negation so that a NaN rate is refused along with zero and negative ones.
    if (samples.size() < 2 || !(rate > 0)) return;
    // Declared outside the branch because samples may point into it until the block is queued.
    std::vector<float> resampled;
    if (std::fabs(rate - mixRate) > 1) {
        resampled = AudioMath::resampleStereo(samples, rate, mixRate);
        samples = resampled;
    }
    // Peak below about -62 dB of full scale counts as silence. Only the web bus makes use of this,
    // in programQueued().
    bool silent = AudioMath::maxMagnitude(samples) <= 0.0008f;
    const auto index = static_cast<std::size_t>(source.index());
    if (source == KorvessaAudioBus::web || source == KorvessaAudioBus::conference) {
        LiveInput& input = liveInputOf(pageInputs_, source);
        if (!pageOn_[index].exchange(true, std::memory_order_acq_rel)) input.restart();
        input.push(samples, mixRate);
    } else {
        queueOf(source).append(samples);
    }
    programQueued(source, silent);
}

void AudioDesk::programQueued(KorvessaAudioBus source, bool silent) {
    // Cameras, effects and calls leave the desktop capture alone, and so does a silent web page. A
    // silent conference block does not: it still stamps mediaAt_ and clears the desktop queue.
    bool own = source.cameraOrdinal() || source == KorvessaAudioBus::effects || source == KorvessaAudioBus::call;
    if (!own && !(source == KorvessaAudioBus::web && silent)) {
        // Studio sound that also plays through the speakers would reach the mix a
        // second time through the desktop capture.
        mediaAt_.store(HostClock::nowSeconds(), std::memory_order_release);
        queueOf(KorvessaAudioBus::desktop).clear();
    }
    askForMicrophone();
}

// Gives a long-lived producer its own way into a bus, with the queue looked up once. Null for the
// microphone, the desktop and the two page buses, which use pageFeed().
std::unique_ptr<AudioDesk::ProgramFeed> AudioDesk::programFeed(KorvessaAudioBus bus) {
    if (bus == KorvessaAudioBus::mic || bus == KorvessaAudioBus::desktop || bus == KorvessaAudioBus::web ||
        bus == KorvessaAudioBus::conference)
        return nullptr;
    queueOf(KorvessaAudioBus::desktop);  // made now: a feed's block only clears it
    return std::unique_ptr<ProgramFeed>(new ProgramFeed(shared_from_this(), bus, &queueOf(bus), nullptr));
}

std::unique_ptr<AudioDesk::ProgramFeed> AudioDesk::pageFeed(KorvessaAudioBus bus) {
    if (bus != KorvessaAudioBus::web && bus != KorvessaAudioBus::conference) return nullptr;
    // Made in advance for the same reason as in programFeed(): programQueued() clears this queue
    // with each audible block.
    queueOf(KorvessaAudioBus::desktop);
    return std::unique_ptr<ProgramFeed>(new ProgramFeed(shared_from_this(), bus, nullptr, &liveInputOf(pageInputs_, bus)));
}

std::unique_ptr<AudioDesk::ProgramFeed> AudioDesk::liveFeed(KorvessaAudioBus bus) {
    if (!bus.cameraOrdinal() && !bus.micOrdinal() && !bus.guestOrdinal()) return nullptr;
    return std::unique_ptr<ProgramFeed>(new ProgramFeed(shared_from_this(), bus, nullptr, &liveInputOf(liveInputs_, bus), true));
}

// Exactly one of queue and page is set. The claim may yield no ring, and push() then takes the
// shared path. The feed holds the desk strongly, so the queue or input outlives it.
AudioDesk::ProgramFeed::ProgramFeed(std::shared_ptr<AudioDesk> desk, KorvessaAudioBus bus, BusQueue* queue, LiveInput* page, bool live)
    : desk_(std::move(desk)), bus_(bus), queue_(queue), page_(page), live_(live), ring_(queue ? queue->claim() : page->claim()) {
    // Room for 8192 stereo frames, so converting blocks up to that length allocates nothing.
    resampled_.reserve(2 * 8192);
}

AudioDesk::ProgramFeed::~ProgramFeed() {
    // Gives the claimed ring back so it can be claimed again. desk_ is still held while this body
    // runs.
    if (!ring_) return;
    if (queue_) queue_->release(*ring_);
    else page_->release(*ring_);
}

void AudioDesk::ProgramFeed::push(std::span<const float> stereo, double rate) {
    if (stereo.size() < 2 || !(rate > 0)) return;
    if (std::fabs(rate - mixRate) > 1) {
        // Sized for the expected frames, then cut to the frames really written, two floats to a
        // frame. resampled_ is reused between calls, so one feed must not be pushed from two
        // threads at once.
        resampled_.resize(2 * AudioMath::resampledFrames(stereo.size() / 2, rate, mixRate));
        stereo = std::span<const float>(resampled_).first(2 * AudioMath::resampleStereoInto(stereo, rate, mixRate, resampled_));
    }
    if (queue_) {
        if (ring_) queue_->appendOwn(*ring_, stereo);
        else queue_->append(stereo);
        // Silence is not measured here: it matters for the web bus alone, and web never has a
        // queue feed.
        desk_->programQueued(bus_, false);
        return;
    }
    // A page's or live input that was dropped starts afresh when its sound comes back.
    auto& on = live_ ? desk_->liveOn_ : desk_->pageOn_;
    if (!on[static_cast<std::size_t>(bus_.index())].exchange(true, std::memory_order_acq_rel)) page_->restart();
    if (ring_) page_->pushOwn(*ring_, stereo);
    else page_->push(stereo, mixRate);
    // Live inputs skip programQueued(), so a camera or guest does not hold back the desktop
    // capture.
    if (live_) desk_->askForMicrophone();
    else desk_->programQueued(bus_, AudioMath::maxMagnitude(stereo) <= 0.0008f);
}

// Takes media that carries its own place on the media clock. The clock's generation goes along
// with the block, tying it to the timeline it was made for.
void AudioDesk::ingestTimedMedia(std::span<const float> samples, double rate, double mediaStart) {
    if (samples.size() < 2 || !(rate > 0)) return;
    std::vector<float> resampled;
    if (std::fabs(rate - mixRate) > 1) {
        resampled = AudioMath::resampleStereo(samples, rate, mixRate);
        samples = resampled;
    }
    timedMedia_->push(samples, mediaStart, mediaClock->generation());
    auto now = mediaClock->now();
    // Media may arrive well before it is heard. With the clock at 10.0 s and a block starting at
    // 12.5 s, mediaAt_ is set 2.5 s ahead; a late block, or a clock without a time, counts as now.
    double ahead = now ? std::max(mediaStart - now->first, 0.0) : 0.0;
    mediaAt_.store(HostClock::nowSeconds() + ahead, std::memory_order_release);
    queueOf(KorvessaAudioBus::desktop).clear();
    askForMicrophone();
}

// Converts and queues only. It neither stamps mediaAt_ nor asks for the microphone, so the caller
// decides about that.
void AudioDesk::queueCaptured(KorvessaAudioBus bus, std::span<const float> stereo, double rate) {
    if (stereo.empty()) return;
    std::vector<float> resampled;
    if (std::fabs(rate - mixRate) > 1) {
        resampled = AudioMath::resampleStereo(stereo, rate, mixRate);
        stereo = resampled;
    }
    queueOf(bus).append(stereo);
}

void AudioDesk::ingestGame(std::span<const float> stereo, double rate) {
    if (stereo.empty()) return;
    queueCaptured(KorvessaAudioBus::game, stereo, rate);
    // Game sound never drives the mix itself: it asks for the microphone.
    askForMicrophone();
}

// ---- meters ----

void AudioDesk::publishLevels(std::span<const float> peaks) {
    std::array<float, KorvessaAudioBus::count> copy {};
    std::size_t n = std::min(meterPeaks_.size(), peaks.size());
    for (std::size_t i = 0; i < n; ++i) meterPeaks_[i] = std::max(meterPeaks_[i], peaks[i]);
    double now = HostClock::nowSeconds();
    // The mix hands its peaks over a thirtieth of a second of mix at a time; a few ms of the
    // threads' jitter must not turn every other of those into a skipped post.
    if (now - meterAt_ < 1.0 / 30.0 - 0.005) return;
    meterAt_ = now;
    copy = meterPeaks_;
    // Cleared once copied, so the next post shows only what came after this one.
    meterPeaks_.fill(0);
    // A bar falls a step per post: once every bar is at its floor, more silence changes
    // nothing and the main thread is left alone.
    const bool silent = std::all_of(copy.begin(), copy.end(), [](float peak) { return peak < 1e-5f; });
    // Counts silent posts in a row and stops at silentPosts + 1, so it cannot overflow. The first
    // silentPosts of them still go out, letting the bars fall; one audible post sets it back to 0.
    silentInARow_ = silent ? std::min(silentInARow_ + 1, silentPosts + 1) : 0;
    if (silentInARow_ > silentPosts) return;
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    DispatchQueue::main().async([weak, copy] {
        auto desk = weak.lock();
        if (!desk) return;
        ShowTrace::count("audio.meter");
        std::map<KorvessaAudioBus, float> levels;
        // A peak's place in the array is the bus's index, which is turned back into the bus here.
        for (std::size_t i = 0; i < copy.size(); ++i)
            levels[KorvessaAudioBus(static_cast<KorvessaAudioBus::Value>(i))] = copy[i];
        desk->onBusLevels(levels);
    });
}

} // namespace korvessa
