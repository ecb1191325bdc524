// Microphone devices and the microphone chain: fold to mono, 48 kHz, 480-sample frames, echo
// cancellation, noise removal, then the mix step.

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/PipeWire/HostVoiceIO.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Korvessa/AudioDesk/SpeakerEcho.hpp"

#include "EchoProcessing/VoiceDenoiser.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaCore/Audio/AudioMath.hpp"

#include "Platform/HostClock.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace korvessa {

namespace {

constexpr const char* micUidKey = "korvessa.mic.uid";
constexpr const char* micDeviceKey = "korvessa.mic.device";

// The format travels to the input thread as one word, so it is never seen half-written.
std::uint64_t pack(const AudioDesk::StreamFormat& f) {
    auto rate = static_cast<std::uint64_t>(std::llround(std::max(f.rate, 0.0))) & 0xffffffffu;
    return (rate << 32) | (static_cast<std::uint64_t>(f.channels & 0xffu) << 24) |
           (static_cast<std::uint64_t>(f.bits & 0xffu) << 16) | (f.isFloat ? 1u : 0u) | (f.nonInterleaved ? 2u : 0u);
}

AudioDesk::StreamFormat unpack(std::uint64_t v) {
    AudioDesk::StreamFormat f;
    f.rate = static_cast<double>(v >> 32);
    f.channels = static_cast<std::uint32_t>((v >> 24) & 0xffu);
    f.bits = static_cast<std::uint32_t>((v >> 16) & 0xffu);
    f.isFloat = (v & 1u) != 0;
    f.nonInterleaved = (v & 2u) != 0;
    return f;
}

} // namespace

// ---- devices ----

bool AudioDesk::isStudioDevice(const std::string& nodeName) {
    return nodeName == VirtualAudioDevices::kMicrophoneUid || nodeName == VirtualAudioDevices::kSpeakerUid;
}

std::vector<AudioDesk::InputDevice> AudioDesk::inputDevices() const {
    std::vector<InputDevice> out;
    auto s = session();
    if (!s) return out;
    for (const auto& node : s->nodes()) {
        if (!node.isSource() || isStudioDevice(node.name)) continue;
        out.push_back({node.id, node.description.empty() ? "Microphone" : node.description});
    }
    return out;
}

std::optional<std::uint32_t> AudioDesk::device(const std::string& uid) const {
    auto s = session();
    if (!s || uid.empty()) return std::nullopt;
    auto node = s->nodeNamed(uid);
    if (!node || node->id == 0) return std::nullopt;
    return node->id;
}

std::string AudioDesk::uidOf(std::uint32_t id) const {
    auto s = session();
    if (!s) return {};
    auto node = s->node(id);
    return node ? node->name : std::string();
}

std::vector<double> AudioDesk::availableRates(std::uint32_t id) const {
    auto s = session();
    std::vector<double> rates;
    if (s) {
        for (auto [lo, hi] : s->offeredRates(id)) {
            if (lo == hi) {
                rates.push_back(std::round(lo));
            } else {
                for (double r : {44100.0, 48000.0, 96000.0})
                    if (r >= lo - 1 && r <= hi + 1) rates.push_back(r);
            }
        }
    }
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    if (rates.empty()) rates.push_back(48000);
    return rates;
}

// The microphone the operator chose when it is there, else the system's default source.
std::uint32_t AudioDesk::savedMic() const {
    auto devices = inputDevices();
    auto& defaults = UserDefaults::standard();
    if (auto uid = defaults.string(micUidKey); uid && !uid->empty()) {
        for (const auto& d : devices)
            if (uidOf(d.id) == *uid) return d.id;
    }
    if (auto s = session()) {
        const std::string fallback = s->defaultSourceName();
        for (const auto& d : devices)
            if (!fallback.empty() && uidOf(d.id) == fallback) return d.id;
    }
    std::int64_t saved = defaults.integer(micDeviceKey, 0);
    if (saved > 0)
        for (const auto& d : devices)
            if (d.id == static_cast<std::uint32_t>(saved)) return d.id;
    return devices.empty() ? 0 : devices.front().id;
}

