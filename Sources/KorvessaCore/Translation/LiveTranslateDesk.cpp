/*
 * Runs a translation session through the phases idle, opening and live. start() queues
 * openSessions() on a background queue, which fetches tickets, builds and wires the channels, and
 * goes live under lock_ if no stop() came first. While live, pushMicrophone() and pushPlayback()
 * only store sound; the pump on the speaker queue cuts the playback into 10 ms blocks and pushes
 * both directions to the channels. Translated speech returns through the callbacks set in wire().
 * generation_ marks each opening, so a late result from an abandoned one is recognised and
 * dropped.
 */
#include "KorvessaCore/Translation/LiveTranslateDesk.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"
#include "Platform/HttpsClient.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace korvessa {

namespace TranslateSync {
double seconds() {
    const auto value = UserDefaults::standard().object(secondsKey);
    if (!value || !value->is_number()) return 2;
    const double d = value->get<double>();
    // A stored 15 gives 10 and -1 gives 0, but infinity and NaN give the default 2 instead of a
    // bound.
    return std::isfinite(d) ? std::clamp(d, 0.0, 10.0) : 2;
}
} // namespace TranslateSync

namespace {
constexpr std::size_t kBlockFrames = 480;  // 10 ms at 48 kHz
constexpr double kOutRate = 48000;
} // namespace

std::shared_ptr<LiveTranslateDesk> LiveTranslateDesk::make(Services services) {
    // The constructor is private, so std::make_shared cannot reach it. The desk has to live in a
    // shared_ptr because its tasks and callbacks use weak_from_this() and shared_from_this().
    return std::shared_ptr<LiveTranslateDesk>(new LiveTranslateDesk(std::move(services)));
}

LiveTranslateDesk::LiveTranslateDesk(Services services) : services_(std::move(services)) {
    // The pump calls delaySeconds without checking it, so an empty function must be replaced here.
    if (!services_.delaySeconds) services_.delaySeconds = TranslateSync::seconds;
}

LiveTranslateDesk::~LiveTranslateDesk() {
    // The channels are moved out under the lock and stopped after it is released. By now weak
    // pointers to the desk no longer lock, so channel callbacks return before touching it.
    std::shared_ptr<TranslateChannel> channels[3];
    {
        std::lock_guard hold(lock_);
        running_ = false;
        if (cancel_) cancel_->cancel();
        if (pumpTimer_) pumpTimer_->cancel();
        channels[0] = std::move(youToThem_);
        channels[1] = std::move(themToYou_);
        channels[2] = std::move(subtitles_);
    }
    for (auto& c : channels)
        if (c) c->stop();
}

