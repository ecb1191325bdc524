#pragma once
// Picture layers in their box: where the mask shape, the fitted picture and its drawn rectangle
// lie with room for a drop shadow, and the drawing of a picture layer with its crop, key, mask,
// shadow and border. Painter coordinates (y down); stateless; any thread.

#include <optional>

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

// A video layer's chrome at the layer's size: its drop shadow outside the mask shape (`under`)
// and its border (`over`), pictures of `size` (rounded, at least 8 a side) at opacity `fade`,
// and where the frame goes in that picture (`layout`, y down). The frame itself is drawn by the
// compositor.
struct VideoChrome {
    std::optional<QImage> under, over;
    PictureLayout layout;
    QSize size;
};
VideoChrome videoChrome(const ShowGraphic& layer, QSizeF size, QSizeF source, double fade);

// Paints a picture layer's picture into `box`: cut by the layer's crop, keyed, inside its mask
// shape, over its drop shadow, under its border, at opacity `fade`.
void drawPicture(QPainter& painter, const QImage& picture, const ShowGraphic& layer, const QRectF& box, double fade);

} // namespace korvessa::ShowGraphicRaster
