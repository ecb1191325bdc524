#include "KorvessaCore/Audio/AudioMath.hpp"
#include "KorvessaCore/Audio/LiveInput.hpp"
#include "KorvessaCore/Audio/SampleRateConverter.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

constexpr double mixRate = 48000;
constexpr std::size_t maxBufferedSamples = 480000;  // 5 s of stereo

} // namespace

LiveInput::LiveInput() : own_(maxBufferedSamples), arrivals_(maxBufferedSamples) {
    // The puller's buffer never grows past this: pulls allocate nothing.
    buffer_.reserve(maxBufferedSamples);
}

LiveInput::~LiveInput() = default;

void LiveInput::push(std::span<const float> samples, double rate) {
    if (samples.size() < 2 || !(rate > 0)) return;
    std::lock_guard guard(producers_);
    std::vector<float> converted;
    std::span<const float> block = samples;
    if (std::fabs(rate - mixRate) >= 1) {
        if (!converter_ || converterRate_ != rate) {
            converter_ = SampleRateConverter::make(rate, mixRate);
            converterRate_ = converter_ ? rate : 0;
        }
        if (!converter_) return;
        auto out = converter_->convert(samples);
        if (!out) return;
        converted = std::move(*out);
        block = converted;
    }
    // What does not fit waits for the puller no longer: it is dropped.
    Rings::writeWhole(arrivals_, block);
}

void LiveInput::restart() {
    std::lock_guard guard(producers_);
    restartAt_.store(arrivals_.writtenCount(), std::memory_order_release);
    own_.markAll();
    restart_.store(true, std::memory_order_release);
}

std::optional<std::size_t> LiveInput::claim() { return own_.claim(); }

void LiveInput::release(std::size_t slot) { own_.release(slot); }

void LiveInput::pushOwn(std::size_t slot, std::span<const float> stereo) { own_.write(slot, stereo); }

// The puller: moves what arrived behind what waits, keeping the newest 5 s. The rings' fronts
// are summed, so producers that push at once sound together.
void LiveInput::takeArrivals() {
    if (restart_.exchange(false, std::memory_order_acq_rel)) {
        // What came before the restart is dropped; what came after it stays.
        Rings::skipMarked(arrivals_, restartAt_);
        own_.forEach(Rings::skipMarked);
        buffer_.clear();
        position_ = 0;
        primed_ = false;
    }
    std::size_t incoming = arrivals_.readable() / 2 * 2;
    own_.forEach([&](SpscRing<float>& ring, std::atomic<std::uint64_t>&) { incoming = std::max(incoming, ring.readable() / 2 * 2); });
    if (incoming == 0) return;
    if (incoming >= maxBufferedSamples) {
        const auto keepNewest = [](SpscRing<float>& ring) {
            const std::size_t waiting = ring.readable() / 2 * 2;
            if (waiting > maxBufferedSamples) ring.skip(waiting - maxBufferedSamples);
        };
        keepNewest(arrivals_);
        own_.forEach([&](SpscRing<float>& ring, std::atomic<std::uint64_t>&) { keepNewest(ring); });
        incoming = maxBufferedSamples;
        buffer_.clear();
        position_ = 0;
    } else if (buffer_.size() + incoming > maxBufferedSamples) {
        const std::size_t drop = (buffer_.size() + incoming - maxBufferedSamples) & ~std::size_t(1);
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
        position_ = std::max(0.0, position_ - static_cast<double>(drop / 2));
    }
    const std::size_t at = buffer_.size();
    buffer_.resize(at + incoming, 0.0f);  // within the reserved capacity
    const std::span<float> tail = std::span(buffer_).subspan(at, incoming);
    arrivals_.read(tail.first(std::min(incoming, arrivals_.readable() / 2 * 2)));
    own_.addInto(tail);
}

std::vector<float> LiveInput::pull(int frames, double extraDelayMs) {
    std::vector<float> out(static_cast<std::size_t>(std::max(frames, 0)) * 2, 0.0f);
    pull(out, extraDelayMs);
    return out;
}

void LiveInput::pull(std::span<float> out, double extraDelayMs) {
    std::fill(out.begin(), out.end(), 0.0f);
    auto n = static_cast<std::int64_t>(out.size() / 2);
    if (n <= 0) return;
    takeArrivals();
    auto available = static_cast<double>(buffer_.size() / 2);
    double fill = available - position_;
    double target = (std::max(extraDelayMs, 0.0) / 1000.0 + 0.03) * mixRate;
    if (!primed_) {
        if (fill < target) {
            primedSeen_.store(false, std::memory_order_relaxed);
            return;
        }
        primed_ = true;
        smoothFill_ = fill;
    }
    smoothFill_ += (fill - smoothFill_) * 0.02;
    double step = std::clamp(1.0 + (smoothFill_ - target) / mixRate * 0.15, 0.997, 1.003);
    if (fill > 4 * target + 2880) position_ = available - target;
    auto availableFrames = static_cast<std::int64_t>(buffer_.size() / 2);
    const float* b = buffer_.data();
    for (std::int64_t k = 0; k < n; ++k) {
        auto i = static_cast<std::int64_t>(std::floor(position_));
        if (i + 2 >= availableFrames) {
            primed_ = false;
            break;
        }
        auto t = static_cast<float>(position_ - static_cast<double>(i));
        std::int64_t im1 = i == 0 ? 0 : i - 1;
        for (int c = 0; c < 2; ++c) {
            out[static_cast<std::size_t>(2 * k + c)] =
                AudioMath::catmullRom(b[2 * im1 + c], b[2 * i + c], b[2 * (i + 1) + c], b[2 * (i + 2) + c], t);
        }
        position_ += step;
    }
    auto consumed = static_cast<std::int64_t>(std::floor(position_)) - 2;
    if (consumed > 2047) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(2 * consumed));
        position_ -= static_cast<double>(consumed);
    }
    smoothFillSeen_.store(smoothFill_, std::memory_order_relaxed);
    stepSeen_.store(step, std::memory_order_relaxed);
    primedSeen_.store(primed_, std::memory_order_relaxed);
}

std::size_t LiveInput::bufferedFrames() const {
    std::size_t arrived = arrivals_.readable();
    own_.forEach([&](const SpscRing<float>& ring, const std::atomic<std::uint64_t>&) { arrived = std::max(arrived, ring.readable()); });
    return (buffer_.size() + arrived) / 2;
}

} // namespace korvessa
