#pragma once
// Faces found in a camera picture and the small three-channel mask picture drawn from their
// landmarks (skin, teeth, eyes) that tells the retouch kernels where to work.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvessa {

struct PointF {
    double x = 0, y = 0;
};

// One face: its box normalised to 0..1 of the picture (origin top left) and, when found, the
// 68 landmark points in picture pixels (jaw 0-16, brows 17-26, nose 27-35, eyes 36-47, outer
// lips 48-59, inner lips 60-67).
struct FaceLandmarks {
    double x = 0, y = 0, width = 0, height = 0;
    std::vector<PointF> points;  // empty or 68
};

struct FaceMaskData {
    int width = 0, height = 0;
    // width * height * 4 bytes, rows top to bottom: skin, teeth, eyes, 255.
    std::vector<std::uint8_t> bytes;
    double pictureWidth = 0, pictureHeight = 0;
    std::int64_t version = 0;
};

namespace FaceMasks {

// Draws the masks of the (up to four largest) faces of a W x H picture; none without faces.
std::shared_ptr<const FaceMaskData> draw(std::vector<FaceLandmarks> faces, int width, int height, std::int64_t version);
// The points scaled about their centroid.
std::vector<PointF> shrunk(const std::vector<PointF>& points, double x, double y);
// Mask size for a picture: at most 480 wide, at least 8 a side.
std::array<int, 2> maskSize(int width, int height);

} // namespace FaceMasks
} // namespace korvessa
