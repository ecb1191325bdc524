#pragma once
// The guest camera's bitrate and size rules: a nominal bitrate by picture size and frame rate,
// the budget from the host's wish, its bandwidth estimate and the guest's speed test, the
// bandwidth tiers with their long-edge limits, and the scaled size for an edge limit.

#include <cstdint>

namespace korvessa {

// Bit/s for a camera of this size and rate; H.264 gets half as much again.
std::int32_t NominalCameraBitrate(int width, int height, int fps, bool h264);

struct CameraBudget {
    std::int32_t remoteBudgetBps = 0;  // the host's quality wish; 0 none
    std::int32_t videoBudgetBps = 0;   // the host's bandwidth estimate; 0 none
    std::int32_t speedUploadBps = 0;   // the guest's speed test; 0 none
    bool h264 = false;
    // The encoder bitrate under `ceiling`: 90 % of the tightest budget, at least 24 kbps, or
    // the ceiling itself when nothing limits it.
    std::int32_t withCap(std::int32_t ceiling) const;
};

// Tier 0..3 for a bandwidth estimate, and the long edge each allows (0: no limit).
int CameraTier(std::uint32_t estimateBps);
int CameraTierEdge(int tier);

// The rate camera pictures reach the encoder at, for the rate the encoder is told: an encoder
// made for 30 pictures a second that gets 5 spends a sixth of its bitrate on each, so a slow
// camera, or an encoder that cannot keep up with a large picture, would go out starved of bits
// and of detail. Measured over windows of two seconds; the encoder's rate follows once two
// windows in a row were more than a quarter away from it, never above the camera's own.
class CameraPictureRate {
public:
    static constexpr double kWindowSeconds = 2;
    // A picture reaches the encoder at `now` (s): the rate to encode at, at most `most`.
    int picture(double now, int most);
    // The camera went off or on: its own rate again, measured afresh.
    void restart() { *this = CameraPictureRate(); }
    // 0: the camera's own.
    int rate() const { return rate_; }

private:
    int rate_ = 0;
    double windowAt_ = 0;
    int count_ = 0;
    int away_ = 0;
};

// The size a picture is encoded at under a long-edge limit (0 or less: no limit): sides
// scaled alike and truncated, then even (a side below 4 becomes 2).
void ScaledCameraSize(int width, int height, int edge, int& outWidth, int& outHeight);

} // namespace korvessa
