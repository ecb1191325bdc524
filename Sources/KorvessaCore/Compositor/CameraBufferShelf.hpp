#pragma once
// The picture stores the compositor draws from. CameraBufferShelf paces one camera: it keeps the
// newest timed pictures and hands out the one captured a little behind the present, following
// the slowest arrival at once and relaxing once per 5-second window. A shelf is the camera's
// picture source.

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Platform/PixelBuffer.hpp"

namespace korvessa {

class CameraBufferShelf final : public PictureSource {
public:
    // `time` is the capture time on the host media clock, none when it is 1 s or more away.
    void store(PixelBuffer buffer, std::optional<double> time);
    void store(PixelBuffer buffer, std::optional<double> time, double now);
    // The newest picture captured at least `delay` before now (the oldest when none is), or the
    // last stored picture without timing; none when the picture cannot be drawn.
    PixelBuffer paced(double now) const;
    // The paced picture now, as the compositor takes it.
    std::optional<SourceFrame> picture() override;

    double delay() const;
    std::size_t timedCount() const;

private:
    mutable std::mutex lock_;
    PixelBuffer buffer_;
    std::vector<std::pair<double, PixelBuffer>> recent_;  // oldest first, strictly later times
    double delay_ = 0.05;
    double windowPeak_ = 0;
    double windowStart_ = 0;
};

} // namespace korvessa
