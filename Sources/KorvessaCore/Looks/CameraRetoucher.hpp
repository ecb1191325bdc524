#pragma once
// The three face retouches of a look (skin smoothing, teeth whitening, eye brightening) as
// CPU kernels on an 8-bit BGRA picture, steered by the face masks. One per camera; used by one
// thread at a time.

#include "KorvessaCore/Looks/FaceMasks.hpp"
#include "KorvessaCore/Looks/LookKernels.hpp"

#include <vector>

namespace korvessa {

class CameraRetoucher {
public:
    // Retouches the picture in place; false (picture untouched) when it is under 16 pixels a
    // side or the masks are empty. Strengths act above 0.001 and are limited to 1.
    bool apply(LookKernels::BGRAView picture, const FaceMaskData& masks, double smooth, double teeth, double eyes);

    // rgb (0..1) lifted and desaturated where bright, inside a region.
    static void brighten(float rgb[3], float region, float amount, float floorLuma, float gain, float sat, float lift);

private:
    std::vector<float> lowA_, lowB_;  // quarter-size picture, and it blurred (RGB floats)
    int lowWidth_ = 0, lowHeight_ = 0;
};

} // namespace korvessa
