#include "KorvessaCore/Media/MediaSurface.hpp"

#include "KorvessaCore/Media/MediaPlayer.hpp"

#include <cmath>

namespace korvessa {

void MediaSurface::showImage(const QImage& image) {
    {
        std::lock_guard guard(lock_);
        image_ = image;
        player_ = nullptr;
    }
    if (!image.isNull() && image.height() > 0) setContentAspect(static_cast<double>(image.width()) / image.height());
    if (onChange) onChange();
}

void MediaSurface::showPlayer(MediaPlayer* player) {
    {
        std::lock_guard guard(lock_);
        image_ = QImage();
        player_ = player;
    }
    if (player) {
        const auto [w, h] = player->displaySize();
        if (w > 0 && h > 0) setContentAspect(static_cast<double>(w) / h);
    }
    if (onChange) onChange();
}

QImage MediaSurface::mirroredImage() const {
    std::lock_guard guard(lock_);
    return image_;
}

void MediaSurface::setContentAspect(double aspect) {
    if (!std::isfinite(aspect) || aspect <= 0 || std::abs(aspect - contentAspect_) <= 0.01) return;
    contentAspect_ = aspect;
    if (onAspect) onAspect(aspect);
}

} // namespace korvessa