double LiveTranslateDesk::now() const {
    if (services_.now) return services_.now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void LiveTranslateDesk::toMain(std::function<void()> task) { DispatchQueue::main().async(std::move(task)); }

bool LiveTranslateDesk::opening() const {
    std::lock_guard hold(lock_);
    return phase_ == Phase::opening;
}

LiveTranslateDesk::Choices LiveTranslateDesk::choices() const {
    std::lock_guard hold(lock_);
    return choices_;
}

void LiveTranslateDesk::start(const Choices& choices) {
    std::uint64_t generation;
    std::shared_ptr<HttpsCancel> cancel;
    {
        std::lock_guard hold(lock_);
        if (phase_ != Phase::idle) return;
        phase_ = Phase::opening;
        // The number travels with the background task. stop() raises it too, so a task that
        // finishes late no longer matches.
        generation = ++generation_;
        // Every opening gets its own cancel object, shared with the task, so cancelling an old
        // opening cannot affect a new one.
        cancel_ = cancel = std::make_shared<HttpsCancel>();
        choices_ = choices;
    }
    onYou({});
    onThem({});
    onStatus(L10n::t(choices.includeMicrophone ? "translate.status.opening.both" : "translate.status.opening.playback"));
    // The queued task holds the desk weakly and takes a strong reference only while openSessions()
    // runs.
    DispatchQueue::global(QoS::userInitiated)
        .async([weak = weak_from_this(), generation, cancel, choices] {
            if (auto self = weak.lock()) self->openSessions(generation, cancel, choices);
        });
}

std::optional<std::variant<TranslateSession::Ticket, std::string>>
LiveTranslateDesk::ticket(const std::string& from, const std::string& to, const std::string& voice, const HttpsCancel& cancel) {
    if (!services_.mint) return std::string(L10n::t("translate.status.unreachable"));
    // With the default waits of 1, 2, 4, 5 and 5 seconds there are up to six attempts and 17
    // seconds of waiting before the service counts as unreachable.
    for (std::size_t attempt = 0;; ++attempt) {
        if (cancel.cancelled()) return std::nullopt;
        auto minted = services_.mint(from, to, voice, &cancel);
        // Checked again because the cancel may be what ended the request; otherwise that would
        // look like a transport error and start a wait.
        if (cancel.cancelled()) return std::nullopt;
        if (auto* t = std::get_if<TranslateSession::Ticket>(&minted)) return *t;
        if (auto* refused = std::get_if<TranslateError>(&minted)) {
            // The service's own message goes to the log, cut to 300 bytes, while the user gets a
            // general localised text.
            SystemLog::warning("translation refused: " + refused->message.substr(0, 300));
            return std::string(L10n::t("translate.status.refused"));
        }
        // No answer at all: the service may be back in a moment.
        if (attempt >= services_.retryWaits.size()) return std::string(L10n::t("translate.status.unreachable"));
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(services_.retryWaits[attempt]);
        // Sleeps in 20 ms slices so that a stop() during a wait of several seconds is noticed
        // quickly.
        while (std::chrono::steady_clock::now() < until) {
            if (cancel.cancelled()) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

void LiveTranslateDesk::failOpening(std::uint64_t generation, const std::string& text) {
    {
        std::lock_guard hold(lock_);
        // After a stop(), or when a newer opening has begun, the failure is dropped and must not
        // reset the phase or stop the speakers.
        if (generation != generation_ || phase_ != Phase::opening) return;
        phase_ = Phase::idle;
        running_ = false;
    }
    // Also reached when a ticket failed before the speakers were started, so their stop() has to
    // accept a call without a start() before it.
    if (services_.speakers) services_.speakers->stop();
    toMain([weak = weak_from_this(), text] {
        auto self = weak.lock();
        if (!self) return;
        self->onRunning(false);
        self->onStatus(text);
    });
}

// Runs on a background queue and keeps its results in locals until the locked section below, so a
// failure on the way leaves no channel stored in the desk.
void LiveTranslateDesk::openSessions(std::uint64_t generation, std::shared_ptr<HttpsCancel> cancel, Choices choices) {
    Opened opened;
    std::optional<TranslateSession::Ticket> outward;
    if (choices.includeMicrophone) {
        auto t = ticket(choices.you, choices.them, choices.voice, *cancel);
        // No value means the opening was cancelled. stop() has already queued its report, so
        // nothing more is said here.
        if (!t) return;
        if (auto* text = std::get_if<std::string>(&*t)) return failOpening(generation, *text);
        outward = std::get<TranslateSession::Ticket>(*t);
    }
    auto inward = ticket(choices.speakerFrom, choices.speakerTo, choices.voice, *cancel);
    if (!inward) return;
    if (auto* text = std::get_if<std::string>(&*inward)) return failOpening(generation, *text);
    if (services_.makeChannel) {
        if (outward) opened.outward = services_.makeChannel(*outward, choices.them);
        opened.inward = services_.makeChannel(std::get<TranslateSession::Ticket>(*inward), choices.speakerTo);
    }
    // A missing outward channel is a failure only if an outward ticket was obtained; without the
    // microphone it is expected to be empty.
    if (!opened.inward || (outward && !opened.outward)) return failOpening(generation, L10n::t("translate.status.unreachable"));
    if (services_.speakers)
        if (auto failed = services_.speakers->start()) return failOpening(generation, *failed);

    {
        std::lock_guard hold(lock_);
        // stop() may have run during the requests. It takes the same lock, so either its change is
        // seen here or it finds the phase live and closes everything itself.
        if (generation != generation_ || phase_ != Phase::opening || cancel->cancelled()) {
            // Stopped while opening: nothing goes live; the channels were never opened.
            if (services_.speakers) services_.speakers->stop();
            return;
        }
        if (opened.outward) {
            // The callbacks are set before open(), so nothing the channel delivers can arrive
            // while they are still empty.
            wire(*opened.outward, true);
            youToThem_ = opened.outward;
            youToThem_->open();
        }
        wire(*opened.inward, false);
        themToYou_ = opened.inward;
        themToYou_->open();
        if (services_.makeSubtitles) {
            subtitles_ = services_.makeSubtitles(choices.speakerFrom, choices.speakerTo);
            if (subtitles_) subtitles_->open();
        }
        phase_ = Phase::live;
        startedAt_ = now();
        // Wraps from 16777215 to 0. It is set before running_, so blocks accepted for this session
        // carry the new number and drainMicrophone() can tell them from leftovers.
        micOpening_ = (micOpening_.load() + 1) % (1u << 24);
        // micStep_ belongs to the speaker queue, so this only leaves a request that
        // drainMicrophone() carries out.
        micRestart_ = true;
        running_ = true;
        // The buffers belong to the speaker queue, so the clearing is queued there, ahead of the
        // pump's start, and sound left from an earlier session is not sent.
        speakerQueue_.async([self = shared_from_this()] { self->clearBuffers(); });
        if (services_.resetDelay) services_.resetDelay();
        startPump();
    }
    toMain([weak = weak_from_this(), microphone = choices.includeMicrophone] {
        auto self = weak.lock();
        if (!self) return;
        self->onRunning(true);
        self->onStatus(L10n::t(microphone ? "translate.status.live.both" : "translate.status.live.playback"));
    });
}

void LiveTranslateDesk::wire(TranslateChannel& channel, bool outward) {
    // The desk owns the channels and the channels own these callbacks, so a strong capture would
    // form a cycle and neither would be freed.
    const std::weak_ptr<LiveTranslateDesk> weak = weak_from_this();
    const auto dub = [weak](const std::string& bytes) {
        auto self = weak.lock();
        if (!self || !self->services_.dub) return;
        const auto stereo = TranslateAudio::pcm16MonoToStereo48k(bytes);
        // At least one whole stereo frame is needed.
        if (stereo.size() > 1) self->services_.dub->dub(stereo);
    };
    channel.onStatus = [weak](std::string text) {
        if (auto self = weak.lock()) self->relayStatus(text);
    };
    if (outward) {
        channel.onPlayback = [weak, dub](std::string bytes) {
            auto self = weak.lock();
            if (!self) return;
            self->writeVirtualMicrophone(bytes);
            dub(bytes);
        };
        channel.onSource = [weak](std::string text) {
            // The line is formatted on the channel's thread; only the signal is raised on the main
            // thread.
            if (auto self = weak.lock())
                self->toMain([weak, line = L10n::t("translate.heard.you", text)] {
                    if (auto desk = weak.lock()) desk->onYou(line);
                });
        };
    } else {
        channel.onPlayback = [weak, dub](std::string bytes) {
            auto self = weak.lock();
            if (!self) return;
            if (self->services_.speakers) self->services_.speakers->play(bytes);
            dub(bytes);
        };
        channel.onTranslated = [weak](std::string text) {
            if (auto self = weak.lock())
                self->toMain([weak, line = L10n::t("translate.heard.them", text)] {
                    if (auto desk = weak.lock()) desk->onThem(line);
                });
        };
    }
}

void LiveTranslateDesk::relayStatus(const std::string& text) {
    toMain([weak = weak_from_this(), text] {
        if (auto self = weak.lock()) self->onStatus(text);
    });
}

void LiveTranslateDesk::stop() {
    std::shared_ptr<TranslateChannel> channels[3];
    Choices was;
    double startedAt = 0;
    {
        std::lock_guard hold(lock_);
        if (phase_ == Phase::idle) return;
        const bool wasLive = phase_ == Phase::live;
        phase_ = Phase::idle;
        // Makes an openSessions() or failOpening() still under way fail its generation check.
        ++generation_;
        if (cancel_) cancel_->cancel();
        // While opening, no channel is stored yet and no time has been used, so only the report is
        // needed. openSessions() stops the speakers itself if it had started them.
        if (!wasLive) {
            toMain([weak = weak_from_this()] {
                auto self = weak.lock();
                if (!self) return;
                self->onRunning(false);
                self->onStatus(L10n::t("translate.status.stopped"));
            });
            return;
        }
        running_ = false;
        if (pumpTimer_) pumpTimer_->cancel();
        // Moving the pointers out means a pump pass that copies them after this gets null and
        // pushes nothing. A pass that copied them earlier keeps its channels alive through its own
        // references.
        channels[0] = std::move(youToThem_);
        channels[1] = std::move(themToYou_);
        channels[2] = std::move(subtitles_);
        was = choices_;
        startedAt = startedAt_;
        startedAt_ = 0;
    }
    if (services_.speakers) services_.speakers->stop();
    // The strong reference keeps the desk alive until the speaker queue has cleared its buffers.
    speakerQueue_.async([self = shared_from_this()] { self->clearBuffers(); });
    for (auto& c : channels)
        if (c) c->stop();
    if (services_.clearSubtitleLine) services_.clearSubtitleLine();
    if (services_.resetDelay) services_.resetDelay();
    toMain([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->onRunning(false);
        self->onStatus(L10n::t("translate.status.stopped"));
    });
    // Whole seconds, rounded down: 59.9 counts as 59. The lower bound keeps the result from going
    // negative if the supplied clock steps back.
    const long long seconds = std::max(0LL, static_cast<long long>(std::floor(now() - startedAt)));
    if (!services_.settle) return;
    // Copies the function and the choices, so the usage report does not depend on the desk still
    // existing.
    DispatchQueue::global(QoS::utility).async([settle = services_.settle, was, seconds] {
        // Each direction is reported separately with the full time. With the default languages, 90
        // seconds with the microphone give tr to en for 90 and en to tr for 90.
        if (was.includeMicrophone) settle(was.you, was.them, seconds);
        settle(was.speakerFrom, was.speakerTo, seconds);
    });
}

void LiveTranslateDesk::pushMicrophone(std::span<const float> samples, double rate) {
    // A block longer than the whole ring less its three-float head could never fit, so it is
    // refused at once.
    if (!running_.load() || rate <= 0 || samples.empty() || samples.size() + kMicHead > kMicRingFloats) return;
    const float head[kMicHead] = {static_cast<float>(micOpening_.load(std::memory_order_relaxed)), static_cast<float>(rate),
                                  static_cast<float>(samples.size())};
    // For 480 samples at 48 kHz in opening 5 the ring receives 5, 48000, 480 and then the samples.
    // Both parts go in with one call because drainMicrophone() reads the samples straight after
    // the head without checking again.
    micRing_.write(head, samples);
}

void LiveTranslateDesk::drainMicrophone() {
    // exchange() takes the request and clears it in one step, so each opening restarts the read
    // position once.
    if (micRestart_.exchange(false)) micStep_ = 0;
    std::shared_ptr<TranslateChannel> outward;
    {
        std::lock_guard hold(lock_);
        outward = youToThem_;
    }
    const auto opening = static_cast<float>(micOpening_.load());
    float head[kMicHead];
    while (micRing_.readable() >= kMicHead) {
        micRing_.read(head);
        micBlock_.resize(static_cast<std::size_t>(head[2]));
        // The samples are read even when the block is about to be dropped; skipping them would
        // make the next pass read voice as a head.
        micRing_.read(micBlock_);
        if (!outward || !running_.load() || head[0] != opening) continue;
        // micStep_ carries the read position from one block to the next, so the blocks join up as
        // one continuous voice.
        const auto pcm = TranslateAudio::downsample(micBlock_, static_cast<double>(head[1]), micStep_);
        if (!pcm.empty()) outward->push(pcm);
    }
}

void LiveTranslateDesk::pushPlayback(std::span<const float> stereo, double rate, bool replayOriginal) {
    if (!running_.load() || rate <= 0 || stereo.size() < 2) return;
    // The samples are copied because the task runs later, when the caller's buffer may already be
    // reused.
    speakerQueue_.async([self = shared_from_this(), block = std::vector<float>(stereo.begin(), stereo.end()), rate,
                         replayOriginal] {
        const auto resampled = TranslateAudio::resampleStereo(block, rate, self->playbackCursor_);
        if (resampled.size() < 2) return;
        auto& buffer = self->playbackBuffer_;
        buffer.insert(buffer.end(), resampled.begin(), resampled.end());
        // One flag per frame beside two floats per frame; every cut below has to keep this ratio,
        // or flags would apply to the wrong sound.
        self->replayOriginal_.insert(self->replayOriginal_.end(), resampled.size() / 2, replayOriginal);
        const std::size_t most = TranslateAudio::playbackBacklogFrames(self->services_.delaySeconds());
        // When the pump falls behind, the oldest sound goes first. With a limit of 48000 frames
        // and 48480 waiting, 960 floats and 480 flags are removed from the front.
        if (const std::size_t frames = buffer.size() / 2; frames > most) {
            const std::size_t excess = frames - most;
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(excess * 2));
            auto& flags = self->replayOriginal_;
            flags.erase(flags.begin(), flags.begin() + static_cast<std::ptrdiff_t>(std::min(excess, flags.size())));
        }
        self->waitingFrames_ = buffer.size() / 2;
    });
}

void LiveTranslateDesk::setOriginalLevel(double level) {
    // NaN and both infinities mute the original instead of being clamped.
    originalGain_ = static_cast<float>(std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0);
}

void LiveTranslateDesk::refreshSubtitles() {
    if (!running_.load()) return;
    speakerQueue_.async([self = shared_from_this()] {
        std::shared_ptr<TranslateChannel> old;
        {
            std::lock_guard hold(self->lock_);
            // The phase is read again because stop() may have run between the check above and this
            // task.
            if (self->phase_ != Phase::live) return;
            // Moved out under the lock, so the member is empty while the old channel is stopped
            // and the new one is made, both without holding lock_.
            old = std::move(self->subtitles_);
        }
        if (old) old->stop();
        if (self->services_.clearSubtitleLine) self->services_.clearSubtitleLine();
        if (!self->services_.makeSubtitles) return;
        Choices c = self->choices();
        auto fresh = self->services_.makeSubtitles(c.speakerFrom, c.speakerTo);
        std::lock_guard hold(self->lock_);
        // stop() may have come while the channel was being made. It could not see the new channel,
        // so it is stopped here and not stored.
        if (self->phase_ != Phase::live) {
            if (fresh) fresh->stop();
            return;
        }
        self->subtitles_ = fresh;
        if (fresh) fresh->open();
    });
}

void LiveTranslateDesk::startPump() {
    if (services_.drivenPump) return;
    // The timer is created once and kept: stop() only cancels it, and a later start schedules it
    // again. It is touched under lock_, which openSessions() holds during this call.
    if (!pumpTimer_) pumpTimer_ = std::make_unique<DispatchTimer>(speakerQueue_);
    pumpTimer_->setHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->pumpOnceHere();
    });
    using namespace std::chrono_literals;
    pumpTimer_->schedule(20ms, 10ms);
}

void LiveTranslateDesk::pumpOnce() {
    speakerQueue_.sync([this] { pumpOnceHere(); });
}

// Must run on the speaker queue, which owns the buffers. Only whole blocks are sent: of 1200
// waiting frames two blocks go out and 240 stay for the next pass. running_ is read before each
// block, so a stop() ends the loop early.
void LiveTranslateDesk::pumpOnceHere() {
    drainMicrophone();
    std::shared_ptr<TranslateChannel> inward, subtitles;
    {
        std::lock_guard hold(lock_);
        inward = themToYou_;
        subtitles = subtitles_;
    }
    while (running_.load() && playbackBuffer_.size() >= 2 * kBlockFrames) pumpBlock(inward.get(), subtitles.get());
}

void LiveTranslateDesk::pumpBlock(TranslateChannel* inward, TranslateChannel* subtitles) {
    std::vector<float> block(playbackBuffer_.begin(), playbackBuffer_.begin() + 2 * kBlockFrames);
    playbackBuffer_.erase(playbackBuffer_.begin(), playbackBuffer_.begin() + 2 * kBlockFrames);
    const std::size_t flagCount = std::min(kBlockFrames, replayOriginal_.size());
    // A single flagged frame makes the whole block count as replayed, so a block that mixes both
    // kinds of sound is not cut in the middle.
    const bool replay = std::any_of(replayOriginal_.begin(), replayOriginal_.begin() + static_cast<std::ptrdiff_t>(flagCount),
                                    [](bool f) { return f; });
    replayOriginal_.erase(replayOriginal_.begin(), replayOriginal_.begin() + static_cast<std::ptrdiff_t>(flagCount));
    waitingFrames_ = playbackBuffer_.size() / 2;

    float mono[kBlockFrames];
    // Averages left and right, so 0.4 and 0.2 give 0.3 and two full-scale channels cannot exceed
    // full scale.
    for (std::size_t i = 0; i < kBlockFrames; ++i) mono[i] = (block[2 * i] + block[2 * i + 1]) * 0.5f;
    const auto pcm = TranslateAudio::downsample(mono, kOutRate, speakerStep_);
    if (!pcm.empty()) {
        if (inward) inward->push(pcm);
        if (subtitles) subtitles->push(pcm);
    }
    const float gain = originalGain_.load();
    // Sound that arrives while the level is practically zero is not held, so raising the level
    // later brings back only what arrives from then on.
    if (replay && gain > 0.001f) originalHold_.insert(originalHold_.end(), block.begin(), block.end());
    // Called even when this block added nothing, so sound held earlier still gets played. The gain
    // is the current one, not the one from when the sound was held.
    drainOriginal(gain);
}

void LiveTranslateDesk::drainOriginal(float gain) {
    const std::size_t due = TranslateAudio::originalFramesDue(originalHold_.size() / 2, services_.delaySeconds());
    if (due > 0) {
        if (services_.speakers) services_.speakers->playOriginal(std::span<const float>(originalHold_.data(), due * 2), gain);
        // Removed even when there is no speaker output, since the hold would otherwise keep
        // growing.
        originalHold_.erase(originalHold_.begin(), originalHold_.begin() + static_cast<std::ptrdiff_t>(due * 2));
    }
    // The vector may be read only on the speaker queue; this atomic copy lets other threads ask
    // for its length.
    heldFrames_ = originalHold_.size() / 2;
}

// Runs on the speaker queue, at the start and the end of a session. Samples and flags are emptied
// together so that they stay in step.
void LiveTranslateDesk::clearBuffers() {
    playbackBuffer_.clear();
    replayOriginal_.clear();
    originalHold_.clear();
    playbackCursor_ = 0;
    heldFrames_ = 0;
    waitingFrames_ = 0;
}

void LiveTranslateDesk::writeVirtualMicrophone(std::string_view bytes) {
    // Fewer than two bytes do not hold one 16-bit sample.
    if (bytes.size() < 2 || !services_.writeMicrophone) return;
    const auto stereo = TranslateAudio::pcm16MonoToStereo48k(bytes);
    // The callback expects a count of frames, not floats, hence the halving.
    services_.writeMicrophone(stereo.data(), stereo.size() / 2);
}

} // namespace korvessa
