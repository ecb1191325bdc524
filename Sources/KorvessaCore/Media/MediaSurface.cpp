#include "KorvessaCore/Media/MediaSurface.hpp"

#include "KorvessaCore/Media/MediaPlayer.hpp"

#include <cmath>

namespace korvessa {

void MediaSurface::showImage(const QImage& image) {
    {
        std::lock_guard guard(lock_);
        image_ = image;
        dicom_ = PixelBuffer();
        player_ = nullptr;
    }
    // A picture one row high or less says nothing about its shape.
    if (!image.isNull() && image.height() > 1) setContentAspect(static_cast<double>(image.width()) / image.height());
    if (onChange) onChange();
}

void MediaSurface::showPlayer(MediaPlayer* player) {
    {
        std::lock_guard guard(lock_);
        image_ = QImage();
        dicom_ = PixelBuffer();
        player_ = player;
    }
    if (player) {
        const auto [w, h] = player->displaySize();
        if (w > 0 && h > 1) setContentAspect(static_cast<double>(w) / h);
    }
    if (onChange) onChange();
}

void MediaSurface::showDicom(const PixelBuffer& buffer) {
    {
        std::lock_guard guard(lock_);
        image_ = QImage();
        dicom_ = buffer;
        player_ = nullptr;
    }
    if (buffer && buffer.height() > 1) setContentAspect(static_cast<double>(buffer.width()) / buffer.height());
    if (onChange) onChange();
}

PixelBuffer MediaSurface::dicomBuffer() const {
    std::lock_guard guard(lock_);
    return dicom_;
}

QImage MediaSurface::mirroredImage() const {
    std::lock_guard guard(lock_);
    if (dicom_) return imageOf(dicom_);
    return image_;
}

QImage MediaSurface::imageOf(const PixelBuffer& buffer) {
    if (!buffer || buffer.format() != PixelFormat::bgra) return {};
    auto* held = new PixelBuffer(buffer);
    // Read-only: a painter on the picture copies it instead of writing into the shared buffer.
    const auto plane = static_cast<const PixelBuffer*>(held)->plane(0);
    return QImage(
        plane.data(), held->width(), held->height(), static_cast<qsizetype>(held->bytesPerRow(0)),
        QImage::Format_ARGB32_Premultiplied, [](void* info) { delete static_cast<PixelBuffer*>(info); }, held);
}

void MediaSurface::setContentAspect(double aspect) {
    if (!std::isfinite(aspect) || aspect <= 0 || std::abs(aspect - contentAspect_) <= 0.01) return;
    contentAspect_ = aspect;
    if (onAspect) onAspect(aspect);
}

} // namespace korvessa
