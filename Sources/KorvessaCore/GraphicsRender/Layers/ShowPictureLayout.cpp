/*
 * Works out where a picture sits in its layer's box and paints what goes with it: mask shape, drop
 * shadow and border. Both ways of drawing start from pictureLayout, so still pictures and video
 * share one geometry. drawPicture crops and keys a still, then paints shadow, picture and border
 * onto the caller's painter in that order. videoChrome paints no picture; it returns the shadow
 * and the border as separate transparent images. Nothing is kept between calls.
 */
#include "KorvessaCore/GraphicsRender/Layers/ShowPictureLayout.hpp"

#include <algorithm>
#include <cmath>

#include <QPainterPath>

#include "KorvessaCore/GraphicsRender/ShowGraphicRaster.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerEffects.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"

namespace korvessa::ShowGraphicRaster {
namespace {

// These masks are drawn in a square, so pictureLayout shrinks their outline to its shorter side.
bool squared(ShowImageMask mask) {
    return mask == ShowImageMask::circle || mask == ShowImageMask::hexagon || mask == ShowImageMask::star ||
           mask == ShowImageMask::heart;
}

QColor withOpacity(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(std::clamp(colour.alphaF() * alpha, 0.0, 1.0)));
    return colour;
}

// The picture cut to the layer's crop (a y-up unit rectangle), expanded outwards to whole pixels.
QImage cropped(const QImage& picture, const Rect& crop) {
    const double x0 = std::max(crop.x, 0.0), y0 = std::max(crop.y, 0.0);
    const double x1 = std::min(crop.x + crop.width, 1.0), y1 = std::min(crop.y + crop.height, 1.0);
    const double w = x1 - x0, h = y1 - y0;
    // The negated comparisons also catch NaN, so an unusable crop, a sliver of 0.01 or less, or a
    // nearly full crop gives the whole picture.
    if (!(w < 0.999 || h < 0.999) || !(w > 0.01 && h > 0.01)) return picture;
    // Image rows run downwards, so the crop's upper edge y1 gives the top row: y 0 and height 0.25
    // on 100 rows keeps rows 75 to 99.
    const int left = static_cast<int>(std::floor(x0 * picture.width()));
    const int top = static_cast<int>(std::floor((1 - y1) * picture.height()));
    const int right = static_cast<int>(std::ceil(x1 * picture.width()));
    const int bottom = static_cast<int>(std::ceil((1 - y0) * picture.height()));
    if (right - left <= 1 || bottom - top <= 1) return picture;
    return picture.copy(left, top, right - left, bottom - top);
}

} // namespace

PictureLayout pictureLayout(const ShowGraphic& layer, QSizeF source, const QRectF& box) {
    PictureLayout layout;
    layout.shadow = std::clamp(std::isfinite(layer.dropShadow) ? layer.dropShadow : 0.0, 0.0, 1.0);
    // Room for the blur around the picture: shadow 0.5 in a 400 by 200 box gives 0.5 * 0.06 * 200
    // + 4 = 10 pixels.
    layout.margin = layout.shadow > 0.01 ? layout.shadow * 0.06 * std::min(box.width(), box.height()) + 4 : 0;
    // The quarter cap leaves the picture at least half of each side, however small the box.
    const double dx = std::min(0.25 * box.width(), layout.margin), dy = std::min(0.25 * box.height(), layout.margin);
    const QRectF area = box.adjusted(dx, dy, -dx, -dy);
    layout.fitted = fitted(source, area, layer.overlayFit);
    // With fit the shape hugs the picture; otherwise it takes the whole area, and parts of the
    // picture beyond it are clipped when drawn.
    layout.outline = layer.overlayFit == ShowFitMode::fit ? layout.fitted : area;
    layout.drawn = layout.fitted;
    if (squared(layer.mask)) {
        const double side = std::min(layout.outline.width(), layout.outline.height());
        const QPointF centre = layout.outline.center();
        layout.outline = QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side);
        if (layer.overlayFit == ShowFitMode::fit) {
            if (source.width() <= 1 || source.height() <= 1) {
                layout.drawn = layout.outline;
            } else {
                // Covers the square without distortion: a 400 by 200 source and a side of 100 give
                // k = 0.5, so 200 by 100 is drawn and 50 pixels are clipped at each end.
                const double k = std::max(side / source.width(), side / source.height());
                const QSizeF size = source * k;
                layout.drawn = QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
            }
        }
    }
    return layout;
}

