/*
 * Sends sound to the hardware output by two separate routes. The translation streams open together
 * in start, take pushes directly under a mutex and close together in stop. The shared player
 * instead lets each producing thread write into a ring of its own, while one speaker thread opens
 * the output, sums the rings and pushes the result. An atomic state leads that output from idle
 * through opening to open or failed, so producers learn how it stands without a lock. Only a new
 * sink takes it from failed back to idle.
 */
#include "Korvessa/TranslationPanels/TranslateSpeakers.hpp"

#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"
#include "Platform/SystemLog.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <pthread.h>

namespace korvessa {

namespace {
// Translated speech comes in bursts faster than it plays; it waits rather than being cut.
constexpr double kVoiceSeconds = 60;
// Seconds of sound the original's stream is opened with, a fifth of what the voice gets.
constexpr double kOriginalSeconds = 12;

// `stereo` from `from` to `to` Hz (linear between frames, at least one frame), handed to `out` a
// piece at a time from a buffer on the stack.
template <typename Out> void resampleInPieces(std::span<const float> stereo, double from, double to, Out&& out) {
    // Whole frames only: an odd last value is left out.
    const std::size_t f = stereo.size() / 2;
    if (f == 0 || from <= 0 || to <= 0) return;
    // 441 frames from 44100 to 48000 Hz give 480 frames out.
    const auto n = std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(to * static_cast<double>(f) / from)));
    // An even size, filled two values at a time, so a piece never ends between left and right.
    std::array<float, 1024> piece;
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // In that example output frame 1 lies at 0.919, so it is about 8% of frame 0 and 92% of
        // frame 1. Output frame 479 would lie at 440.08 and is held at 440, the last input frame.
        const double p = std::min(static_cast<double>(i) * from / to, static_cast<double>(f - 1));
        const auto j = static_cast<std::size_t>(std::floor(p));
        const std::size_t k = std::min(j + 1, f - 1);
        const auto w = static_cast<float>(p - static_cast<double>(j));
        for (std::size_t side = 0; side < 2; ++side) piece[used++] = (1 - w) * stereo[2 * j + side] + w * stereo[2 * k + side];
        if (used == piece.size()) {
            out(std::span<const float>(piece.data(), used));
            used = 0;
        }
    }
    // The rest that did not fill a whole piece; without this the end of each block would be lost.
    if (used > 0) out(std::span<const float>(piece.data(), used));
}
} // namespace

TranslateSpeakers::TranslateSpeakers(std::shared_ptr<SpeakerSink> sink) : sink_(std::move(sink)) {}

// Defined here, where the stream type is complete; the header only declares it, and the unique_ptr
// members need the full type to delete it.
TranslateSpeakers::~TranslateSpeakers() = default;

std::optional<std::string> TranslateSpeakers::start() {
    std::lock_guard hold(lock_);
    // Streams already open are kept, so a second start succeeds without asking the sink again.
    if (voice_) return std::nullopt;
    const std::string target = sink_ ? sink_->hardwareSink() : std::string();
    auto voice = PreviewSoundOutput::open("korvessa.translate.voice", "Korvessa translation", target, kVoiceSeconds);
    auto original = PreviewSoundOutput::open("korvessa.translate.original", "Korvessa original sound", target, kOriginalSeconds);
    // Both or neither: if one did not open, the other closes as its local goes out of scope. The
    // members stay empty, and started, which looks at the voice alone, remains right for both.
    if (!voice || !original) return L10n::t("translate.status.speakers");
    voice_ = std::move(voice);
    original_ = std::move(original);
    return std::nullopt;
}

void TranslateSpeakers::stop() {
    // Declared outside the locked block so the streams are destroyed after the lock is released; a
    // thread in play waits only for the two moves, not for the closing.
    std::unique_ptr<PreviewSoundOutput> voice, original;
    {
        std::lock_guard hold(lock_);
        voice = std::move(voice_);
        original = std::move(original_);
    }
}

bool TranslateSpeakers::started() const {
    std::lock_guard hold(lock_);
    return voice_ != nullptr;
}

void TranslateSpeakers::play(std::string_view pcm) {
    if (pcm.size() < 2) return;
    // Converted before the lock is taken, so the mutex covers only the push. Speech that arrives
    // while the streams are closed is dropped.
    const auto stereo = TranslateAudio::pcm16MonoToStereo48k(pcm);
    std::lock_guard hold(lock_);
    if (voice_) voice_->push(stereo);
}

void TranslateSpeakers::playOriginal(std::span<const float> stereo, float gain) {
    if (gain <= 0 || stereo.size() < 2) return;
    // Rounded down to whole frames: 5 values become 4.
    std::vector<float> scaled(stereo.size() / 2 * 2);
    for (std::size_t i = 0; i < scaled.size(); ++i) scaled[i] = stereo[i] * gain;
    std::lock_guard hold(lock_);
    if (original_) original_->push(scaled);
}

