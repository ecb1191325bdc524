#pragma once
// Paints the DICOM overlay straight into a rendered picture: the annotations of the shown
// frame, the two information boxes and the scale bar, so they go on air with the picture.
// Runs on the player's render queue, before the picture is published.

#include "Korvessa/Dicom/DicomHit.hpp"
#include "Korvessa/Dicom/DicomMeasure.hpp"
#include "Platform/PixelBuffer.hpp"

#include <QColor>
#include <QFont>
#include <QSizeF>

#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace korvessa {

struct DicomPaint {
    DicomGeometry geometry;
    DicomEdit edit;
    int frame = 0;
    int frames = 0;
    DicomWindow window;
    DicomSeries::Info info;
    std::optional<double> location;
    const DicomFrameReader* reader = nullptr;
};

namespace DicomPainter {
QColor normal();
QColor chosen();
// The label and box font: DejaVu Sans Mono (steady digits), semibold, at 14 x ui pixels.
QFont labelFont(double ui);

// Paints into `buffer` (BGRA); answers the measurement lines of the selected or drafted
// annotation of the shown frame.
std::vector<std::string> draw(const DicomPaint& paint, PixelBuffer& buffer);
void drawInfo(const DicomPaint& paint, QPainter& painter, QSizeF canvas);
void drawScale(const DicomPaint& paint, QPainter& painter, QSizeF canvas);
std::vector<std::string> drawAnnotation(const DicomAnnotation& annotation, QPainter& painter, QSizeF canvas,
                                        const DicomPaint& paint, bool selected, bool draft);
// The scale bar's length in millimetres and its label; none when no bar is drawn.
struct ScaleBar {
    double millimetres = 0;
    double pixels = 0;
    std::string label;
};
std::optional<ScaleBar> scaleBar(const DicomPaint& paint, double canvasWidth);
std::vector<std::string> infoLeft(const DicomPaint& paint);
std::vector<std::string> infoRight(const DicomPaint& paint);
} // namespace DicomPainter

} // namespace korvessa
