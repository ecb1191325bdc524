/*
 * Turns picture size, frame rate and bandwidth figures into an encoder bitrate and a picture size.
 * The functions compute from their arguments or fields alone; CameraPictureRate instead counts
 * pictures across calls, so its times must come from one clock and in order.
 */
#include "GuestLink/Link/CameraBudget.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvessa {

std::int32_t NominalCameraBitrate(int width, int height, int fps, bool h264) {
    static constexpr std::int64_t kPixels[] = {921'600, 2'073'600, 3'686'400};
    static constexpr std::int32_t kRates[4][3] = {
        {2'000'000, 3'000'000, 4'000'000},
        {4'000'000, 6'000'000, 8'000'000},
        {8'000'000, 11'000'000, 16'000'000},
        {14'000'000, 20'000'000, 28'000'000},
    };
    // The size bounds are inclusive: 1920x1080 is exactly 2,073,600 pixels and stays in row 1, so
    // 60 fps gives 6,000,000, or 9,000,000 with H.264.
    const std::int64_t pixels = std::int64_t(width) * height;
    int row = 0;
    while (row < 3 && pixels > kPixels[row])
        ++row;
    const int column = fps <= 30 ? 0 : fps <= 60 ? 1 : 2;
    std::int32_t rate = kRates[row][column];
    if (h264)
        rate += rate / 2;
    return rate;
}

std::int32_t CameraBudget::withCap(std::int32_t ceiling) const {
    std::int64_t budget = remoteBudgetBps;
    // Only the wish is raised for H.264, not the estimate used in its place. A wish of 2,000,000
    // becomes 3,000,000; a speed test of 3,000,000 then limits it to 2,400,000, and 2,160,000
    // comes out if the ceiling allows.
    if (h264)
        budget += budget / 2;
    if (budget <= 0)
        budget = videoBudgetBps;
    const std::int64_t speedCap = speedUploadBps > 0 ? std::int64_t(speedUploadBps) * 4 / 5 : 0;
    if (budget <= 0) {
        if (speedCap <= 0)
            return ceiling;
        budget = speedCap;
    } else if (speedCap > 0) {
        budget = std::min(budget, speedCap);
    }
    // The floor is applied last, so it wins even over a ceiling below 24,000.
    return static_cast<std::int32_t>(std::max<std::int64_t>(std::min<std::int64_t>(budget * 9 / 10, ceiling), 24'000));
}

int CameraTier(std::uint32_t estimateBps) {
    if (estimateBps >= 2'500'000)
        return 3;
    if (estimateBps >= 1'200'000)
        return 2;
    if (estimateBps >= 600'000)
        return 1;
    return 0;
}

int CameraTierEdge(int tier) {
    switch (tier) {
    case 3:
        return 0;
    case 2:
        return 1280;
    case 1:
        return 960;
    default:
        return 640;
    }
}

void ScaledCameraSize(int width, int height, int edge, int& outWidth, int& outHeight) {
    outWidth = width;
    outHeight = height;
    const int longer = std::max(width, height);
    if (edge <= 0 || longer <= edge)
        return;
    const double factor = double(edge) / longer;
    const auto side = [&](int old) {
        const int scaled = static_cast<int>(old * factor);
        // Clearing the low bit makes the side even: 1280x722 under an edge of 640 scales to
        // 640x361 and becomes 640x360.
        return scaled < 4 ? 2 : scaled & ~1;
    };
    outWidth = side(width);
    outHeight = side(height);
}

int CameraPictureRate::picture(double now, int most) {
    most = std::max(most, 1);
    // The first picture only opens the window and is not counted, so count_ holds intervals rather
    // than pictures.
    if (windowAt_ == 0) {
        windowAt_ = now;
        return rate_ > 0 ? std::min(rate_, most) : most;
    }
    ++count_;
    if (now - windowAt_ >= kWindowSeconds) {
        const double measured = count_ / (now - windowAt_);
        const int current = rate_ > 0 ? std::min(rate_, most) : most;
        const int target = std::clamp(static_cast<int>(std::lround(measured)), 1, most);
        // With a current rate of 30, a measured 23 is near enough (7 x 4 = 28) while 22 counts as
        // away (32). One near window starts the count over.
        away_ = std::abs(target - current) * 4 > current ? away_ + 1 : 0;
        if (away_ >= 2) {
            // Storing 0 rather than the number lets a recovered camera follow later changes of
            // `most`.
            rate_ = target >= most ? 0 : target;
            away_ = 0;
        }
        windowAt_ = now;
        count_ = 0;
    }
    return rate_ > 0 ? std::min(rate_, most) : most;
}

} // namespace korvessa
