#pragma once
// The virtual microphone's sample clock: 48000 frames a second, 0 at the first cycle after the
// node starts. It follows the graph's clock from cycle to cycle, so a skipped cycle moves it on
// as it moves real time on; when the graph's clock jumps (another driver took over, or it went
// backwards) it advances by the frames of the previous cycle instead.

#include <cstdint>
#include <optional>

namespace korvessa::audio {

class DeviceClock {
public:
    // Longest step taken from the graph's clock: one ring, one second.
    static constexpr std::uint64_t kMaxStep = 48000;

    void restart() { started_ = false; }

    // The sample time of this cycle's first frame. `graphTicks` is the graph position in
    // frames at 48 kHz when known; `frames` is what this cycle delivers.
    std::uint64_t cycle(std::optional<std::uint64_t> graphTicks, std::uint32_t frames) {
        if (!started_) {
            started_ = true;
            time_ = 0;
        } else {
            std::uint64_t step = lastFrames_;
            if (graphTicks && lastTicks_ && *graphTicks > *lastTicks_ && *graphTicks - *lastTicks_ <= kMaxStep)
                step = *graphTicks - *lastTicks_;
            time_ += step;
        }
        lastTicks_ = graphTicks;
        lastFrames_ = frames;
        return time_;
    }

    // Graph ticks counted at `rateNum / rateDenom` seconds each, as frames at 48 kHz.
    static std::optional<std::uint64_t> ticksAt48k(std::uint64_t ticks, std::uint32_t rateNum, std::uint32_t rateDenom) {
        if (rateNum == 0 || rateDenom == 0) return std::nullopt;
        if (rateNum == 1 && rateDenom == 48000) return ticks;
        return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ticks) * 48000u * rateNum / rateDenom);
    }

private:
    bool started_ = false;
    std::uint64_t time_ = 0;
    std::optional<std::uint64_t> lastTicks_;
    std::uint32_t lastFrames_ = 0;
};

} // namespace korvessa::audio
