/*
 * Runs the guest's sound: it opens the playback output, captures a microphone and turns each block
 * into 48 kHz stereo for the owner's callback. Capture comes either straight from a PipeWire
 * stream or through the echo-cancel module, whose samples cross a ring to a pump thread; both end
 * in processBlock. Engine starts and restarts are run through control_, while notices to the
 * owner, the watchdog and configuration changes run on the main queue. Each start or stop advances
 * operation_, and work carrying an older token gives up. Silence, stalled capture and changed
 * defaults each lead to a restart under the token current at that moment.
 */
#include "Media/GuestAudio.hpp"

#include "Media/AudioLog.hpp"
#include "Media/ReturnSoundOutput.hpp"
#include "Media/SpeakerReference.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/PipeWire/HostVoiceIO.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Platform/PipeWire/PumpedCapture.hpp"
#include "Platform/UserDefaults.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <thread>
#include <utility>

namespace korvessa {

// When set, it overrides the stored choice, and buildGraph fails if no such source exists instead
// of falling back to the system's microphone.
std::optional<std::string> GuestAudio::forcedMic;

namespace {

void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* format, ...) {
    // Longer messages are cut at 511 characters.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    audioLog(text);
}

bool noVoiceProcessing() { return UserDefaults::standard().boolValue("noVoiceProcessing"); }
bool noEchoCanceller() { return UserDefaults::standard().boolValue("noEchoCanceller"); }

// Gives the description, or the node name when that is empty, with the first offered rate; "?"
// stands in when the node or its rates cannot be found.
std::string defaultOutputText(PipeWireSession* session) {
    if (!session) return "unknown";
    const std::string name = session->defaultSinkName();
    if (name.empty()) return "unknown";
    auto node = session->nodeNamed(name);
    std::string text = node && !node->description.empty() ? node->description : name;
    if (node) {
        const auto rates = session->offeredRates(node->id, 500);
        if (!rates.empty()) return text + " at " + std::to_string(static_cast<long>(rates.front().second)) + " Hz";
    }
    return text + " at ? Hz";
}

} // namespace

// If setup fails, swr_free leaves swr_ null, and convert then returns nothing for each block.
MonoTo48k::MonoTo48k(double rate) : rate_(rate) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&swr_, &mono, AV_SAMPLE_FMT_FLT, 48000, &mono, AV_SAMPLE_FMT_FLT,
                            static_cast<int>(std::lround(rate)), 0, nullptr) < 0 ||
        swr_init(swr_) < 0)
        swr_free(&swr_);
}

MonoTo48k::~MonoTo48k() { swr_free(&swr_); }

std::vector<float> MonoTo48k::convert(std::span<const float> mono) {
    if (!swr_ || mono.empty()) return {};
    // Room for the resampled block plus 64 spare samples for what the resampler held back: 441
    // samples at 44100 Hz give 480 + 64 = 544.
    const int capacity = static_cast<int>(static_cast<double>(mono.size()) * 48000.0 / rate_) + 64;
    std::vector<float> out(static_cast<std::size_t>(capacity));
    auto* outData = reinterpret_cast<std::uint8_t*>(out.data());
    const auto* inData = reinterpret_cast<const std::uint8_t*>(mono.data());
    const int made = swr_convert(swr_, &outData, capacity, &inData, static_cast<int>(mono.size()));
    // Zero is not necessarily an error: the resampler can take in samples before it has any to
    // give out.
    if (made <= 0) return {};
    out.resize(static_cast<std::size_t>(made));
    return out;
}

GuestAudio::GuestAudio(std::shared_ptr<PipeWireSession> session) : session_(std::move(session)) {
    playback_.setOnPlayed([this](const float* left, const float* right, int frames) {
        if (reference_) reference_->appPlayed(left, right, frames);
    });
    // Made before any playback can call it: the data thread never races its creation.
    reference();
}