// A producing thread's own ring, handed back when the thread ends.
struct HardwareSpeakers::Claim {
    HardwareSpeakers* owner = nullptr;
    std::size_t ring = 0;
    ~Claim() {
        if (owner) owner->rings_.release(ring);
    }
};

HardwareSpeakers& HardwareSpeakers::shared() {
    static auto* speakers = new HardwareSpeakers();  // lives as long as the process, as its threads may
    return *speakers;
}

// The thread is the last member declared, so the rings, the wake signal and the state exist before
// run uses them. Keep it last.
HardwareSpeakers::HardwareSpeakers() : thread_([this] { run(); }) {}

HardwareSpeakers::~HardwareSpeakers() {
    // Set before the wake, so the woken thread finds it and leaves its loop; otherwise the join
    // could wait out the hour's sleep.
    closing_ = true;
    wake_.notify();
    thread_.join();
}

void HardwareSpeakers::setSink(std::shared_ptr<SpeakerSink> sink) {
    {
        std::lock_guard hold(lock_);
        sink_ = std::move(sink);
    }
    // Only a failed output goes back to idle, where the next block asks for another opening. One
    // that is open or opening is left as it is, so a new sink does not move sound already playing.
    Output failed = Output::failed;
    state_.compare_exchange_strong(failed, Output::idle);
}

bool HardwareSpeakers::started() const {
    const Output state = state_.load();
    return state == Output::opening || state == Output::open;
}

std::vector<float> HardwareSpeakers::resample(std::span<const float> stereo, double from, double to) {
    std::vector<float> out;
    resampleInPieces(stereo, from, to, [&](std::span<const float> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    return out;
}

void HardwareSpeakers::play(std::span<const float> stereo, double rate) {
    if (holdPage_.load() || stereo.size() < 2 || rate <= 0) return;
    Output state = state_.load();
    if (state == Output::failed) return;
    // Of several threads arriving at once, one wins the step from idle to opening, so the output
    // is asked for once.
    if (state == Output::idle && state_.compare_exchange_strong(state, Output::opening)) wake_.notify();
    static thread_local Claim claim;
    if (claim.owner != this) {
        // A thread's first block: the ring it keeps is made once (the claim's only allocation).
        const std::optional<std::size_t> ring = rings_.claim();
        // With all rings taken the block is dropped; the claim stays empty, so the thread's next
        // block tries again.
        if (!ring) return;
        claim.owner = this;
        claim.ring = *ring;
    }
    // A rate within 1 Hz of 48000 is copied as it is.
    if (std::abs(rate - 48000) <= 1)
        rings_.write(claim.ring, stereo);
    else
        resampleInPieces(stereo, rate, 48000, [&](std::span<const float> piece) { rings_.write(claim.ring, piece); });
    wake_.notify();
}

void HardwareSpeakers::openOutput() {
    std::string target;
    {
        std::lock_guard hold(lock_);
        target = sink_ ? sink_->hardwareSink() : std::string();
    }
    output_ = PreviewSoundOutput::open("korvessa.hardware.speakers", "Korvessa speakers", target);
    if (output_) {
        state_ = Output::open;
        return;
    }
    // Not tried again for every block: once, until another sink is chosen.
    SystemLog::warning("Korvessa: the speakers' output could not open" + (target.empty() ? std::string() : " on " + target));
    state_ = Output::failed;
}

// Opens the output off the producers' threads and plays what they wrote, summed.
void HardwareSpeakers::run() {
    ::pthread_setname_np(::pthread_self(), std::string(thread).substr(0, 15).c_str());
    // 2400 stereo frames, 50 ms at 48 kHz.
    std::vector<float> block(4800);
    // Each block played, the first one's open and the close wake it (no wake is lost): idle, it
    // sleeps.
    while (!closing_.load()) {
        // The hour is only an upper bound on the sleep.
        wake_.waitUntil(std::chrono::steady_clock::now() + std::chrono::hours(1));
        if (state_.load() == Output::opening) openOutput();
        const bool playing = state_.load() == Output::open && output_;
        while (true) {
            std::fill(block.begin(), block.end(), 0.0f);
            const std::size_t n = rings_.addInto(block) / 2 * 2;
            if (n == 0) break;
            // The rings are emptied even when the output failed, so old blocks do not pile up to
            // be heard after a later opening.
            if (!playing) continue;
            // The sum of several threads can leave the range: 0.7 and 0.6 make 1.3, which is cut
            // to 1.
            for (std::size_t i = 0; i < n; ++i) block[i] = std::clamp(block[i], -1.0f, 1.0f);
            output_->push(std::span<const float>(block).first(n));
        }
    }
}

} // namespace korvessa
