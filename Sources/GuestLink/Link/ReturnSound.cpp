/*
 * Turns one stream's received Opus packets into stereo sound for a sink, in sequence order. Each
 * packet is judged by its distance from the last accepted sequence number: it is dropped, decoded,
 * or decoded after concealment has filled a short gap. Decoder and sample buffer carry over from
 * packet to packet, and totals are logged by the first packet that finds five seconds gone.
 */
#include "GuestLink/Link/ReturnSound.hpp"

#include "Platform/SystemLog.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvessa {

void ReturnSoundReceiver::receive(const std::uint8_t* data, std::size_t size, std::uint16_t sequence,
                                  KVGuestLinkDelegate* out) {
    struct ToOwner final : SoundSink {
        explicit ToOwner(KVGuestLinkDelegate* owner) : owner_(owner) {}
        void onSound(const float* samples, std::int32_t frames) override {
            if (owner_)
                owner_->onReturnAudio(samples, frames);
        }
        KVGuestLinkDelegate* owner_;
    } sink(out);
    receive(data, size, sequence, &sink);
}

void ReturnSoundReceiver::receive(const std::uint8_t* data, std::size_t size, std::uint16_t sequence, SoundSink* out) {
    if (!decoder_)
        return;
    ++counts_.packets;
    // The 16-bit subtraction survives the wrap: after 65534, number 2 gives step 4, so three
    // blocks are concealed below. Steps above 32768 lie behind the last number, and step 0 is a
    // repeat.
    const std::uint16_t step = static_cast<std::uint16_t>(sequence - lastSequence_);
    if (haveSequence_ && (step == 0 || step > 32768)) {
        ++counts_.late;
        statistics();
        return;
    }
    // Concealment advances the decoder's state, so it has to run before the new packet is decoded.
    if (haveSequence_ && step >= 2 && step <= 6)
        for (int missing = 1; missing < step; ++missing) {
            ++counts_.concealed;
            const int frames = decoder_->conceal(samples_, KVOpusEncoder::kFrames);
            if (frames >= 1 && out)
                out->onSound(samples_.data(), frames);
        }
    haveSequence_ = true;
    lastSequence_ = sequence;
    const int frames = decoder_->decode(data, size, samples_);
    if (frames >= 1) {
        // Looks at the left channel of every fourth frame, 240 of 960, so the logged peak is a
        // sampled one.
        for (std::size_t i = 0; i < std::size_t(2 * frames); i += 8)
            loudest_ = std::max(loudest_, std::fabs(samples_[i]));
        if (out)
            out->onSound(samples_.data(), frames);
    }
    statistics();
}

void ReturnSoundReceiver::statistics() {
    const auto now = std::chrono::steady_clock::now();
    if (since_ == std::chrono::steady_clock::time_point{})
        since_ = now;
    const double elapsed = std::chrono::duration<double>(now - since_).count();
    if (elapsed < 5.0)
        return;
    char line[200];
    std::snprintf(line, sizeof line, "KorvessaLink: %s in: %u packets in %.0fs, %u concealed, %u late, loudest %.3f",
                  label_, counts_.packets, elapsed, counts_.concealed, counts_.late, double(loudest_));
    SystemLog::info(line);
    counts_ = {};
    loudest_ = 0;
    since_ = now;
}

} // namespace korvessa