// The token is advanced first, so a start still waiting in openMic or in a retry pause gives up
// early. The sync then returns only once stopEngine has run, before the members it uses are
// destroyed.
GuestAudio::~GuestAudio() {
    {
        std::lock_guard guard(operationLock_);
        ++operation_;
    }
    {
        std::lock_guard guard(micLock_);
        onMic_ = nullptr;
    }
    watchdog_.reset();
    configListener_.reset();
    control_.sync([this] { stopEngine(); });
    if (reference_) reference_->stop();
}

SpeakerReference& GuestAudio::reference() {
    if (!reference_) {
        reference_ = std::make_unique<SpeakerReference>(echo_, session_);
        // Looks up onSystemAudioNeeded at the time of the call, so the owner can set it after
        // construction.
        reference_->onAccessNeeded = [this](bool need) {
            if (onSystemAudioNeeded) onSystemAudioNeeded(need);
        };
    }
    return *reference_;
}

std::string GuestAudio::failure() const {
    std::lock_guard guard(failureLock_);
    return failure_;
}

// False once a later start or stop has advanced the counter; long work asks this again between its
// steps.
bool GuestAudio::current(std::uint64_t token) {
    std::lock_guard guard(operationLock_);
    return token == operation_;
}

std::uint64_t GuestAudio::token() {
    std::lock_guard guard(operationLock_);
    return operation_;
}

// Runs the call on the main queue, or drops it if alive_ is gone by then. The weak pointer is what
// keeps a late notice from touching a destroyed object.
void GuestAudio::post(std::function<void()> call) {
    std::weak_ptr<int> alive = alive_;
    DispatchQueue::main().async([alive, call = std::move(call)] {
        if (alive.lock()) call();
    });
}

// The callback and the new token change together under operationLock_. This is the place that
// holds both locks, operationLock_ before micLock_; keep that order in new code.
std::uint64_t GuestAudio::begin(Mic onMic) {
    // Recording from PipeWire asks nobody's permission here.
    std::lock_guard guard(operationLock_);
    {
        std::lock_guard micGuard(micLock_);
        onMic_ = std::move(onMic);
    }
    return ++operation_;
}

// Returns true only if the token is still current after the engine has started. The watchdog and
// the listener are then set up on the main queue.
bool GuestAudio::run(std::uint64_t token) {
    const auto wanted = [this, token] { return current(token); };
    if (!wanted()) return false;
    const bool ok = buildGraph() && startEngineRetrying(wanted);
    if (ok && wanted()) {
        post([this] { afterStart(); });
        return true;
    }
    // Overtaken by a stop() while starting: what did start goes at once.
    if (ok) stopEngine();
    return false;
}

void GuestAudio::start(Mic onMic, std::function<void(bool)> done) {
    const std::uint64_t token = begin(std::move(onMic));
    control_.async([this, token, done = std::move(done)] {
        const bool ok = run(token);
        if (done) DispatchQueue::main().async([done, ok] { done(ok); });
    });
}

// Blocks the caller for the whole start, including the stream wait and the retry pauses; the other
// overload reports through done on the main queue.
bool GuestAudio::start(Mic onMic) {
    const std::uint64_t token = begin(std::move(onMic));
    bool ok = false;
    control_.sync([&] { ok = run(token); });
    return ok;
}

// Only decides the route and opens nothing; startEngine acts on separateMic_, micTarget_ and
// voiceProcessing_. A chosen microphone is captured by itself, and otherwise the system's is used,
// with the echo-cancel module unless a preference turns it off.
bool GuestAudio::buildGraph() {
    separateMic_ = false;
    const std::string id = chosenMic();
    if (!session_) {
        std::lock_guard guard(failureLock_);
        failure_ = "microphone device";
        return false;
    }
    session_->roundTrip();
    auto node = id.empty() ? std::nullopt : session_->nodeNamed(id);
    // A name that belongs to something other than a source is treated as not connected.
    if (node && !node->isSource()) node.reset();
    if (forcedMic && !node) {
        {
            std::lock_guard guard(failureLock_);
            failure_ = "microphone device";
        }
        audioLog("Korvessa Guest: the Korvessa virtual microphone is not installed");
        return false;
    }
    micId_ = id;
    if (!id.empty()) {
        if (node) {
            separateMic_ = true;
            voiceProcessing_ = false;
            micTarget_ = id;
            audioLog("Korvessa Guest: chosen microphone captured on its own, with the app's own echo canceller");
            return true;
        }
        audioLog("Korvessa Guest: chosen microphone is not connected, using the system's");
    }
    micTarget_.clear();
    // Set anew on each build, so a start after a fallback to plain capture tries the echo-cancel
    // module again.
    voiceProcessing_ = !noVoiceProcessing();
    return true;
}