VideoChrome videoChrome(const ShowGraphic& layer, QSizeF size, QSizeF source, double fade) {
    // Non-finite sizes count as 0 and, like all small ones, become 8, so the images are never
    // empty.
    const auto side = [](double v) { return std::max(8, static_cast<int>(std::isfinite(v) ? std::lround(v) : 0)); };
    VideoChrome chrome;
    chrome.size = QSize(side(size.width()), side(size.height()));
    const QRectF box(0, 0, chrome.size.width(), chrome.size.height());
    chrome.layout = pictureLayout(layer, source, box);
    fade = std::clamp(std::isfinite(fade) ? fade : 1.0, 0.0, 1.0);
    const QPainterPath shape = maskPath(layer.mask, chrome.layout.outline, layer.corner);
    if (chrome.layout.shadow > 0.01) {
        // The shape's shadow, 0.35 margins below it, kept only outside the shape.
        QImage caster(chrome.size, QImage::Format_ARGB32_Premultiplied);
        caster.fill(Qt::transparent);
        {
            QPainter p(&caster);
            p.setRenderHint(QPainter::Antialiasing);
            // The shift is made before the blur because the hole cut below must stay at the
            // unshifted shape.
            p.fillPath(shape.translated(0, 0.35 * chrome.layout.margin), Qt::black);
        }
        QImage shadow = gaussian(caster, 0.45 * chrome.layout.margin);
        {
            QPainter p(&shadow);
            // SourceIn keeps the blurred alpha and multiplies it by the tint's, so fade and shadow
            // strength enter here.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(shadow.rect(), withOpacity(Qt::black, fade * chrome.layout.shadow * 0.65));
            p.setRenderHint(QPainter::Antialiasing);
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.fillPath(shape, Qt::black);
        }
        chrome.under = shadow;
    }
    const double b = std::isfinite(layer.border) ? std::max(layer.border, 0.0) : 0.0;
    if (b > 0.01) {
        QImage border(chrome.size, QImage::Format_ARGB32_Premultiplied);
        border.fill(Qt::transparent);
        QPainter p(&border);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withOpacity(color(layer.borderHex), fade), b));
        p.setBrush(Qt::NoBrush);
        // The pen is centred on its path, so insetting by half the width keeps the stroke inside
        // the outline: a border of 6 runs from 0 to 6 pixels inward.
        p.drawPath(maskPath(layer.mask, chrome.layout.outline.adjusted(b / 2, b / 2, -b / 2, -b / 2), layer.corner));
        // Painting must end before the image is handed over, as QImage makes a deep copy while a
        // painter is active on it.
        p.end();
        chrome.over = border;
    }
    return chrome;
}

// A null picture draws nothing at all, not even its shadow or border.
void drawPicture(QPainter& painter, const QImage& picture, const ShowGraphic& layer, const QRectF& box, double fade) {
    if (picture.isNull()) return;
    QImage source = cropped(picture, layer.crop);
    // The key mode is converted by number, so both enums must keep matching values. Cropping comes
    // first, so keying handles only the kept pixels and the layout uses the cropped proportions.
    source = keyed(source, static_cast<KeyMode>(static_cast<int>(layer.key)), layer.keyStrength);
    const PictureLayout layout = pictureLayout(layer, QSizeF(source.size()), box);
    const QPainterPath shape = maskPath(layer.mask, layout.outline, layer.corner);
    const bool bordered = layer.border > 0.01;
    // A border alone counts as a shape, so the shadow then follows the outline and not the
    // picture's own transparency.
    const bool shaped = layer.mask != ShowImageMask::none || bordered;

    // The picture clipped to its box and shape, the part that shows.
    auto drawClipped = [&](QPainter& p, double opacity) {
        // The clip and opacity set here replace the painter's current ones; save and restore give
        // them back to the caller.
        p.save();
        p.setClipRect(box);
        p.setClipPath(shape, Qt::IntersectClip);
        p.setOpacity(opacity);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(layout.drawn, source);
        p.restore();
    };

    if (layout.shadow > 0.01 && painter.device()) {
        // The shadow follows the shape when there is one, else the picture itself; it falls
        // 0.35 margins below what casts it.
        QImage caster(painter.device()->width(), painter.device()->height(), QImage::Format_ARGB32_Premultiplied);
        caster.fill(Qt::transparent);
        {
            QPainter p(&caster);
            p.setRenderHint(QPainter::Antialiasing);
            // The caster has the device's size and takes the painter's transform, so the shadow is
            // made in device pixels.
            p.setTransform(painter.transform());
            if (shaped) p.fillPath(shape, withOpacity(Qt::black, fade));
            else drawClipped(p, fade);
        }
        QImage shadow = gaussian(caster, 0.45 * layout.margin);
        {
            QPainter p(&shadow);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(shadow.rect(), withOpacity(Qt::black, fade * layout.shadow * 0.65));
        }
        painter.save();
        // The transform is already in the shadow's pixels and would otherwise be applied twice.
        painter.resetTransform();
        painter.drawImage(QPointF(0, 0.35 * layout.margin), shadow);
        painter.restore();
        if (shaped) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            // A black backing covers the shadow inside the shape, so transparent parts of the
            // picture show black there.
            painter.fillPath(shape, withOpacity(Qt::black, fade));
            painter.restore();
        }
    }
    // Set outside any save, so this hint stays on for the caller's painter after the return.
    painter.setRenderHint(QPainter::Antialiasing);
    drawClipped(painter, fade);
    if (bordered) {
        const double b = std::max(layer.border, 0.0);
        const QRectF inner = layout.outline.adjusted(b / 2, b / 2, -b / 2, -b / 2);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withOpacity(color(layer.borderHex), fade), b));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(maskPath(layer.mask, inner, layer.corner));
        painter.restore();
    }
}

} // namespace korvessa::ShowGraphicRaster
