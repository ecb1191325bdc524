#include "KorvessaCore/Audio/AudioMath.hpp"
#include "KorvessaCore/Audio/TimedMediaAudio.hpp"

#include "Platform/HostClock.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

constexpr double kDeskRate = 48000;
constexpr std::size_t keptSamples = 576000;     // 6 s of stereo
constexpr std::size_t arrivalFloats = 1u << 19;  // over 5 s of stereo between two pulls
constexpr double kLoopSlack = 0.1;  // an end this near the item's duration is its end, a start this near 0 its start

} // namespace

double MediaAnchor::at(double hostNow) const {
    double t = media + rate * (hostNow - host);
    if (duration > 0) t = std::min(t, duration);
    return std::max(0.0, t);
}

MediaClock& MediaClock::shared() {
    static MediaClock clock;
    return clock;
}

void MediaClock::attach(const std::shared_ptr<MediaClockItem>& item) {
    {
        std::lock_guard guard(lock_);
        item_ = item;
        followed_.store(item.get(), std::memory_order_release);
        const int generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
        state_.store({generation, false, {}});
    }
    // Read outside the lock: the item publishes its changes under its own lock, then this one.
    if (item)
        if (auto timebase = item->timebase()) update(item.get(), timebase->anchor());
}

void MediaClock::update(const MediaClockItem* item, const MediaAnchor& anchor) {
    std::lock_guard guard(lock_);
    if (!item || followed_.load(std::memory_order_acquire) != item) return;
    state_.store({generation_.load(std::memory_order_acquire), true, anchor});
}

std::optional<std::pair<double, double>> MediaClock::now(std::optional<double> hostNow) const {
    const State state = state_.load();
    if (!state.valid) return std::nullopt;
    const double t = state.anchor.at(hostNow.value_or(HostClock::nowSeconds()));
    if (!std::isfinite(t)) return std::nullopt;
    return std::make_pair(t, state.anchor.rate);
}

bool MediaClock::follows(const MediaClockItem* item) const {
    return item && followed_.load(std::memory_order_acquire) == item;
}

TimedMediaAudio::TimedMediaAudio(Uptime uptime) : uptime_(uptime), arrivals_(arrivalFloats) {
    incoming_.resize(arrivalFloats);
    samples_.reserve(keptSamples + arrivalFloats);
}

double TimedMediaAudio::now() const { return uptime_ ? uptime_() : HostClock::nowSeconds(); }

double TimedMediaAudio::firstFrameTime() const { return endTime_ - static_cast<double>(samples_.size() / 2) / kDeskRate; }

void TimedMediaAudio::push(std::span<const float> samples, double start, int generation) {
    if (samples.size() < 2 || !std::isfinite(start)) return;
    std::lock_guard guard(producers_);
    lastPush_.store(now(), std::memory_order_release);
    arrivals_.write({start, generation, 0}, {samples.first(samples.size() & ~std::size_t(1))});
}

// The puller: what the player pushed takes its place on the timeline.
void TimedMediaAudio::takeArrivals() {
    Arrival arrival {};
    while (auto n = arrivals_.read(arrival, incoming_))
        place(std::span<const float>(incoming_).first(*n), arrival.start, arrival.generation);
}

void TimedMediaAudio::place(std::span<const float> block, double start, int generation) {
    if (block.size() < 2) return;
    if (generation != generation_) {
        generation_ = generation;
        samples_.clear();
        placed_ = false;
        wrapAt_ = -1;
    }
    double d = static_cast<double>(block.size() / 2) / kDeskRate;
    // A looping item's start, sent ahead of the clock starting over, follows its end: on the
    // buffer it lies past the end until the clock gets there.
    const double duration = clock_.valid ? clock_.anchor.duration : 0;
    if (wrapAt_ < 0 && duration > 0 && samples_.size() >= 2 && start < kLoopSlack && std::fabs(endTime_ - duration) < kLoopSlack &&
        start < firstFrameTime() - 0.003) {
        // The clock starts over at the duration: sound past it (a codec's padding) is never
        // heard, and where the sound ends before it the movie is quiet until then.
        const double first = firstFrameTime();
        const auto upTo = static_cast<std::size_t>(std::max(0.0, std::round((duration - first) * kDeskRate)));
        samples_.resize(upTo * 2, 0.0f);
        endTime_ = first + static_cast<double>(upTo) / kDeskRate;
        cursor_ = std::min(cursor_, static_cast<double>(upTo));
        wrapAt_ = endTime_;
        // The start's first sound may come a little after 0: quiet until then.
        const auto quiet = static_cast<std::size_t>(std::round(start * kDeskRate));
        samples_.resize(samples_.size() + quiet * 2, 0.0f);
        endTime_ += static_cast<double>(quiet) / kDeskRate;
    }
    if (wrapAt_ >= 0) start += wrapAt_;
    if (samples_.size() < 2 || start > endTime_ + 0.003 || start < firstFrameTime() - 0.003) {
        samples_.assign(block.begin(), block.end());
        endTime_ = start + d;
        placed_ = false;
    } else {
        if (start < endTime_ - 0.003) {
            double first = firstFrameTime();
            auto buffered = static_cast<double>(samples_.size() / 2);
            double f = std::clamp(std::round((start - first) * kDeskRate), 0.0, buffered);
            samples_.resize(static_cast<std::size_t>(f) * 2);
            endTime_ = first + f / kDeskRate;
            cursor_ = std::min(cursor_, f);
        }
        samples_.insert(samples_.end(), block.begin(), block.end());
        endTime_ += d;
    }
    // Keep at most 0.75 s behind the read position and 6 s in all.
    double g = std::floor(cursor_) - 36000;
    if (g > 4800 || samples_.size() > keptSamples + 1) {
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
    takeArrivals();
    const double host = now();
    if (host - lastPush_.load(std::memory_order_acquire) >= 1.5) return false;
    // While the clock is being changed, the state it had a moment ago.
    clock.tryRead(clock_);
    if (!clock_.valid) return false;
    double time = clock_.anchor.at(host);
    const double rate = clock_.anchor.rate;
    if (!std::isfinite(time)) return false;
    // Back (or on) from now to the block's own moment, along the clock's rate.
    if (blockStart && std::isfinite(*blockStart)) time -= rate * (host - *blockStart);
    std::fill(out.begin(), out.end(), 0.0f);
    if (rate == 0) {
        placed_ = false;
        return true;
    }
    if (std::fabs(rate - 1) >= 0.01) return false;
    if (generation_ != clock_.generation) return false;
    if (wrapAt_ >= 0) {
        // The clock started over once its time counted from the loop's start is the nearer to
        // where reading is: from then on the buffer counts from the new start.
        const double reading = firstFrameTime() + cursor_ / kDeskRate + offset;
        const auto held = [&](double t) { return t - offset >= firstFrameTime() && t - offset <= endTime_; };
        if (std::fabs(time + wrapAt_ - reading) < std::fabs(time - reading) || (held(time + wrapAt_) && !held(time))) {
            endTime_ -= wrapAt_;
            wrapAt_ = -1;
        }
    }
    if (samples_.size() <= 9) return true;
    double wanted = (time - offset - firstFrameTime()) * kDeskRate;
    double step = 1;
    if (placed_) {
        double error = (wanted - cursor_) / kDeskRate;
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

double TimedMediaAudio::cursorFrames() {
    takeArrivals();
    return cursor_;
}

std::size_t TimedMediaAudio::bufferedFrames() {
    takeArrivals();
    return samples_.size() / 2;
}

} // namespace korvessa
