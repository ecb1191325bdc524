#pragma once
// The portrait helper's animation: the driving face's 68 landmarks give head position, size
// and roll against the first driving face after a new source, how far the mouth is open and
// how far each eye is open; the source portrait is warped by them (a similarity transform
// about its face, the jaw lowered below the mouth, the lids closed over the eyes).

#include "KorvessaCore/Looks/FaceMasks.hpp"

#include <QImage>

#include <optional>

namespace korvessa::PortraitMotion {

struct Pose {
    PointF centre;         // between the eyes, pixels
    double eyeDistance = 0;
    double roll = 0;       // radians
    double mouthOpen = 0;  // inner lip gap / eye distance
    double leftEye = 0.3, rightEye = 0.3;  // lid gap / eye width
};

// None without the 68 points.
std::optional<Pose> pose(const FaceLandmarks& face);
// Where the source's face is: its own landmarks, else the upper middle of the picture.
Pose sourcePose(const QImage& source, const std::optional<FaceLandmarks>& face);
// The source moved as `now` differs from `reference` (both driving poses).
QImage animate(const QImage& source, const Pose& sourceFace, const Pose& reference, const Pose& now);

} // namespace korvessa::PortraitMotion
