/*
 * Turns 68 face landmarks into a Pose and warps a portrait by the difference between two driving
 * poses. pose() measures lengths relative to the eye distance or eye width, so a driving face of
 * one size can move a source face of another. animate() works backwards: for each output pixel it
 * finds the source point to show, undoing the head motion first, then shifting for the jaw and the
 * lids, and sample() blends the colour there. It keeps no state between calls.
 */
#include "KorvessaPortrait/PortraitMotion.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa::PortraitMotion {
namespace {

double distance(const PointF& a, const PointF& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Both ends are included: 36 to 41 averages six points.
PointF mean(const std::vector<PointF>& p, int from, int to) {
    PointF m;
    for (int i = from; i <= to; ++i) {
        m.x += p[i].x;
        m.y += p[i].y;
    }
    const double n = to - from + 1;
    return {m.x / n, m.y / n};
}

// Mean of two upper-to-lower lid gaps over the corner-to-corner width: gaps of 8 and 10 on a width
// of 30 give 0.3. A zero width returns the same 0.3 that Pose starts with.
double eyeOpen(const std::vector<PointF>& p, int first) {
    const double width = distance(p[first], p[first + 3]);
    if (width <= 0) return 0.3;
    return (distance(p[first + 1], p[first + 5]) + distance(p[first + 2], p[first + 4])) / (2 * width);
}

QRgb sample(const QImage& image, double x, double y) {
    const int w = image.width(), h = image.height();
    // Stopping just short of the last pixel leaves a right and a lower neighbour to blend with: at
    // width 100, x is at most 98.999, so x0 is 98. Points outside the picture repeat its edge.
    // Needs at least 2x2 pixels, which animate() checks.
    x = std::clamp(x, 0.0, w - 1.001);
    y = std::clamp(y, 0.0, h - 1.001);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const double fx = x - x0, fy = y - y0;
    auto row0 = reinterpret_cast<const QRgb*>(image.constScanLine(y0));
    auto row1 = reinterpret_cast<const QRgb*>(image.constScanLine(std::min(y0 + 1, h - 1)));
    const QRgb a = row0[x0], b = row0[std::min(x0 + 1, w - 1)], c = row1[x0], d = row1[std::min(x0 + 1, w - 1)];
    // Blends one 8-bit channel, alpha included, and puts it back at its own position.
    auto mix = [&](int shift) {
        const double top = ((a >> shift) & 255) * (1 - fx) + ((b >> shift) & 255) * fx;
        const double bottom = ((c >> shift) & 255) * (1 - fx) + ((d >> shift) & 255) * fx;
        return static_cast<QRgb>(std::lround(top * (1 - fy) + bottom * fy)) << shift;
    };
    return mix(24) | mix(16) | mix(8) | mix(0);
}

} // namespace

std::optional<Pose> pose(const FaceLandmarks& face) {
    const auto& p = face.points;
    if (p.size() != 68) return std::nullopt;
    const PointF left = mean(p, 36, 41), right = mean(p, 42, 47);
    Pose out;
    out.centre = {(left.x + right.x) / 2, (left.y + right.y) / 2};
    out.eyeDistance = distance(left, right);
    // Later divisions use this distance, so eyes less than a pixel apart count as no pose.
    if (out.eyeDistance < 1) return std::nullopt;
    out.roll = std::atan2(right.y - left.y, right.x - left.x);
    out.mouthOpen = distance(p[62], p[66]) / out.eyeDistance;
    out.leftEye = eyeOpen(p, 36);
    out.rightEye = eyeOpen(p, 42);
    return out;
}

Pose sourcePose(const QImage& source, const std::optional<FaceLandmarks>& face) {
    if (face)
        if (auto found = pose(*face)) return *found;
    // For a 400x500 picture the guess is centre (200, 200) and eye distance 88. Roll, mouth and
    // eyes keep their defaults.
    Pose guess;
    guess.centre = {source.width() * 0.5, source.height() * 0.4};
    guess.eyeDistance = source.width() * 0.22;
    return guess;
}

QImage animate(const QImage& source, const Pose& face, const Pose& reference, const Pose& now) {
    const int w = source.width(), h = source.height();
    QImage out(w, h, QImage::Format_ARGB32);
    if (w < 2 || h < 2 || reference.eyeDistance <= 0) return source.copy();
    // Head motion, measured in eye distances of the driving face and applied in the source's.
    const double scale = std::clamp(now.eyeDistance / reference.eyeDistance, 0.8, 1.25);
    // At most about 29 degrees either way.
    const double roll = std::clamp(now.roll - reference.roll, -0.5, 0.5);
    // With driving eyes 60 apart, a move of 30 is half an eye distance; on a source whose eyes are
    // 100 apart that becomes 50 pixels. The limit is one eye distance.
    const double dx = std::clamp((now.centre.x - reference.centre.x) / reference.eyeDistance, -1.0, 1.0) * face.eyeDistance;
    const double dy = std::clamp((now.centre.y - reference.centre.y) / reference.eyeDistance, -1.0, 1.0) * face.eyeDistance;
    // Negative angle and division by scale, because the loop maps output points back to the
    // source.
    const double c = std::cos(-roll) / scale, s = std::sin(-roll) / scale;
    // The mouth below the eyes, the jaw dropping by the mouth's opening beyond its rest.
    const double e = face.eyeDistance;
    const PointF mouth {face.centre.x, face.centre.y + 1.15 * e};
    // At most 0.08 of the rest opening is subtracted, so a reference taken with the mouth wide
    // open doesn't cancel later openings. Rest 0.05 and now 0.35 give 0.3 * e.
    const double open = std::clamp(now.mouthOpen - std::min(reference.mouthOpen, 0.08), 0.0, 0.6) * e;
    // 0 is as open as at rest or wider, 1 fully closed: rest 0.3 and now 0.15 give 0.5. The floor
    // of 0.15 keeps a nearly shut reference eye from making the divisor tiny.
    const double lidLeft = std::clamp(1 - now.leftEye / std::max(reference.leftEye, 0.15), 0.0, 1.0);
    const double lidRight = std::clamp(1 - now.rightEye / std::max(reference.rightEye, 0.15), 0.0, 1.0);
    const PointF eyes[2] = {{face.centre.x - e / 2, face.centre.y}, {face.centre.x + e / 2, face.centre.y}};
    const double lids[2] = {lidLeft, lidRight};

    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Inverse of the head's similarity transform about the source face.
            const double ux = x - face.centre.x - dx, uy = y - face.centre.y - dy;
            double sx = face.centre.x + c * ux - s * uy;
            double sy = face.centre.y + s * ux + c * uy;
            // Jaw: points below the mouth line come from higher up, fading out at the chin.
            const double mx = (sx - mouth.x) / (0.75 * e), my = (sy - mouth.y) / (1.1 * e);
            // Limits the jaw shift to an ellipse around the mouth. The second factor of the weight
            // rises from 0 to 1 as my goes from -0.15 to 0.15, so the upper lip barely moves.
            if (open > 0 && my > -0.15 && mx * mx + my * my < 1) {
                const double weight = (1 - (mx * mx + my * my)) * std::clamp((my + 0.15) / 0.3, 0.0, 1.0);
                sy -= open * weight;
            }
            // Lids: rows near an eye's centre are drawn from above it as it closes.
            for (int k = 0; k < 2; ++k) {
                if (lids[k] <= 0) continue;
                const double ex = (sx - eyes[k].x) / (0.32 * e), ey = (sy - eyes[k].y) / (0.16 * e);
                // The shift is zero at the ellipse's top and grows downwards, pulling the skin
                // above over the eye. It uses sy as the jaw step left it.
                if (ex * ex + ey * ey < 1) sy -= lids[k] * (1 - ex * ex) * (ey + 1) * 0.16 * e * 0.6;
            }
            row[x] = sample(source, sx, sy);
        }
    }
    return out;
}

} // namespace korvessa::PortraitMotion