void AudioDesk::selectMic(std::uint32_t id) {
    auto& defaults = UserDefaults::standard();
    defaults.set(micDeviceKey, static_cast<std::int64_t>(id));
    if (std::string uid = uidOf(id); !uid.empty()) defaults.set(micUidKey, uid);
    startMicrophone(id);
}

void AudioDesk::startMicrophone(std::uint32_t id) {
    // Linux has no microphone permission to ask for: open at once.
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    auto open = [weak, id] {
        if (auto desk = weak.lock()) desk->openMicrophone(id);
    };
    if (deviceQueue_.isCurrent())
        open();
    else
        deviceQueue_.async(open);
}

void AudioDesk::ensureMicrophone() {
    // Sound arriving without a microphone asks for one with every block; one request at a
    // time keeps a missing or failing device from piling up attempts, and after one that found
    // none the next waits a moment (each try wakes the device thread, and the main thread
    // that asked loses its turn to it).
    if (!feeding_.load() || ensurePending_.exchange(true)) return;
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    deviceQueue_.async([weak] {
        auto desk = weak.lock();
        if (!desk) return;
        struct Clear {
            AudioDesk* d;
            std::weak_ptr<AudioDesk> weak;
            ~Clear() {
                if (d->inputRunning_.load()) {
                    d->ensurePending_ = false;
                    return;
                }
                d->deviceQueue_.asyncAfter(microphoneRetryDelay, [weak = weak] {
                    if (auto desk = weak.lock()) desk->ensurePending_ = false;
                });
            }
        } clear {desk.get(), weak};
        if (desk->inputRunning_.load()) return;
        ++desk->microphoneAttempts_;
        desk->ensureSession();
        std::uint32_t id = desk->micDevice_.load();
        if (id == 0 || !desk->uidOf(id).size()) id = desk->savedMic();
        desk->openMicrophone(id);
    });
}

void AudioDesk::openMicrophone(std::uint32_t id) {
    if (!feeding_.load() || id == 0) return;
    ShowTrace::say("mic.open begin id=" + std::to_string(id));
    stopInput();
    if (!openVoiceIO(id) && !openInput(id, true) && !openInput(id, false)) {
        ShowTrace::say("mic.open failed id=" + std::to_string(id));
        report(L10n::t("audio.status.micFailed"));
        return;
    }
    // Only the operator's choice (selectMic) names a device for good; one opened on its own
    // keeps following the default source.
    UserDefaults::standard().set(micDeviceKey, static_cast<std::int64_t>(id));
    micDevice_ = id;
    ShowTrace::say("mic.open end id=" + std::to_string(id));
}

std::shared_ptr<void> AudioDesk::watchDevices(std::function<void()> onChange) {
    auto watcher = std::make_shared<std::function<void()>>(std::move(onChange));
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    std::weak_ptr<std::function<void()>> entry = watcher;
    DispatchQueue::main().async([weak, entry] {
        if (auto desk = weak.lock()) desk->deviceWatchers_.push_back(entry);
    });
    return watcher;
}

// The loop thread, after each change of the graph's nodes or defaults: one follow-up a moment
// later covers a burst of changes (a device brings its nodes and ports one by one).
void AudioDesk::devicesChanged() {
    if (followPending_.exchange(true)) return;
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(250), [weak] {
        auto desk = weak.lock();
        if (!desk) return;
        desk->followPending_ = false;
        if (desk->feeding_.load())
            desk->deviceQueue_.async([weak] {
                if (auto d = weak.lock()) d->followDevices();
            });
        auto& watchers = desk->deviceWatchers_;
        watchers.erase(std::remove_if(watchers.begin(), watchers.end(), [](const auto& w) { return w.expired(); }),
                       watchers.end());
        for (const auto& entry : std::vector(watchers))
            if (auto watcher = entry.lock()) (*watcher)();
    });
}

