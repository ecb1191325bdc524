#pragma once
// The one mapping between a DICOM frame (source pixels), the turned and mirrored picture
// (display) and the picture on air (output). Zoom crops; it never changes the output size.

#include <array>
#include <optional>

namespace korvessa {

struct DicomPoint {
    double x = 0;
    double y = 0;
    bool operator==(const DicomPoint&) const = default;
    DicomPoint operator+(DicomPoint o) const { return {x + o.x, y + o.y}; }
    DicomPoint operator-(DicomPoint o) const { return {x - o.x, y - o.y}; }
};

struct DicomView {
    double zoom = 1;                       // 1 ... 16
    std::optional<DicomPoint> center;      // display point at the output's middle
    int rotation = 0;                      // quarter turns clockwise, 0 ... 3
    bool flipH = false;
    bool flipV = false;
    bool operator==(const DicomView&) const = default;
};

struct DicomGeometry {
    double width = 0;   // source columns
    double height = 0;  // source rows
    DicomView view;
    double scale = 1;   // the player's integer upscale

    double displayWidth() const { return view.rotation % 2 ? height : width; }
    double displayHeight() const { return view.rotation % 2 ? width : height; }
    int outWidth() const;
    int outHeight() const;
    // The overlay scale: every overlay size, stroke, font and tolerance is a multiple of it.
    double ui() const;
    DicomPoint displayCenter() const;

    DicomPoint toDisplay(DicomPoint p) const;
    DicomPoint toSource(DicomPoint q) const;
    DicomPoint toOutput(DicomPoint p) const;
    DicomPoint outputToSource(DicomPoint o) const;
    // (a, b, c, 0) for x and (d, e, f, 0) for y: source = (a*ox + b*oy + c, d*ox + e*oy + f).
    std::array<std::array<float, 4>, 2> kernelMaps() const;
};

} // namespace korvessa
