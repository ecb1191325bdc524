#pragma once
// The graphics of one program frame: the background (motion draw, picture or video frame with
// its crop, pixel size, fit and opacity), the layer draws in drawing order, the stinger and
// jingle pictures and the brand logo. The running transition travels beside it in the job.

#include <optional>
#include <vector>

#include <QImage>

#include "KorvessaCore/Picture/ShowGraphicsDraw.hpp"
#include "KorvessaCore/Picture/ShowMotionDraw.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"
#include "Platform/PixelBuffer.hpp"

namespace korvessa {

struct ShowGfxFrame {
    QImage backgroundImage;
    std::optional<ShowMotionDraw> backgroundMotion;
    PixelBuffer backgroundVideo;
    Rect backgroundCrop {0, 0, 1, 1};
    Size backgroundSize;
    ShowFitMode backgroundFit = ShowFitMode::fill;
    double backgroundOpacity = 1;
    std::vector<ShowOverlayDraw> overlays;
    PixelBuffer stinger;
    PixelBuffer jingle;
    QImage brand;
    double brandOpacity = 1;
    // The scene holds layers that show, hide or change on their own clock, or are still entering,
    // leaving or waiting for their first picture: later frames may differ without any edit.
    bool changesUntold = false;

    bool isEmpty() const {
        return backgroundImage.isNull() && !backgroundMotion && !backgroundVideo && overlays.empty() && !stinger && !jingle &&
               brand.isNull();
    }
};

} // namespace korvessa
