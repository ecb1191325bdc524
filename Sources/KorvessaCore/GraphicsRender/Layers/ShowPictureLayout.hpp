#pragma once
// Picture layers in their box: where the mask shape, the fitted picture and its drawn rectangle
// lie with room for a drop shadow, and the drawing of a picture layer with its crop, key, mask,
// shadow and border. Painter coordinates (y down); stateless; any thread.

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSizeF>

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"

namespace korvessa::ShowGraphicRaster {

struct PictureLayout {
    QRectF outline;  // the mask shape's rectangle, and the border's
    QRectF fitted;   // the picture placed by fit mode inside the area the shadow leaves
    QRectF drawn;    // where the picture is drawn (covers a squared shape under fit mode)
    double margin = 0;  // the drop shadow's margin; 0 without a shadow
    double shadow = 0;  // the drop shadow amount, 0 ... 1
};

// The layout of a picture of `source` pixels for `layer` in `box`.
PictureLayout pictureLayout(const ShowGraphic& layer, QSizeF source, const QRectF& box);

// Paints a picture layer's picture into `box`: cut by the layer's crop, keyed, inside its mask
// shape, over its drop shadow, under its border, at opacity `fade`.
void drawPicture(QPainter& painter, const QImage& picture, const ShowGraphic& layer, const QRectF& box, double fade);

} // namespace korvessa::ShowGraphicRaster
