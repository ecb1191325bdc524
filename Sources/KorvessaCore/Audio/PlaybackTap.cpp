#include "KorvessaCore/Audio/PlaybackTap.hpp"

#include "Platform/DispatchQueue.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace korvessa {

std::shared_ptr<PlaybackTap> PlaybackTap::make(PlaybackBridge& bridge, KorvessaAudioBus source) {
    return std::shared_ptr<PlaybackTap>(new PlaybackTap(bridge, source));
}

PlaybackTap::PlaybackTap(PlaybackBridge& bridge, KorvessaAudioBus source)
    : bridge_(bridge), source_(source), handoff_(std::make_unique<DispatchQueue>("korvessa.media-audio")),
      ring_(ringCapacity, 0.0f) {
    copy_.reserve(static_cast<std::size_t>(maxFrames) * 2);
}

PlaybackTap::~PlaybackTap() = default;

void PlaybackTap::prepare(const Format& format) {
    format_.sampleRate = format.sampleRate;
    format_.channels = std::max(format.channels, 1);
    format_.nonInterleaved = format.nonInterleaved;
    format_.isFloat = format.isFloat;
    format_.bits = format.bits > 16 ? format.bits : 16;
}

float PlaybackTap::sample(const Buffer& buffer, std::ptrdiff_t index) const {
    if (!buffer.data || index < 0) return 0;
    const std::size_t at = static_cast<std::size_t>(index);
    if (format_.isFloat || format_.bits > 16) {
        if (at >= buffer.bytes / 4) return 0;
        if (format_.isFloat) {
            float value;
            std::memcpy(&value, static_cast<const std::byte*>(buffer.data) + at * 4, 4);
            return value;
        }
        std::int32_t value;
        std::memcpy(&value, static_cast<const std::byte*>(buffer.data) + at * 4, 4);
        return static_cast<float>(static_cast<double>(value) / 2147483648.0);
    }
    if (at >= buffer.bytes / 2) return 0;
    std::int16_t value;
    std::memcpy(&value, static_cast<const std::byte*>(buffer.data) + at * 2, 2);
    return static_cast<float>(value) / 32768.0f;
}

void PlaybackTap::scale(const Buffer& buffer, std::size_t count, float level) const {
    if (!buffer.data) return;
    auto* bytes = static_cast<std::byte*>(buffer.data);
    if (format_.isFloat || format_.bits > 16) {
        count = std::min(count, buffer.bytes / 4);
        for (std::size_t i = 0; i < count; ++i) {
            if (format_.isFloat) {
                float value;
                std::memcpy(&value, bytes + i * 4, 4);
                value *= level;
                std::memcpy(bytes + i * 4, &value, 4);
            } else {
                std::int32_t value;
                std::memcpy(&value, bytes + i * 4, 4);
                const double scaled = std::clamp(std::round(static_cast<double>(value) * level),
                                                 static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                                 static_cast<double>(std::numeric_limits<std::int32_t>::max()));
                value = static_cast<std::int32_t>(scaled);
                std::memcpy(bytes + i * 4, &value, 4);
            }
        }
        return;
    }
    count = std::min(count, buffer.bytes / 2);
    for (std::size_t i = 0; i < count; ++i) {
        std::int16_t value;
        std::memcpy(&value, bytes + i * 2, 2);
        value = static_cast<std::int16_t>(std::clamp(std::lround(static_cast<double>(value) * level), -32768L, 32767L));
        std::memcpy(bytes + i * 2, &value, 2);
    }
}

