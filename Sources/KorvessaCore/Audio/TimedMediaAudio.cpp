#include "KorvessaCore/Audio/AudioMath.hpp"
#include "KorvessaCore/Audio/TimedMediaAudio.hpp"

#include "Platform/HostClock.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

constexpr double mixRate = 48000;


} // namespace

MediaClock& MediaClock::shared() {
    static MediaClock clock;
    return clock;
}

void MediaClock::attach(const std::shared_ptr<MediaClockItem>& item) {
    std::lock_guard guard(lock_);
    item_ = item;
    timebase_.reset();
    ++generationValue_;
}

std::optional<std::pair<double, double>> MediaClock::now() {
    std::shared_ptr<MediaTimebase> timebase;
    {
        std::lock_guard guard(lock_);
        if (!timebase_)
            if (auto item = item_.lock()) timebase_ = item->timebase();
        timebase = timebase_;
    }
    if (!timebase) return std::nullopt;
    double t = timebase->currentSeconds();
    if (!std::isfinite(t)) return std::nullopt;
    return std::make_pair(t, timebase->effectiveRate());
}

bool MediaClock::follows(const MediaClockItem* item) const {
    std::lock_guard guard(lock_);
    const auto current = item_.lock();
    return item && current.get() == item;
}

int MediaClock::generation() const {
    std::lock_guard guard(lock_);
    return generationValue_;
}

TimedMediaAudio::TimedMediaAudio(Uptime uptime) : uptime_(uptime) {}

double TimedMediaAudio::now() const {
    return uptime_ ? uptime_() : HostClock::nowSeconds();
}

double TimedMediaAudio::firstFrameTimeLocked() const {
    return endTime_ - static_cast<double>(samples_.size() / 2) / mixRate;
}

void TimedMediaAudio::push(std::span<const float> samples, double start, int generation) {
    if (samples.size() < 2 || !std::isfinite(start)) return;
    std::span<const float> block = samples.first(samples.size() & ~std::size_t(1));
    std::lock_guard guard(lock_);
    if (generation != generation_) {
        generation_ = generation;
        samples_.clear();
        placed_ = false;
    }
    lastPush_ = now();
    double d = static_cast<double>(block.size() / 2) / mixRate;
    if (samples_.size() < 2 || start > endTime_ + 0.003 || start < firstFrameTimeLocked() - 0.003) {
        samples_.assign(block.begin(), block.end());
        endTime_ = start + d;
        placed_ = false;
    } else {
        if (start < endTime_ - 0.003) {
            double first = firstFrameTimeLocked();
            auto buffered = static_cast<double>(samples_.size() / 2);
            double f = std::clamp(std::round((start - first) * mixRate), 0.0, buffered);
            samples_.resize(static_cast<std::size_t>(f) * 2);
            endTime_ = first + f / mixRate;
            cursor_ = std::min(cursor_, f);
        }
        samples_.insert(samples_.end(), block.begin(), block.end());
        endTime_ += d;
    }
    // Keep at most 0.75 s behind the read position and 6 s in all.
    double g = std::floor(cursor_) - 36000;
    if (g > 4800 || samples_.size() > 576001) {
        auto buffered = static_cast<double>(samples_.size() / 2);
        g = std::max(g, buffered - 288000);
        auto drop = static_cast<std::size_t>(std::min(std::max(g, 0.0), buffered));
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop * 2));
        cursor_ -= g;
        if (cursor_ < 0) {
            cursor_ = 0;
            placed_ = false;
        }
    }
}

std::optional<std::vector<float>> TimedMediaAudio::pull(int frames, double offset, MediaClock& clock,
                                                       std::optional<double> blockStart) {
    if (frames <= 0) return std::nullopt;
    std::vector<float> out(static_cast<std::size_t>(frames) * 2, 0.0f);
    if (!pull(out, offset, clock, blockStart)) return std::nullopt;
    return out;
}

bool TimedMediaAudio::pull(std::span<float> out, double offset, MediaClock& clock, std::optional<double> blockStart) {
    auto n = static_cast<std::int64_t>(out.size() / 2);
    if (n <= 0) return false;
    {
        std::lock_guard guard(lock_);
        if (now() - lastPush_ >= 1.5) return false;
    }
    auto clockNow = clock.now();
    if (!clockNow) return false;
    auto [time, rate] = *clockNow;
    // Back (or on) from now to the block's own moment, along the clock's rate.
    if (blockStart && std::isfinite(*blockStart)) time -= rate * (now() - *blockStart);
    std::fill(out.begin(), out.end(), 0.0f);
    if (rate == 0) {
        std::lock_guard guard(lock_);
        placed_ = false;
        return true;
    }
    if (std::fabs(rate - 1) >= 0.01) return false;
    int generation = clock.generation();
    std::lock_guard guard(lock_);
    if (generation_ != generation) return false;
    if (samples_.size() <= 9) return true;
    double wanted = (time - offset - firstFrameTimeLocked()) * mixRate;
    double step = 1;
    if (placed_) {
        double error = (wanted - cursor_) / mixRate;
        if (std::fabs(error) > 0.08) {
            cursor_ = wanted;
            smoothError_ = 0;
            step = 1;
        } else {
            smoothError_ += (error - smoothError_) * 0.05;
            step = std::clamp(1 + 0.25 * smoothError_, 0.996, 1.004);
        }
    } else {
        cursor_ = wanted;
        placed_ = true;
        smoothError_ = 0;
    }
    auto buffered = static_cast<std::int64_t>(samples_.size() / 2);
    const float* b = samples_.data();
    for (std::int64_t k = 0; k < n; ++k) {
        double p = cursor_ + step * static_cast<double>(k);
        auto l = static_cast<std::int64_t>(std::floor(p));
        if (l < 0 || l + 2 >= buffered) continue;
        auto t = static_cast<float>(p - static_cast<double>(l));
        std::int64_t lm1 = std::max<std::int64_t>(l - 1, 0);
        for (int c = 0; c < 2; ++c)
            out[static_cast<std::size_t>(2 * k + c)] =
                AudioMath::catmullRom(b[2 * lm1 + c], b[2 * l + c], b[2 * (l + 1) + c], b[2 * (l + 2) + c], t);
    }
    cursor_ += step * static_cast<double>(n);
    return true;
}

double TimedMediaAudio::cursorFrames() const {
    std::lock_guard guard(lock_);
    return cursor_;
}

std::size_t TimedMediaAudio::bufferedFrames() const {
    std::lock_guard guard(lock_);
    return samples_.size() / 2;
}

} // namespace korvessa
