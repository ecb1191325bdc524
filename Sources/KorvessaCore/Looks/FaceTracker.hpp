#pragma once
// Keeps a camera's face masks fresh: offered every frame, it starts one analysis at a time,
// at most ten a second, off the frame thread; masks older than half a second are not handed out.

#include "KorvessaCore/Looks/LookVision.hpp"

#include <cstdint>
#include <memory>
#include <mutex>

namespace korvessa {

class DispatchQueue;

class FaceTracker : public std::enable_shared_from_this<FaceTracker> {
public:
    FaceTracker(std::shared_ptr<LookVision> vision, std::function<double()> clock, bool inlineWork);
    ~FaceTracker();

    // Frame thread: starts an analysis of this buffer when idle and 0.1 s have passed.
    void update(const PixelBuffer& buffer);
    // The last masks when younger than 0.5 s and made from a picture of this size.
    std::shared_ptr<const FaceMaskData> current(double width, double height);

private:
    std::shared_ptr<LookVision> vision_;
    std::function<double()> clock_;
    bool inline_;
    std::unique_ptr<DispatchQueue> queue_;
    std::mutex lock_;
    bool running_ = false;
    double startedAt_ = 0;
    bool started_ = false;
    std::shared_ptr<const FaceMaskData> masks_;
    double seenAt_ = 0;
    std::int64_t versions_ = 0;
};

} // namespace korvessa