void PlaybackTap::consume(std::span<const Buffer> buffers, int frames, std::optional<double> mediaStart) {
    const int n = std::min(frames, maxFrames);
    if (n <= 0 || buffers.empty() || !buffers[0].data || buffers[0].bytes == 0) return;
    const bool separate = buffers.size() > 1 || format_.nonInterleaved;
    const int c = format_.channels;
    auto pairAt = [&](int i) -> std::pair<float, float> {
        if (separate) {
            const float left = sample(buffers[0], i);
            return {left, buffers.size() > 1 ? sample(buffers[1], i) : left};
        }
        const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(c) * i;
        const float left = sample(buffers[0], base);
        return {left, c > 1 ? sample(buffers[0], base + 1) : left};
    };

    const float gain = volume.load();
    copy_.resize(static_cast<std::size_t>(n) * 2);
    for (int i = 0; i < n; ++i) {
        const auto [left, right] = pairAt(i);
        copy_[static_cast<std::size_t>(i) * 2] = left * gain;
        copy_[static_cast<std::size_t>(i) * 2 + 1] = right * gain;
    }
    const bool timed = followsClock.load() && mediaStart && clockAtNormalRate && clockAtNormalRate();
    if (copy_.size() >= 2 && format_.sampleRate > 0) {
        const std::optional<double> start = timed ? mediaStart : std::nullopt;
        if (onProgramCopy)
            onProgramCopy(copy_, format_.sampleRate, start);
        else if (start)
            bridge_.timedMedia(copy_, format_.sampleRate, *start);
        else
            bridge_.program(copy_, format_.sampleRate, source_);
    }

    if (!bridge_.translating()) return;
    const float original = bridge_.originalGain();
    writeRing(n, pairAt);
    if (original < 0.999f) {
        if (separate)
            for (const Buffer& buffer : buffers) scale(buffer, static_cast<std::size_t>(n), original);
        else
            scale(buffers[0], static_cast<std::size_t>(n) * static_cast<std::size_t>(c), original);
    }
    scheduleDrain();
}

void PlaybackTap::consumeInterleaved(std::span<float> samples, std::optional<double> mediaStart) {
    const std::size_t channels = static_cast<std::size_t>(std::max(format_.channels, 1));
    const std::size_t frames = samples.size() / channels;
    for (std::size_t at = 0; at < frames; at += maxFrames) {
        const std::size_t n = std::min<std::size_t>(maxFrames, frames - at);
        const Buffer buffer {samples.data() + at * channels, n * channels * sizeof(float)};
        std::optional<double> start;
        if (mediaStart && format_.sampleRate > 0) start = *mediaStart + static_cast<double>(at) / format_.sampleRate;
        consume(std::span(&buffer, 1), static_cast<int>(n), start);
    }
}

void PlaybackTap::writeRing(int frames, const std::function<std::pair<float, float>(int)>& sampleAt) {
    std::lock_guard guard(ringLock_);
    const std::size_t needed = static_cast<std::size_t>(frames) * 2;
    const std::size_t free = ringCapacity - ringCount_;
    if (free < needed) {
        const std::size_t drop = std::min(needed - free, ringCount_);
        ringRead_ = (ringRead_ + drop) % ringCapacity;
        ringCount_ -= drop;
    }
    std::size_t at = (ringRead_ + ringCount_) % ringCapacity;
    for (int i = 0; i < frames; ++i) {
        const auto [left, right] = sampleAt(i);
        ring_[at] = left;
        ring_[(at + 1) % ringCapacity] = right;
        at = (at + 2) % ringCapacity;
    }
    ringCount_ += needed;
}

void PlaybackTap::scheduleDrain() {
    {
        std::lock_guard guard(ringLock_);
        if (draining_) return;
        draining_ = true;
    }
    handoff_->async([weak = weak_from_this()] {
        if (auto tap = weak.lock()) tap->drain();
    });
}

void PlaybackTap::drain() {
    const double rate = format_.sampleRate;
    std::vector<float> samples;
    {
        std::lock_guard guard(ringLock_);
        samples.resize(ringCount_);
        for (std::size_t i = 0; i < ringCount_; ++i) samples[i] = ring_[(ringRead_ + i) % ringCapacity];
        ringRead_ = (ringRead_ + ringCount_) % ringCapacity;
        ringCount_ = 0;
        draining_ = false;
    }
    if (!samples.empty()) bridge_.push(samples, rate, false);
}

std::size_t PlaybackTap::waiting() const {
    std::lock_guard guard(ringLock_);
    return ringCount_;
}

void PlaybackTap::settle() { handoff_->sync([] {}); }

} // namespace korvessa
