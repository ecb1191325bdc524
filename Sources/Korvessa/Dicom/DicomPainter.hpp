#pragma once
// Paints the DICOM overlay straight into a rendered picture: the annotations of the shown
// frame, the two information boxes and the scale bar, so they go on air with the picture.
// Runs on the player's render queue, before the picture is published.

#include "Korvessa/Dicom/DicomHit.hpp"
#include "Korvessa/Dicom/DicomMeasure.hpp"
#include "Platform/PixelBuffer.hpp"

#include <QColor>
#include <QFont>
#include <QRectF>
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
    // The part of the picture the program shows (a unit rectangle): a box that crops the picture
    // must still hold the information boxes, the scale bar and the labels whole.
    QRectF shown {0, 0, 1, 1};
};

namespace DicomPainter {
QColor normal();
QColor chosen();
// The label and box font: DejaVu Sans Mono (steady digits), semibold, at 14 x ui pixels.
QFont labelFont(double ui);

// A text box as laid out in the picture (output pixels).
struct Box {
    QRectF rect;
    std::vector<std::string> lines;
};
// The pixels of `canvas` that the program shows, and the scale of the text boxes and the scale
// bar there (annotation shapes keep the picture's own):
// max(min(width, height) / 640, 1) of that part.
QRectF shownArea(const DicomPaint& paint, QSizeF canvas);
double overlayScale(const DicomPaint& paint, QSizeF canvas);

// Paints into `buffer` (BGRA); answers the measurement lines of the selected or drafted
// annotation of the shown frame. `boxes` (when given) receives every text box drawn.
std::vector<std::string> draw(const DicomPaint& paint, PixelBuffer& buffer, std::vector<Box>* boxes = nullptr);
void drawInfo(const DicomPaint& paint, QPainter& painter, QSizeF canvas, std::vector<Box>* boxes = nullptr);
void drawScale(const DicomPaint& paint, QPainter& painter, QSizeF canvas, std::vector<Box>* boxes = nullptr);
std::vector<std::string> drawAnnotation(const DicomAnnotation& annotation, QPainter& painter, QSizeF canvas,
                                        const DicomPaint& paint, bool selected, bool draft,
                                        std::vector<Box>* boxes = nullptr);
// The scale bar's length in millimetres and its label; none when no bar is drawn.
struct ScaleBar {
    double millimetres = 0;
    double pixels = 0;
    std::string label;
};
// `shownWidth`: the width of the part of the picture the program shows.
std::optional<ScaleBar> scaleBar(const DicomPaint& paint, double shownWidth);
std::vector<std::string> infoLeft(const DicomPaint& paint);
std::vector<std::string> infoRight(const DicomPaint& paint);
} // namespace DicomPainter

} // namespace korvessa
