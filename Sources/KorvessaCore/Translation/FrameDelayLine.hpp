#pragma once
// Pictures held back by the video delay while translation dubs the sound: each stored with the
// time it came, handed back once it is the delay old. Stores at most 24 a second, and no more
// than about 150 across the delay, each for the delay plus 0.35 s. Any thread.

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace korvessa {

template <class Frame>
class FrameDelayLine {
public:
    // `copy` makes the line's own copy of a frame (none when it cannot); `delay` is read at each
    // call, in seconds.
    FrameDelayLine(std::function<std::optional<Frame>(const Frame&)> copy, std::function<double()> delay)
        : copy_(std::move(copy)), delay_(std::move(delay)) {}

    void push(const Frame& frame, double now) {
        const double d = delay_();
        {
            std::lock_guard hold(lock_);
            if (now - lastPush_ < std::max(d / 150, 1.0 / 24)) return;
        }
        auto kept = copy_(frame);  // outside the lock: copies take a while
        if (!kept) return;
        std::lock_guard hold(lock_);
        lastPush_ = now;
        slots_.push_back({now, std::move(*kept)});
        const double oldest = now - delay_() - 0.35;
        const auto keep = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.time >= oldest; });
        slots_.erase(slots_.begin(), keep);
    }

    // The newest frame at least the delay old, else the oldest held; older ones go.
    std::optional<Frame> pull(double now) {
        const double due = now - delay_();
        std::lock_guard hold(lock_);
        if (slots_.empty()) return std::nullopt;
        std::size_t chosen = 0;
        for (std::size_t i = slots_.size(); i-- > 0;)
            if (slots_[i].time <= due) {
                chosen = i;
                break;
            }
        slots_.erase(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(chosen));
        return slots_.front().frame;
    }

    void reset() {
        std::lock_guard hold(lock_);
        slots_.clear();
        lastPush_ = 0;
    }

    std::size_t size() const {
        std::lock_guard hold(lock_);
        return slots_.size();
    }
    std::vector<double> times() const {
        std::lock_guard hold(lock_);
        std::vector<double> out;
        for (const auto& s : slots_) out.push_back(s.time);
        return out;
    }

private:
    struct Slot {
        double time;
        Frame frame;
    };
    std::function<std::optional<Frame>(const Frame&)> copy_;
    std::function<double()> delay_;
    mutable std::mutex lock_;
    std::vector<Slot> slots_;
    double lastPush_ = 0;
};

} // namespace korvessa
