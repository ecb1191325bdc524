#include "KorvessaCore/Compositor/CameraBufferShelf.hpp"

#include <algorithm>

#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "Platform/HostClock.hpp"

namespace korvessa {

void CameraBufferShelf::store(PixelBuffer buffer, std::optional<double> time) {
    store(std::move(buffer), time, HostClock::nowSeconds());
}

void CameraBufferShelf::store(PixelBuffer buffer, std::optional<double> time, double now) {
    std::lock_guard guard(lock_);
    buffer_ = buffer;
    if (!time) {
        recent_.clear();
        return;
    }
    const double lag = now - *time;
    if (delay_ < lag + 0.002) delay_ = std::min(lag + 0.008, 0.15);
    windowPeak_ = std::max(windowPeak_, lag);
    if (now - windowStart_ > 5) {
        if (delay_ > windowPeak_ + 0.012) delay_ = windowPeak_ + 0.008;
        windowPeak_ = 0;
        windowStart_ = now;
    }
    if (!recent_.empty() && !(*time > recent_.back().first)) recent_.clear();
    recent_.emplace_back(*time, std::move(buffer));
    if (recent_.size() > 4) recent_.erase(recent_.begin(), recent_.end() - 4);
}

PixelBuffer CameraBufferShelf::paced(double now) const {
    PixelBuffer taken;
    {
        std::lock_guard guard(lock_);
        if (!recent_.empty()) {
            taken = recent_.front().second;
            for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
                if (it->first <= now - delay_) {
                    taken = it->second;
                    break;
                }
            }
        } else {
            taken = buffer_;
        }
    }
    return GPUCanvas::usable(taken) ? taken : PixelBuffer();
}

std::optional<SourceFrame> CameraBufferShelf::picture() {
    PixelBuffer buffer = paced(HostClock::nowSeconds());
    if (!buffer) return std::nullopt;
    SourceFrame picture;
    picture.buffer = std::move(buffer);
    return picture;
}

double CameraBufferShelf::delay() const {
    std::lock_guard guard(lock_);
    return delay_;
}

std::size_t CameraBufferShelf::timedCount() const {
    std::lock_guard guard(lock_);
    return recent_.size();
}

} // namespace korvessa
