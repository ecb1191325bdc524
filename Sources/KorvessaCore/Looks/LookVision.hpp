#pragma once
// What the look pipeline needs to see in a camera picture: the faces (with landmarks for
// retouch) and where the person is. The studio's implementation uses OpenCV, dlib and the
// person-segmentation model; tests give their own. An instance is used by one thread at a time.

#include "KorvessaCore/Looks/FaceMasks.hpp"
#include "KorvessaCore/Looks/LookKernels.hpp"
#include "Platform/PixelBuffer.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class LookVision {
public:
    virtual ~LookVision() = default;
    // The faces in the picture (any order); with landmarks when asked and found.
    virtual std::vector<FaceLandmarks> faces(const PixelBuffer& picture, bool withLandmarks) = 0;
    // 255 where the person is, at the model's own size; none when it cannot tell.
    virtual std::optional<LookKernels::Plane> personMask(const PixelBuffer& picture) = 0;
};

// The live portrait as the look pipeline drives it.
class LookPortrait {
public:
    virtual ~LookPortrait() = default;
    virtual void ensureActive(const std::string& sourcePath) = 0;
    // The animated frame, or the camera's own buffer while there is none.
    virtual PixelBuffer process(const PixelBuffer& buffer) = 0;
    virtual void deactivate() = 0;
};

struct LookProcessorOptions {
    std::function<double()> clock;                          // media clock, seconds
    std::function<std::shared_ptr<LookVision>()> makeVision;  // one per camera; may give none
    bool inlineWork = false;                                // tests: analyses run at once
    std::shared_ptr<LookPortrait> portrait;                 // none: portraits pass the camera on
};

} // namespace korvessa
