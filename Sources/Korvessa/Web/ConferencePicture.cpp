/*
 * Paints one picture fitted on black, taken either from a still or from a BGRA frame. The two show
 * calls each drop what the other stored, so at most one source is held, and pictureRect gives
 * paintEvent the area to fill.
 */
#include "Korvessa/Web/ConferencePicture.hpp"

#include <QPainter>

#include <algorithm>

namespace korvessa {

ConferencePicture::ConferencePicture(QWidget* parent) : QWidget(parent) {
    setObjectName("conferencePicture");
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ConferencePicture::show(const QImage& image) {
    frame_ = {};
    crop_ = {0, 0, 1, 1};
    still_ = image.isNull() || image.width() <= 2 || image.height() <= 2 ? QImage() : image;
    update();
}

void ConferencePicture::show(const PixelBuffer& frame, const Rect& crop) {
    still_ = QImage();
    // paintEvent reads plane 0 as 32-bit pixels, so a frame in another format is replaced by an
    // empty one and the view goes black.
    frame_ = frame && frame.format() == PixelFormat::bgra ? frame : PixelBuffer();
    crop_ = crop;
    update();
}

QRectF ConferencePicture::pictureRect() const {
    double w = 0, h = 0;
    if (!still_.isNull()) {
        w = still_.width();
        h = still_.height();
    } else if (frame_) {
        w = frame_.width() * crop_.width;
        h = frame_.height() * crop_.height;
    }
    if (w <= 0 || h <= 0 || width() <= 0 || height() <= 0) return {};
    // The smaller ratio keeps the whole picture visible: 1920 by 1080 in a 960 by 960 view gives
    // 0.5, so 960 by 540 at y 210.
    const double scale = std::min(width() / w, height() / h);
    return {(width() - w * scale) / 2, (height() - h * scale) / 2, w * scale, h * scale};
}

void ConferencePicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QRectF target = pictureRect();
    if (target.isEmpty()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!still_.isNull()) return painter.drawImage(target, still_);
    // The frame's pixels stay as they are while it is held: draw them in place.
    const QImage pixels(frame_.plane(0).data(), frame_.width(), frame_.height(), static_cast<qsizetype>(frame_.bytesPerRow(0)),
                        QImage::Format_ARGB32_Premultiplied);
    // The unit crop becomes pixels of the frame: x 0.25 of 1920 starts at 480.
    const QRectF source(crop_.x * frame_.width(), crop_.y * frame_.height(), crop_.width * frame_.width(),
                        crop_.height * frame_.height());
    painter.drawImage(target, pixels, source);
}

} // namespace korvessa