// Device queue: the microphone follows the operator's choice or the default source as they
// come and go.
void AudioDesk::followDevices() {
    if (!feeding_.load() || !session()) return;
    const std::uint32_t want = savedMic();
    const std::uint32_t current = micDevice_.load();
    if (want == 0) {
        if (current != 0 && !session()->node(current)) {
            ShowTrace::say("mic.gone id=" + std::to_string(current));
            stopInput();
            micDevice_ = 0;
        }
        return;
    }
    if (want == current && inputRunning_.load()) return;
    ShowTrace::say("mic.follow id=" + std::to_string(want));
    openMicrophone(want);
}

bool AudioDesk::openInput(std::uint32_t id, bool forceBuffer) {
    auto s = session();
    if (!s) return false;
    auto node = s->node(id);
    if (!node) return false;
    PipeWireStream::Options options;
    options.nodeName = "korvessa.microphone";
    options.description = "Korvessa Microphone";
    options.target = node->name;
    options.dontReconnect = true;
    options.channels = static_cast<std::uint32_t>(std::clamp(node->channels, 0, 8));
    options.rate = 0;
    if (forceBuffer) {
        auto rates = availableRates(id);
        double want = captureRate.load();
        double best = rates.front();
        for (double r : rates)
            if (std::fabs(r - want) < std::fabs(best - want)) best = r;
        auto rate = static_cast<std::uint32_t>(best);
        options.rate = rate;
        options.nodeRate = "1/" + std::to_string(rate);
        options.latency = "480/" + std::to_string(rate);
    }
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    options.onFormat = [weak](PipeWireStream::Format format) {
        DispatchQueue::main().async([weak, format] {
            if (auto desk = weak.lock())
                desk->microphoneFormatChanged({static_cast<double>(format.rate), format.channels, 32, true, false});
        });
    };
    // takeInput only copies into the mix queue's ring, on the data thread.
    auto made = PipeWireStream::capture(s->host(), options, micReceiver_);
    if (!made) return false;
    auto stream = std::move(*made);
    // The daemon links and negotiates on its own thread; the format tells us it worked.
    for (int i = 0; i < 150 && stream->format().rate == 0; ++i) {
        if (stream->failed()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto format = stream->format();
    if (format.rate == 0) return false;
    setInputFormat({static_cast<double>(format.rate), format.channels, 32, true, false});
    micStream_ = std::move(stream);
    inputRunning_ = true;
    return true;
}

bool AudioDesk::openVoiceIO(std::uint32_t id) {
    auto s = session();
    if (!s || !HostVoiceIO::canUse(*s, id)) {
        ShowTrace::say("mic echo: own canceller (" + HostVoiceIO::lastReason() + ")");
        return false;
    }
    // The data thread calls this: the desk outlives the unit it owns.
    auto io = std::make_unique<HostVoiceIO>(s, uidOf(id), [this](std::span<const float> mono, HostVoiceIO::Format f) {
        InputBuffer buffer {mono.data(), mono.size() * sizeof(float), f.channels};
        takeInput({&buffer, 1});
    });
    if (!io->start()) {
        ShowTrace::say("mic echo: own canceller (system echo cancellation could not start: " + io->failure() + ")");
        return false;
    }
    auto f = io->format();
    setInputFormat({f.rate, f.channels, 32, true, false});
    voiceIO_ = std::move(io);
    voiceIORunning_ = true;
    inputRunning_ = true;
    SpeakerEcho::shared().setSystemCancels(true);
    ShowTrace::say("mic echo: the system's own echo cancellation, at " + std::to_string(std::lround(f.rate)) + " Hz");
    return true;
}

void AudioDesk::stopInput() {
    if (voiceIO_) {
        voiceIO_.reset();
        voiceIORunning_ = false;
        SpeakerEcho::shared().setSystemCancels(false);
    }
    micStream_.reset();
    inputRunning_ = false;
}

void AudioDesk::microphoneFormatChanged(StreamFormat format) {
    if (!inputRunning_.load() || voiceIORunning_.load()) return;
    if (!(format.rate > 0)) return;
    std::lock_guard guard(lock_);
    StreamFormat current = unpack(micBasic_.load());
    if (current == format) return;
    char line[160];
    std::snprintf(line, sizeof line, "Korvessa: microphone format changed to %.0f Hz, %d ch, %d bit; following it",
                  format.rate, static_cast<int>(format.channels), static_cast<int>(format.bits));
    SystemLog::info(line);
    micBasic_.store(pack(format));
    micReset_ = true;
}

void AudioDesk::echoRouteChanged() {
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    deviceQueue_.async([weak] {
        auto desk = weak.lock();
        if (!desk || !desk->feeding_.load()) return;
        std::uint32_t id = desk->micDevice_.load();
        auto s = desk->session();
        if (id == 0 || !s) return;
        double now = HostClock::nowSeconds();
        if (now - desk->routeReopenAt_ <= 2) return;
        if (HostVoiceIO::canUse(*s, id) != desk->voiceIORunning_.load()) {
            desk->routeReopenAt_ = now;
            desk->openMicrophone(id);
        }
    });
}

// ---- the chain ----

void AudioDesk::setInputFormat(const StreamFormat& format) {
    micBasic_.store(pack(format));
    micReset_ = true;
}

void AudioDesk::setNoiseOn(bool on) {
    bool was = noiseOn_.exchange(on);
    if (on && !was) primeDenoiser();
}

void AudioDesk::primeDenoiser() {
    // The thread that steps owns the denoiser: while the mix runs, it primes it itself.
    if (mixRunning_.load(std::memory_order_acquire))
        primeWanted_.store(true, std::memory_order_release);
    else
        primeNow();
}

void AudioDesk::primeNow() {
    if (!denoiser_) return;
    std::array<float, 480> silence {}, scratch {};
    for (int i = 0; i < 8; ++i) denoiser_->processFrame(scratch.data(), silence.data());
    denoiseWarmup_ = 2;
}

// Real-time side: fold to mono into the ring, in pieces of a fixed size, and wake the mix queue.
void AudioDesk::takeInput(std::span<const InputBuffer> buffers) {
    const StreamFormat basic = unpack(micBasic_.load(std::memory_order_relaxed));
    if (buffers.empty() || !buffers[0].data || buffers[0].bytes == 0 || basic.rate <= 0) return;
    const std::size_t size = basic.isFloat ? 4 : (basic.bits >= 24 ? basic.bits / 8 : 2);
    auto sample = [&](const void* data, std::size_t index) -> float {
        if (basic.isFloat) {
            float v;
            std::memcpy(&v, static_cast<const char*>(data) + index * 4, 4);
            return v;
        }
        std::int16_t v;
        std::memcpy(&v, static_cast<const char*>(data) + index * 2, 2);
        return static_cast<float>(v) * (1.0f / 32768.0f);
    };
    const bool planar = basic.nonInterleaved || buffers.size() > 1;
    const std::size_t c = planar ? 1 : std::max<std::uint32_t>(buffers[0].channels ? buffers[0].channels : basic.channels, 1);
    const std::size_t frames = std::min<std::size_t>(buffers[0].bytes / (size * c), 8192);
    constexpr std::size_t piece = 1024;
    std::array<float, 2 + piece> packet;
    packet[1] = static_cast<float>(basic.rate);
    bool wrote = false;
    for (std::size_t at = 0; at < frames; at += piece) {
        const std::size_t count = std::min(piece, frames - at);
        float* mono = packet.data() + 2;
        if (planar) {
            std::fill_n(mono, count, 0.0f);
            int contributed = 0;
            for (const auto& b : buffers) {
                if (!b.data) continue;
                const std::size_t have = b.bytes / size;
                for (std::size_t k = 0; k < count && at + k < have; ++k) mono[k] += sample(b.data, at + k);
                ++contributed;
            }
            if (contributed >= 2)
                for (std::size_t k = 0; k < count; ++k) mono[k] /= static_cast<float>(contributed);
        } else {
            for (std::size_t k = 0; k < count; ++k) {
                float sum = 0;
                for (std::size_t ch = 0; ch < c; ++ch) sum += sample(buffers[0].data, (at + k) * c + ch);
                mono[k] = c >= 2 ? sum / static_cast<float>(c) : sum;
            }
        }
        packet[0] = static_cast<float>(count);
        if (micRing_.write(std::span<const float>(packet.data(), 2 + count)))
            wrote = true;
        else
            micOverruns_.fetch_add(1, std::memory_order_relaxed);
    }
    if (wrote) mixWake_.notify();
}

void AudioDesk::stepQueuedMicrophone() {
    if (mixRunning_.load(std::memory_order_acquire)) return;  // the mix queue owns the pending frames
    drainMicrophone();
    const std::size_t n = micPendingCount_ / noiseFrame * noiseFrame;
    if (n == 0) return;
    std::vector<float> chunk(micPending_.begin(), micPending_.begin() + static_cast<std::ptrdiff_t>(n));
    std::copy(micPending_.begin() + static_cast<std::ptrdiff_t>(n),
              micPending_.begin() + static_cast<std::ptrdiff_t>(micPendingCount_), micPending_.begin());
    micPendingCount_ -= n;
    processVoice(chunk);
    emit(chunk);
}

// Mix queue: moves what the microphone delivered into the pending frames at 48 kHz.
void AudioDesk::drainMicrophone() {
    if (micReset_.exchange(false)) {
        micPendingCount_ = 0;
        micPrimed_ = false;
    }
    while (micRing_.readable() >= 2) {
        float header[2];
        micRing_.read(header);
        const auto count = static_cast<std::size_t>(header[0]);
        const double rate = header[1];
        const std::size_t got = micRing_.read(std::span(micPacket_).first(std::min(count, micPacket_.size())));
        if (got != count || count == 0) continue;
        std::span<const float> block(micPacket_.data(), count);
        if (std::fabs(rate - mixRate) > 1 && rate > 0)
            block = std::span<const float>(micResampled_).first(AudioMath::resampleMonoInto(block, rate, mixRate, micResampled_));
        micHeardAt_ = HostClock::nowNanos();
        // More than a second waiting: keep the newest.
        if (micPendingCount_ + block.size() > micPending_.size()) {
            const std::size_t drop = std::min(micPendingCount_, micPendingCount_ + block.size() - micPending_.size());
            std::copy(micPending_.begin() + static_cast<std::ptrdiff_t>(drop),
                      micPending_.begin() + static_cast<std::ptrdiff_t>(micPendingCount_), micPending_.begin());
            micPendingCount_ -= drop;
            if (block.size() > micPending_.size()) block = block.last(micPending_.size());
        }
        std::copy(block.begin(), block.end(), micPending_.begin() + static_cast<std::ptrdiff_t>(micPendingCount_));
        micPendingCount_ += block.size();
    }
}

// The voice chain on the mix queue: echo cancelling, then noise removal.
void AudioDesk::processVoice(std::span<float> voice) {
    auto started = std::chrono::steady_clock::now();
    SpeakerEcho::shared().canceller().process(voice.data(), static_cast<std::int64_t>(voice.size()));
    if (primeWanted_.exchange(false, std::memory_order_acq_rel)) primeNow();
    if (noiseOn_.load() && denoiser_) {
        if (denoiseScratch_.size() < voice.size()) denoiseScratch_.resize(voice.size());
        if (AudioMath::maxMagnitude(voice) >= 0.0009f) {
            const auto denoiseStarted = std::chrono::steady_clock::now();
            for (float& x : voice) x *= 32768.0f;
            for (std::size_t k = 0; k < voice.size() / noiseFrame; ++k) {
                denoiser_->processFrame(denoiseScratch_.data() + k * noiseFrame, voice.data() + k * noiseFrame);
                if (denoiseWarmup_ >= 1) {
                    --denoiseWarmup_;
                    std::fill_n(denoiseScratch_.begin() + static_cast<std::ptrdiff_t>(k * noiseFrame), noiseFrame, 0.0f);
                }
            }
            for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = denoiseScratch_[i] / 32768.0f;
            ++step_.denoiseSteps;
            step_.denoiseMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - denoiseStarted).count();
        }
    }
    // The meters' thread hands the figures to the trace.
    ++step_.voiceSteps;
    step_.processMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// The mix queue. Steps follow the mix clock (48 kHz from the desk's start on the host clock),
// so what leaves for the virtual microphone, the recordings and the streams keeps real time
// whether or not a microphone delivers, and however its blocks come. The microphone's frames
// wait in a cushion that absorbs how late they come: a step that finds too few uses what there
// is and leaves the rest of the voice silent, the cushion grows for next time, and single silent
// steps, never two in a row, fill it again.
void AudioDesk::runMix() {
    pthread_setname_np(pthread_self(), "korvessa.mix");
    // Like PipeWire's own data threads: real-time scheduling where the user may have it, else
    // a raised priority where allowed, else as it is.
    sched_param realtime {};
    realtime.sched_priority = 10;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) != 0)
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -11);
    constexpr std::int64_t step = noiseFrame;
    constexpr std::size_t smallest = 3 * noiseFrame, largest = 10 * noiseFrame;
    constexpr std::int64_t catchUp = 48000;  // at most a second of steps at once after a stall
    std::array<float, noiseFrame> voice {};
    std::size_t cushion = smallest;
    bool refilling = true, lastSilent = false;
    auto dueAt = [&](std::int64_t position) {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(mixOrigin_ + position / 48 * 1'000'000 +
                                                                              position % 48 * 1'000'000 / 48));
    };
    while (feeding_.load()) {
        const std::int64_t position = mixPosition_.load(std::memory_order_relaxed);
        mixWake_.waitUntil(dueAt(position + step));
        if (!feeding_.load()) break;
        drainMicrophone();
        const std::int64_t now = HostClock::nowNanos();
        const std::int64_t since = now - mixOrigin_;
        const std::int64_t target = since / 1'000'000 * 48 + since % 1'000'000 * 48 / 1'000'000;
        // A stall of over a second: the outputs skip it rather than take a burst.
        if (target - mixPosition_.load() > catchUp) mixPosition_.store(target - catchUp);
        while (mixPosition_.load(std::memory_order_relaxed) + step <= target && feeding_.load()) {
            if (now - micHeardAt_ > 200'000'000) {
                // No microphone: the voice is silence, and a microphone that comes starts afresh.
                micPendingCount_ = 0;
                refilling = true;
                cushion = smallest;
            }
            if (micPendingCount_ > cushion + largest) {  // far ahead of real time: drop the oldest
                const std::size_t drop = micPendingCount_ - cushion;
                std::copy(micPending_.begin() + static_cast<std::ptrdiff_t>(drop),
                          micPending_.begin() + static_cast<std::ptrdiff_t>(micPendingCount_), micPending_.begin());
                micPendingCount_ = cushion;
            }
            if (refilling && micPendingCount_ >= cushion) refilling = false;
            std::size_t take = 0;
            if (!refilling || lastSilent) {
                take = std::min<std::size_t>(step, micPendingCount_);
                if (take < static_cast<std::size_t>(step) && !refilling) {
                    refilling = true;
                    cushion = std::min(cushion + noiseFrame, largest);
                }
            }
            std::copy_n(micPending_.begin(), take, voice.begin());
            std::fill(voice.begin() + static_cast<std::ptrdiff_t>(take), voice.end(), 0.0f);
            std::copy(micPending_.begin() + static_cast<std::ptrdiff_t>(take),
                      micPending_.begin() + static_cast<std::ptrdiff_t>(micPendingCount_), micPending_.begin());
            micPendingCount_ -= take;
            lastSilent = take == 0;
            if (take > 0) processVoice(voice);
            emit(voice);
        }
    }
}

} // namespace korvessa