bool GuestAudio::openMic(const std::string& target, std::uint32_t channels, std::uint32_t rate,
                         const std::function<bool()>& wanted) {
    PipeWireStream::Options options;
    options.nodeName = "korvessa.guest.microphone";
    options.description = "Korvessa Guest Microphone";
    options.target = target;
    // A chosen microphone must not be swapped for another when it disappears; with no target the
    // stream may follow the system's default.
    options.dontReconnect = !target.empty();
    options.channels = channels;
    options.rate = rate;
    // Each block brings its own format, and processBlock goes by that rather than by the channels
    // and rate asked for here.
    auto stream = PumpedCapture::open(
        session_->host(), options,
        [this](std::span<const float> samples, std::uint32_t frames, PipeWireStream::Format format) {
            processBlock(samples, frames, format.channels, format.rate);
        });
    micStream_ = stream ? std::move(*stream) : nullptr;
    if (!micStream_) {
        {
            std::lock_guard guard(failureLock_);
            failure_ = "microphone session";
        }
        logf("Korvessa Guest: the chosen microphone could not be added to a capture session (%s)",
             stream.error().detail.c_str());
        return false;
    }
    // Waits up to 500 x 10 ms = 5 s, ending early on streaming, failure or a stale token. Running
    // out of time is not a failure: the stream stays open, the log shows "running 0", and the
    // watchdog deals with a microphone that stays quiet.
    for (int i = 0; i < 500 && !micStream_->stream().streaming() && !micStream_->stream().failed() && wanted(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (micStream_->stream().failed()) {
        micStream_.reset();
        {
            std::lock_guard guard(failureLock_);
            failure_ = "microphone device";
        }
        audioLog("Korvessa Guest: the chosen microphone could not be opened");
        return false;
    }
    logf("Korvessa Guest: capturing from %s (running %d)", target.empty() ? "the system's microphone" : target.c_str(),
         micStream_->stream().streaming() ? 1 : 0);
    return true;
}

// Opens the output first, then the microphone. On failure it may leave the output open, which
// startEngineRetrying clears with stopEngine. wanted is checked again after beforeEngineStart
// because that call may take time.
bool GuestAudio::startEngine(const std::function<bool()>& wanted) {
    if (beforeEngineStart) beforeEngineStart();
    if (!wanted()) return false;
    tapCalls_ = 0;
    // An output that is already open is kept, so a restart that called only stopMic does not
    // interrupt playback.
    if (!output_) {
        auto output = ReturnSoundOutput::open(playback_);
        if (!output) {
            const std::string& error = output.error().detail;
            {
                std::lock_guard guard(failureLock_);
                failure_ = "engine start: " + error;
            }
            logf("Korvessa Guest: audio engine failed: %s", error.c_str());
            return false;
        }
        output_ = std::move(*output);
    }
    if (separateMic_) {
        if (!openMic(micTarget_, 1, 48000, wanted)) return false;
        audioLog("Korvessa Guest: audio engine running (output only), output " + std::string(ReturnSoundOutput::nodeName) +
                 ", own echo canceller on");
    } else {
        if (voiceProcessing_) {
            const std::string source = session_->defaultSourceName();
            // Holds 96000 samples: two seconds of mono at 48 kHz, or one second of stereo.
            if (!voiceRing_) voiceRing_ = std::make_unique<SpscRing<float>>(2 * 48000);
            // Throws away what an earlier run left behind, so old sound is not sent after a
            // restart. The pump must not be running here, since it reads from the same ring.
            voiceRing_->skip(voiceRing_->readable());
            voice_ = std::make_unique<HostVoiceIO>(session_, source, [this](std::span<const float> mono, HostVoiceIO::Format f) {
                voiceRate_ = f.rate;
                // At least 1, because the pump divides by it.
                voiceChannels_ = std::max<std::uint32_t>(f.channels, 1);
                voiceRing_->write(mono);  // a full ring drops the block rather than wait
            });
            if (source.empty() || !voice_->start()) {
                const std::string error = source.empty() ? "no system microphone" : voice_->failure();
                voice_.reset();
                {
                    std::lock_guard guard(failureLock_);
                    failure_ = "engine start: " + error;
                }
                logf("Korvessa Guest: audio engine failed: %s", error.c_str());
                return false;
            }
        }
        // The pump starts only after the module did, so the failure path above has no thread to
        // end. voicePump_ must already be joined: assigning to a joinable std::thread terminates
        // the program, and the restarts call stopMic beforehand.
        if (voiceProcessing_) {
            pumping_ = true;
            voicePump_ = std::thread([this] { pumpVoice(); });
        }
        // The empty target takes the system's microphone without the echo-cancel module.
        if (!voiceProcessing_ && !openMic("", 0, 0, wanted)) return false;
        if (!noEchoCanceller()) logf("Korvessa Guest: own echo canceller on (voice processing %d)", voiceProcessing_ ? 1 : 0);
        logf("Korvessa Guest: audio engine running, input %s, output %s, voice processing %d",
             voiceProcessing_ ? "echo-cancel module" : "system microphone", ReturnSoundOutput::nodeName,
             voiceProcessing_ ? 1 : 0);
    }
    engineRunning_ = true;
    audioLog("Korvessa Guest: default output device " + defaultOutputText(session_.get()));
    post([this, wanted] {
        // A stop() that came first wins: nothing is started again after it.
        if (wanted() && micRunning()) reference().start(!noEchoCanceller(), true);
    });
    return true;
}

// Calls startEngine until it succeeds or nothing is left to try. If the module keeps failing there
// are four attempts: the first, two retries, and one with voiceProcessing_ off. Without the module
// the first failure is final.
bool GuestAudio::startEngineRetrying(const std::function<bool()>& wanted) {
    // With the system's echo cancellation a failed start is tried twice more after a short
    // pause (the module may still be settling), then once without it.
    int echoRetries = 0;
    while (wanted()) {
        if (startEngine(wanted)) return true;
        stopEngine();
        if (!voiceProcessing_ || !wanted()) return false;
        if (echoRetries <= 1) {
            ++echoRetries;
            logf("Korvessa Guest: trying echo cancellation again (%d)", echoRetries);
            // The 400 ms pause is cut into 20 ms steps so that a stop is noticed quickly.
            for (int i = 0; i < 20 && wanted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        audioLog("Korvessa Guest: retrying without echo cancellation");
        voiceProcessing_ = false;
    }
    return false;
}

// The sources go before the pump, so nothing writes to the ring while the thread is joined. Never
// call this from the pump thread, which would then join itself; that is why silenceWatch hands its
// restart to control_.
void GuestAudio::stopMic() {
    micStream_.reset();
    voice_.reset();
    if (voicePump_.joinable()) {
        pumping_ = false;
        voicePump_.join();
    }
}

void GuestAudio::stopEngine() {
    engineRunning_ = false;
    stopMic();
    output_.reset();
}

void GuestAudio::pumpVoice() {
    // The module's voice arrives on PipeWire's data thread, which only copies it into the
    // ring; the block work (conversion, canceller, logging, the owner's callback) runs here.
    std::vector<float> block;
    while (pumping_.load()) {
        const std::uint32_t channels = std::max<std::uint32_t>(voiceChannels_.load(), 1);
        // Only whole frames are taken: 481 readable samples of stereo make 240 frames, and the odd
        // one waits for its partner. Reading a partial frame would swap the channels from then on.
        const std::size_t frames = voiceRing_->readable() / channels;
        if (frames == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        block.resize(frames * channels);
        voiceRing_->read(block);
        processBlock(block, static_cast<std::uint32_t>(frames), channels, voiceRate_.load());
    }
}

// Tells whether an owner's callback is set, not whether capture is delivering.
bool GuestAudio::micRunning() {
    std::lock_guard guard(micLock_);
    return static_cast<bool>(onMic_);
}

// Runs on the main queue. The listener is added once and kept until stop, while each start gets a
// new watchdog with cleared counters.
void GuestAudio::afterStart() {
    if (!micRunning()) return;
    if (!configListener_ && session_) {
        std::weak_ptr<int> alive = alive_;
        configListener_ = session_->addListener([this, alive](PipeWireSession::Change change) {
            // Only a change of defaults matters here. The handling moves to the main queue, where
            // configChanges_ is used, and checks there that the object still exists.
            if (change != PipeWireSession::Change::defaults) return;
            DispatchQueue::main().async([this, alive] {
                if (alive.lock()) configurationChanged();
            });
        });
    }
    watchdog_ = std::make_unique<DispatchTimer>(DispatchQueue::main());
    recoveries_ = 0;
    lastTapCalls_ = 0;
    stalledTicks_ = 0;
    watchdog_->setHandler([this] { watchdogTick(); });
    watchdog_->schedule(std::chrono::seconds(1), std::chrono::seconds(1));
}

// The token goes first, so restarts already queued find themselves stale. The engine is closed
// later on control_ without making the caller wait.
void GuestAudio::stop() {
    {
        std::lock_guard guard(operationLock_);
        ++operation_;
    }
    watchdog_.reset();
    {
        std::lock_guard guard(micLock_);
        onMic_ = nullptr;
    }
    // The next start begins again at channel 0 and may once more try a restart without the
    // echo-cancel module if it hears silence.
    micChannel_ = 0;
    silentReported_ = false;
    triedWithoutVoiceProcessing_ = false;
    reference().stop();
    // -90 is also the floor used by meter, so the display falls to empty.
    post([this] {
        if (onLevel) onLevel(-90);
    });
    configListener_.reset();
    control_.async([this] { stopEngine(); });
    playback_.reset();
}

// Takes one channel, converts it to 48 kHz, cancels echo, meters it and hands it on as interleaved
// stereo. It runs on the capture's thread or the pump, and reuses mono_ and stereo_ between
// blocks, so two sources must never feed it at once.
void GuestAudio::processBlock(std::span<const float> samples, std::uint32_t frames, std::uint32_t channels, double rate) {
    // Counted before any check, because the watchdog needs to know that blocks arrive, even ones
    // dropped below.
    const std::int64_t count = ++tapCalls_;
    if (count == 1 || count % 400 == 0)
        logf("Korvessa Guest: microphone buffers %lld, %u ch %.0f Hz float", static_cast<long long>(count), channels, rate);
    // Copied so that the callback runs without micLock_, and stop() can clear onMic_ without
    // waiting for it.
    Mic onMic;
    {
        std::lock_guard guard(micLock_);
        onMic = onMic_;
    }
    if (!onMic || frames == 0 || channels == 0 || samples.size() < static_cast<std::size_t>(frames) * channels) return;
    silenceWatch(samples, frames, channels);
    // Clamped to the block: if channel 3 was picked and a block has two channels, channel 1 is
    // read. silenceWatch ran just before, so a switch it made already applies to this block.
    const std::uint32_t channel = std::min<std::uint32_t>(channels - 1, static_cast<std::uint32_t>(micChannel_.load()));
    mono_.resize(frames);
    for (std::uint32_t i = 0; i < frames; ++i) mono_[i] = samples[static_cast<std::size_t>(i) * channels + channel];
    if (std::fabs(rate - 48000) > 1) {
        // The converter carries samples over from block to block, so it is kept until the rate
        // changes; a new one per block would break the sound at each join.
        if (!converter_ || converter_->rate() != rate) converter_ = std::make_unique<MonoTo48k>(rate);
        auto converted = converter_->convert(mono_);
        if (converted.empty()) return;
        mono_ = std::move(converted);
    }
    const auto n = static_cast<int>(mono_.size());
    // Runs before muting, so the canceller goes on receiving the microphone while the user is
    // muted.
    echo_.process(mono_.data(), n);
    meter(mono_);
    // A muted block is sent as zeros at full length, which keeps the owner's callback supplied at
    // the same pace.
    stereo_.assign(2 * static_cast<std::size_t>(n), 0.0f);
    if (!micMuted.load())
        for (int i = 0; i < n; ++i) stereo_[2 * i] = stereo_[2 * i + 1] = mono_[i];
    onMic(stereo_.data(), n);
}

// Gathers squares and reports a level about every 0.1 s. Muted samples count as zero, so muting
// pulls the level down to -90.
void GuestAudio::meter(std::span<const float> mono) {
    double sum = 0;
    if (!micMuted.load())
        for (float v : mono) sum += static_cast<double>(v) * v;
    levelSum_ += sum;
    levelCount_ += static_cast<std::int64_t>(mono.size());
    const double now = HostClock::nowSeconds();
    if (now - levelAt_ < 0.1 || levelCount_ <= 0) return;
    levelAt_ = now;
    const double level = std::sqrt(levelSum_ / static_cast<double>(levelCount_));
    levelSum_ = 0;
    levelCount_ = 0;
    // An RMS of 0.1 gives -20 dB. The threshold keeps log10 away from zero, and the result is held
    // at -90 or above.
    const float value = level > 0.00003 ? std::max(static_cast<float>(20 * std::log10(level)), -90.0f) : -90.0f;
    post([this, value] {
        if (onLevel) onLevel(value);
    });
}

// Looks at the raw samples, before channel choice, cancelling and muting, so none of those can
// pass for a silent microphone. About every two seconds it keeps the channel, switches to one with
// sound, restarts without the echo-cancel module, or reports silence, in that order.
void GuestAudio::silenceWatch(std::span<const float> samples, std::uint32_t frames, std::uint32_t channels) {
    // windowPeaks_ has 16 places, so channels beyond the sixteenth are not watched.
    const std::uint32_t watched = std::min<std::uint32_t>(16, channels);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < watched; ++c)
            windowPeaks_[c] = std::max(windowPeaks_[c], std::fabs(samples[static_cast<std::size_t>(i) * channels + c]));
    const double now = HostClock::nowSeconds();
    // Zero means that no window has begun yet.
    if (windowStart_ == 0) windowStart_ = now;
    if (now - windowStart_ < 2) return;
    std::array<float, 16> peaks = windowPeaks_;
    windowStart_ = now;
    windowPeaks_.fill(0);
    std::string list;
    for (std::uint32_t c = 0; c < watched; ++c) {
        char text[16];
        std::snprintf(text, sizeof text, "%.4f", peaks[c]);
        if (!list.empty()) list += ' ';
        list += text;
    }
    const int channel = micChannel_.load();
    logf("Korvessa Guest: microphone loudest per channel %s, sending channel %d", list.c_str(), channel);
    if (channel < static_cast<int>(watched) && peaks[static_cast<std::size_t>(channel)] > 0.00001f) {
        // The exchange lets onSilence(false) go out only after an earlier true, and only once.
        if (silentReported_.exchange(false))
            post([this] {
                if (onSilence) onSilence(false);
            });
        return;
    }
    for (std::uint32_t c = 0; c < watched; ++c) {
        if (peaks[c] > 0.00001f) {
            logf("Korvessa Guest: channel %d is silent, using channel %u", channel, c);
            micChannel_ = static_cast<int>(c);
            return;
        }
    }
    // Tried once per start, since stop() clears the flag. If every watched channel is still silent
    // after that, later windows go on to the report below.
    if (voiceProcessing_ && !triedWithoutVoiceProcessing_.exchange(true)) {
        audioLog("Korvessa Guest: microphone is silent with echo cancellation, restarting without it");
        // The token is read when the restart is queued, so a stop() or a new start before it runs
        // cancels it.
        control_.async([this, token = token()] {
            const auto wanted = [this, token] { return current(token) && micRunning(); };
            if (!wanted()) return;
            stopMic();
            voiceProcessing_ = false;
            micChannel_ = 0;
            startEngine(wanted);
        });
        return;
    }
    if (!silentReported_.exchange(true)) {
        audioLog("Korvessa Guest: microphone delivers only silence");
        post([this] {
            if (onSilence) onSilence(true);
        });
    }
}

// Ticks once a second on the main queue. Any new block clears both counters, so recoveries_ counts
// only attempts without sound between them.
void GuestAudio::watchdogTick() {
    {
        std::lock_guard guard(micLock_);
        if (!onMic_) return;
    }
    const std::int64_t calls = tapCalls_.load();
    if (calls != lastTapCalls_) {
        lastTapCalls_ = calls;
        stalledTicks_ = 0;
        recoveries_ = 0;
        return;
    }
    // The second tick in a row without a block starts a recovery. While one is under way, no other
    // is queued.
    if (++stalledTicks_ < 2 || recovering_) return;
    stalledTicks_ = 0;
    const int recovery = ++recoveries_;
    recovering_ = true;
    logf("Korvessa Guest: microphone delivered nothing for 2 s (engine running %d), recovery %d",
         engineRunning_.load() ? 1 : 0, recovery);
    std::weak_ptr<int> alive = alive_;
    control_.async([this, alive, recovery, token = token()] {
        const auto wanted = [this, token] { return current(token) && micRunning(); };
        if (wanted()) {
            stopMic();
            // The third fruitless recovery gives up the echo-cancel module, even if the module
            // itself reports no failure.
            if (recovery >= 3 && voiceProcessing_) {
                audioLog("Korvessa Guest: still nothing, restarting without the system's echo cancellation");
                voiceProcessing_ = false;
            }
            startEngine(wanted);
        }
        // Sent whether or not the restart was still wanted; otherwise recovering_ would stay set
        // and block later recoveries. startEngine resets tapCalls_, so the comparison value is
        // read again here.
        DispatchQueue::main().async([this, alive] {
            if (!alive.lock()) return;
            lastTapCalls_ = tapCalls_.load();
            recovering_ = false;
        });
    });
}

void GuestAudio::configurationChanged() {
    {
        std::lock_guard guard(micLock_);
        if (!onMic_) return;
    }
    // Changes are counted over ten seconds. With changes at 0, 1, 2, 3 and 4 s, the first four
    // restart the engine and the fifth is left alone, which stops a restart that itself changes
    // the defaults from looping.
    const double now = HostClock::nowSeconds();
    while (!configChanges_.empty() && now - configChanges_.front() >= 10) configChanges_.pop_front();
    configChanges_.push_back(now);
    if (configChanges_.size() > 4) {
        audioLog("Korvessa Guest: audio configuration keeps changing, leaving it");
        return;
    }
    audioLog("Korvessa Guest: audio configuration changed, restarting");
    control_.async([this, token = token()] {
        const auto wanted = [this, token] { return current(token) && micRunning(); };
        if (!wanted()) return;
        // The lighter attempt comes first: only the microphone is reopened, with the route already
        // chosen, and playback keeps its output.
        stopMic();
        if (startEngine(wanted)) return;
        // Rebuilt from scratch: the route may have changed under the graph, and what the
        // canceller learnt and holds belongs to the old one.
        stopEngine();
        echo_.reset();
        if (buildGraph()) startEngineRetrying(wanted);
    });
}

// An empty name stands for the system's microphone, in the preference as in the first entry of
// availableMics.
std::string GuestAudio::chosenMic() {
    return forcedMic ? *forcedMic : UserDefaults::standard().string(micKey).value_or("");
}

std::vector<MicInput> GuestAudio::availableMics(const PipeWireSession& session, const std::string& defaultName) {
    std::vector<MicInput> list {{"", defaultName}};
    for (const auto& node : session.nodes()) {
        if (!node.isSource() || node.name.empty()) continue;
        // The echo-cancel module's own nodes are not microphones to choose.
        if (node.name.rfind("korvessa.voice.", 0) == 0) continue;
        // The node name is what gets stored, because buildGraph finds the microphone again by it;
        // the description is only for display.
        list.push_back({node.name, node.description.empty() ? node.name : node.description});
    }
    return list;
}

} // namespace korvessa
