#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioCaptureStream.hpp"
#include "Korvessa/AudioDesk/AudioProcessTap.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Korvessa/AudioDesk/HostVoiceIO.hpp"
#include "Korvessa/AudioDesk/PipeWireSession.hpp"
#include "Korvessa/AudioDesk/SpeakerEcho.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"

#include "EchoProcessing/VoiceDenoiser.hpp"
#include "KorvessaCore/Audio/AudioMath.hpp"
#include "KorvessaCore/Audio/LiveInput.hpp"

#include "Platform/HostClock.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <cmath>
#include <time.h>

namespace korvessa {

namespace {

bool readBoolDefaultTrue(const char* key) {
    auto value = UserDefaults::standard().object(key);
    return !(value && value->is_boolean()) || value->get<bool>();
}

std::string muteKey(KorvessaAudioBus bus) { return "korvessa.mix." + std::string(bus.rawValue()) + ".mute"; }
std::string volumeKey(KorvessaAudioBus bus) { return "korvessa.mix." + std::string(bus.rawValue()) + ".vol"; }

} // namespace

std::shared_ptr<AudioDesk> AudioDesk::make(VirtualMicrophonePort port) {
    return std::shared_ptr<AudioDesk>(new AudioDesk(std::move(port)));
}

AudioDesk::AudioDesk(VirtualMicrophonePort port)
    : port_(std::move(port)), timedMedia_(std::make_shared<TimedMediaAudio>()) {
    virtualMicOn = readBoolDefaultTrue("korvessa.virtual.mic");
    virtualSpeakerOn = readBoolDefaultTrue("korvessa.virtual.speaker");
    levelsVoice_ = VoiceDynamicsSettings::levels();
    ducksMusic_ = VoiceDynamicsSettings::ducks();
    duckDB_ = VoiceDynamicsSettings::duckDB();
    micBasic_.store(0);
    micPacket_.resize(micRingFloats);
    micPending_.resize(48000);
}

AudioDesk::~AudioDesk() {
    if (feeding_.load()) stop();
    if (mixThread_.joinable()) {
        mixWake_.notify();
        mixThread_.join();
    }
}

void AudioDesk::setVirtualMicrophonePort(VirtualMicrophonePort port) {
    std::lock_guard guard(lock_);
    port_ = std::move(port);
    ++configVersion_;
}

std::shared_ptr<PipeWireSession> AudioDesk::session() const {
    std::lock_guard guard(sessionLock_);
    return session_;
}

std::shared_ptr<PipeWireSession> AudioDesk::ensureSession() {
    std::lock_guard guard(sessionLock_);
    if (!session_) {
        session_ = PipeWireSession::connect();
        if (session_) {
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

void AudioDesk::report(const std::string& text) {
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    DispatchQueue::main().async([weak, text] {
        if (auto desk = weak.lock())
            if (desk->onStatus) desk->onStatus(text);
    });
}

// ---- lifecycle ----

void AudioDesk::start() {
    if (feeding_.load()) return;
    VirtualMicrophonePort port;
    {
        std::lock_guard guard(lock_);
        port = port_;
    }
    if (port.openWriter) port.openWriter();
    if (port.setSpeakerEnabled) port.setSpeakerEnabled(virtualSpeakerOn.load());
    if (driverInstaller.installedDriver) installed_ = driverInstaller.installedDriver().has_value();
    if (auto rate = UserDefaults::standard().object("korvessa.mic.rate"); rate && rate->is_number()) {
        double r = rate->get<double>();
        if (std::isfinite(r) && r > 0) captureRate = r;
    }
    loadBuses();
    {
        std::lock_guard guard(denoiseLock_);
        denoiser_ = VoiceDenoiser::create();
    }
    primeDenoiser();
    feeding_ = true;
    ShowTrace::say("audioDesk.start feeding");

    // The mix queue steps on its own clock, microphone or not.
    if (mixThread_.joinable()) mixThread_.join();
    mixOrigin_ = HostClock::nowNanos();
    mixPosition_ = 0;
    mixRunning_ = true;
    mixThread_ = std::thread([this] { runMix(); });

    std::weak_ptr<AudioDesk> weak = weak_from_this();
    DispatchQueue::main().async([weak] {
        auto desk = weak.lock();
        if (!desk) return;
        auto& echo = SpeakerEcho::shared();
        echo.onRouteChange = [weak] {
            if (auto d = weak.lock()) d->echoRouteChanged();
        };
        echo.start(desk->ensureSession());
    });
    DispatchQueue::main().async([weak] {
        auto desk = weak.lock();
        if (desk && desk->feeding_.load()) desk->startDesktop();
    });
    deviceQueue_.async([weak] {
        auto desk = weak.lock();
        if (!desk || !desk->feeding_.load()) return;
        desk->ensureSession();
        desk->startMicrophone(desk->savedMic());
    });
}

void AudioDesk::stop() {
    feeding_ = false;
    mixWake_.notify();
    DispatchQueue::main().async([] { SpeakerEcho::shared().stop(); });
    deviceQueue_.sync([this] { stopInput(); });
    {
        std::lock_guard guard(denoiseLock_);
        denoiser_.reset();
    }
    ++tapSyncGeneration_;
    tapsActive_ = false;
    gameCaptureReady_ = false;
    gameTap_.reset();
    tapGame_.clear();
    desktopTap_.reset();
    if (mixThread_.joinable() && mixThread_.get_id() != std::this_thread::get_id()) mixThread_.join();
    mixRunning_ = false;
}

void AudioDesk::setVirtualSpeakerOn(bool on) {
    virtualSpeakerOn = on;
    VirtualMicrophonePort port;
    {
        std::lock_guard guard(lock_);
        port = port_;
    }
    if (port.setSpeakerEnabled) port.setSpeakerEnabled(on);
}

bool AudioDesk::isActive() {
    if (driverInstaller.installedDriver) installed_ = driverInstaller.installedDriver().has_value();
    return installed_ && feeding_.load() && virtualMicOn.load() && device(VirtualAudioDevices::kMicrophoneUid).has_value();
}

// ---- buses ----

void AudioDesk::setBus(KorvessaAudioBus bus, std::optional<bool> muted, std::optional<float> volume) {
    {
        std::lock_guard guard(lock_);
        AudioBusControl& control = busControls_[static_cast<std::size_t>(bus.index())];
        if (muted) control.muted = *muted;
        if (volume) {
            float v = *volume;
            if (std::isnan(v) || v < 0) v = 0;
            control.volume = std::min(v, 2.0f);
        }
        ++configVersion_;
    }
    persistBuses();
}

void AudioDesk::loadBuses() {
    auto& defaults = UserDefaults::standard();
    auto load = [&](KorvessaAudioBus bus) {
        AudioBusControl control;
        auto mute = defaults.object(muteKey(bus));
        control.muted = mute && mute->is_boolean() && mute->get<bool>();
        auto vol = defaults.object(volumeKey(bus));
        if (vol && vol->is_number()) {
            // Stored and imported settings are outside input: keep the volume within the
            // range the faders and setBus allow.
            double v = vol->get<double>();
            control.volume = std::isfinite(v) ? static_cast<float>(std::clamp(v, 0.0, 2.0)) : 1.0f;
        }
        std::lock_guard guard(lock_);
        busControls_[static_cast<std::size_t>(bus.index())] = control;
        ++configVersion_;
    };
    for (auto bus : KorvessaAudioBus::allCases())
        if (bus != KorvessaAudioBus::mic) load(bus);
    load(KorvessaAudioBus::mic);
}

void AudioDesk::persistBuses() {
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
    return busControls_;
}

std::size_t AudioDesk::queuedSamples(KorvessaAudioBus bus) const {
    std::lock_guard guard(lock_);
    return busBuffers_[static_cast<std::size_t>(bus.index())].size();
}

float AudioDesk::duckGain() const { return duckGain_.load(); }

// ---- callbacks ----

void AudioDesk::setOnMix(std::function<void(const MixBlock&)> callback) {
    std::lock_guard guard(lock_);
    onMix_ = std::move(callback);
    ++configVersion_;
}
void AudioDesk::setOnVoice(std::function<void(std::span<const float>, double)> callback) {
    std::lock_guard guard(lock_);
    onVoice_ = std::move(callback);
    ++configVersion_;
}
void AudioDesk::setYieldedMicSource(std::function<void(std::span<float>)> source) {
    std::lock_guard guard(lock_);
    yieldedMicSource_ = std::move(source);
    ++configVersion_;
}
void AudioDesk::setOnCaptionVoice(std::function<void(std::span<const float>, double)> callback) {
    std::lock_guard guard(lock_);
    onCaptionVoice_ = std::move(callback);
    ++configVersion_;
}
void AudioDesk::setIsolatedTap(std::function<void(const BusBlocks&, std::int64_t)> callback) {
    std::lock_guard guard(lock_);
    isolatedTap_ = std::move(callback);
    ++configVersion_;
}
void AudioDesk::setReturnTap(std::function<void(KorvessaAudioBus, std::span<const float>)> callback) {
    std::lock_guard guard(lock_);
    returnTap_ = std::move(callback);
    ++configVersion_;
}
void AudioDesk::setMicLevelTap(std::function<void(float, double)> callback) {
    std::lock_guard guard(lock_);
    micLevelTap_ = std::move(callback);
    ++configVersion_;
}
void AudioDesk::setMicMonitorTap(std::function<void(std::span<const float>, double)> callback) {
    std::lock_guard guard(lock_);
    micMonitorTap_ = std::move(callback);
    ++configVersion_;
}
void AudioDesk::setReturnHook(std::shared_ptr<ReturnMixHook> hook) {
    std::lock_guard guard(lock_);
    returnHookStore_ = std::move(hook);
    ++configVersion_;
}
void AudioDesk::setDeviceMinus(std::optional<KorvessaAudioBus> bus) {
    std::lock_guard guard(lock_);
    deviceMinusStore_ = bus;
    ++configVersion_;
}
void AudioDesk::setYieldsVirtualMic(bool yields) {
    std::lock_guard guard(lock_);
    yieldsVirtualMic_ = yields;
    ++configVersion_;
}
void AudioDesk::setVoiceDynamics(bool levels, bool ducks, float duckDB) {
    std::lock_guard guard(lock_);
    levelsVoice_ = levels;
    ducksMusic_ = ducks;
    duckDB_ = duckDB;
    ++configVersion_;
}
void AudioDesk::setMediaSyncMs(double ms) {
    std::lock_guard guard(lock_);
    mediaSyncMs_ = ms;
    ++configVersion_;
}
void AudioDesk::setMicSyncMs(double ms) {
    std::lock_guard guard(lock_);
    micSyncMs_ = ms;
    ++configVersion_;
}
double AudioDesk::mediaSyncMs() const {
    std::lock_guard guard(lock_);
    return mediaSyncMs_;
}
double AudioDesk::micSyncMs() const {
    std::lock_guard guard(lock_);
    return micSyncMs_;
}

// ---- ingest ----

void AudioDesk::askForMicrophone() {
    if (inputRunning_.load()) return;
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    DispatchQueue::main().async([weak] {
        if (auto desk = weak.lock()) desk->ensureMicrophone();
    });
}

void AudioDesk::ingestLive(std::span<const float> samples, double rate, KorvessaAudioBus source) {
    if (!source.cameraOrdinal() && !source.micOrdinal() && !source.guestOrdinal()) return;
    std::shared_ptr<LiveInput> input;
    {
        std::lock_guard guard(lock_);
        auto& slot = liveInputs_[static_cast<std::size_t>(source.index())];
        if (!slot) slot = std::make_shared<LiveInput>();
        input = slot;
    }
    input->push(samples, rate);
    askForMicrophone();
}

void AudioDesk::dropLiveInput(KorvessaAudioBus source) {
    std::lock_guard guard(lock_);
    liveInputs_[static_cast<std::size_t>(source.index())].reset();
}

void AudioDesk::ingestProgram(std::span<const float> samples, double rate, KorvessaAudioBus source) {
    if (source == KorvessaAudioBus::mic || source == KorvessaAudioBus::desktop) return;
    if (samples.size() < 2 || !(rate > 0)) return;
    std::vector<float> resampled;
    if (std::fabs(rate - mixRate) > 1) {
        resampled = AudioMath::resampleStereo(samples, rate, mixRate);
        samples = resampled;
    }
    bool silent = AudioMath::maxMagnitude(samples) <= 0.0008f;
    {
        std::lock_guard guard(lock_);
        auto index = static_cast<std::size_t>(source.index());
        if (source == KorvessaAudioBus::web || source == KorvessaAudioBus::conference) {
            auto& slot = pageInputs_[index];
            if (!slot) slot = std::make_shared<LiveInput>();
            slot->push(samples, mixRate);
        } else {
            auto& queue = busBuffers_[index];
            queue.insert(queue.end(), samples.begin(), samples.end());
            if (queue.size() > 96000) queue.erase(queue.begin(), queue.end() - 96000);
        }
        bool own = source.cameraOrdinal() || source == KorvessaAudioBus::effects || source == KorvessaAudioBus::call;
        if (!own && !(source == KorvessaAudioBus::web && silent)) {
            // Studio sound that also plays through the speakers would reach the mix a
            // second time through the desktop capture.
            mediaAt_ = HostClock::nowSeconds();
            busBuffers_[KorvessaAudioBus::desktop].clear();
        }
    }
    askForMicrophone();
}

void AudioDesk::ingestTimedMedia(std::span<const float> samples, double rate, double mediaStart) {
    if (samples.size() < 2 || !(rate > 0)) return;
    std::vector<float> resampled;
    if (std::fabs(rate - mixRate) > 1) {
        resampled = AudioMath::resampleStereo(samples, rate, mixRate);
        samples = resampled;
    }
    timedMedia_->push(samples, mediaStart, mediaClock->generation());
    auto now = mediaClock->now();
    {
        std::lock_guard guard(lock_);
        double ahead = now ? std::max(mediaStart - now->first, 0.0) : 0.0;
        mediaAt_ = HostClock::nowSeconds() + ahead;
        busBuffers_[KorvessaAudioBus::desktop].clear();
    }
    askForMicrophone();
}

void AudioDesk::queueCaptured(KorvessaAudioBus bus, std::span<const float> stereo, double rate) {
    if (stereo.empty()) return;
    std::vector<float> resampled;
    if (std::fabs(rate - mixRate) > 1) {
        resampled = AudioMath::resampleStereo(stereo, rate, mixRate);
        stereo = resampled;
    }
    std::lock_guard guard(lock_);
    auto& queue = busBuffers_[static_cast<std::size_t>(bus.index())];
    queue.insert(queue.end(), stereo.begin(), stereo.end());
    if (queue.size() > 96000) queue.erase(queue.begin(), queue.end() - 96000);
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
    {
        std::lock_guard guard(meterLock_);
        std::size_t n = std::min(meterPeaks_.size(), peaks.size());
        for (std::size_t i = 0; i < n; ++i) meterPeaks_[i] = std::max(meterPeaks_[i], peaks[i]);
        double now = HostClock::nowSeconds();
        if (now - meterAt_ < 1.0 / 30.0) return;
        meterAt_ = now;
        copy = meterPeaks_;
        meterPeaks_.fill(0);
        // A bar falls a step per post: once every bar is at its floor, more silence changes
        // nothing and the main thread is left alone.
        const bool silent = std::all_of(copy.begin(), copy.end(), [](float peak) { return peak < 1e-5f; });
        silentInARow_ = silent ? std::min(silentInARow_ + 1, silentPosts + 1) : 0;
        if (silentInARow_ > silentPosts) return;
    }
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    DispatchQueue::main().async([weak, copy] {
        auto desk = weak.lock();
        if (!desk) return;
        ShowTrace::count("audio.meter");
        std::map<KorvessaAudioBus, float> levels;
        for (std::size_t i = 0; i < copy.size(); ++i)
            levels[KorvessaAudioBus(static_cast<KorvessaAudioBus::Value>(i))] = copy[i];
        if (desk->onBusLevels) desk->onBusLevels(levels);
    });
}

} // namespace korvessa
