#pragma once
// Where a send track's frames sit on the pipeline's running time. Frames carry the sender's own
// media clock (RTP units, `rate` ticks a second, wrapping at 2^32); the payloader turns running
// time back into RTP time, so steps of the media clock come out on the wire unchanged. The first
// frame is placed at the running time it arrives; a clock that goes back, or leaps further ahead
// than time has passed, carries on by its last step; one that falls a second behind real time
// (a stall) moves up to now. Not thread safe: one per track, used under the track's lock.

#include <cstdint>

namespace korvessa::rtc {

class SendClock {
public:
    explicit SendClock(std::uint32_t rate) : rate_(rate == 0 ? 1 : rate) {}

    // The presentation time (ns of running time) for a frame stamped `timestamp` that is sent
    // at running time `now`; never earlier than the last one.
    std::uint64_t place(std::uint32_t timestamp, std::uint64_t now) {
        const std::uint64_t nowTicks = ticksAt(now);
        std::uint64_t ticks = nowTicks;
        if (started_) {
            const std::int64_t step = static_cast<std::int32_t>(timestamp - last_);
            const std::uint64_t passed = nowTicks > ticks_ ? nowTicks - ticks_ : 0;
            if (step >= 0 && std::uint64_t(step) <= passed + rate_) {
                ticks = ticks_ + std::uint64_t(step);
                if (step > 0)
                    step_ = std::uint64_t(step);
            } else {
                ticks = ticks_ + step_;
            }
            if (ticks + rate_ < nowTicks)
                ticks = nowTicks;
        }
        started_ = true;
        last_ = timestamp;
        ticks_ = ticks;
        // The first nanosecond of that tick, so that the payloader's rounding down finds it again.
        return (ticks / rate_) * kSecond + ((ticks % rate_) * kSecond + rate_ - 1) / rate_;
    }

private:
    static constexpr std::uint64_t kSecond = 1'000'000'000;
    std::uint64_t ticksAt(std::uint64_t ns) const { return (ns / kSecond) * rate_ + (ns % kSecond) * rate_ / kSecond; }

    std::uint64_t rate_;
    bool started_ = false;
    std::uint32_t last_ = 0;
    std::uint64_t ticks_ = 0;  // running time of the last frame, in ticks
    std::uint64_t step_ = 0;   // the last forward step of the media clock
};

} // namespace korvessa::rtc
