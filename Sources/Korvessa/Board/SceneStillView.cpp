#include "Korvessa/Board/SceneStillView.hpp"

#include <QPainter>

#include "Korvessa/Board/BoardSpace.hpp"
#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"

namespace korvessa {

SceneStillView::SceneStillView(Part part, QWidget* parent) : QWidget(parent), part_(part) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void SceneStillView::apply(const ShowGfxFrame& frame, long revision, const Rect& content) {
    if (revision == revision_ && content == content_) return;
    revision_ = revision;
    content_ = content;
    frame_ = frame;
    update();
}

void SceneStillView::clear() {
    if (revision_ == -1) return;
    revision_ = -1;
    frame_.reset();
    update();
}

void SceneStillView::paintEvent(QPaintEvent*) {
    if (!frame_ || !(content_.width > 1 && content_.height > 1) || width() <= 1) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF all(0, 0, width(), height());
    const Size view {double(width()), double(height())};
    auto source = [](const QImage& image, const Rect& look) {
        const Rect r = BoardGeometry::pictureSource(look, {double(image.width()), double(image.height())});
        return QRectF(r.x, r.y, r.width, r.height);
    };
    if (part_ == Part::back) {
        if (!frame_->backgroundImage.isNull()) {
            p.setOpacity(frame_->backgroundOpacity);
            QRectF target = all;
            const QRectF from = source(frame_->backgroundImage, frame_->backgroundCrop);
            if (frame_->backgroundFit == ShowFitMode::fit && from.height() > 0) {
                const double a = from.width() / from.height();
                target = a > all.width() / all.height() ? QRectF(0, 0, all.width(), all.width() / a)
                                                        : QRectF(0, 0, all.height() * a, all.height());
                target.moveCenter(all.center());
            }
            p.drawImage(target, frame_->backgroundImage, from);
        }
        if (!frame_->brand.isNull()) {
            p.setOpacity(frame_->brandOpacity);
            p.drawImage(all, frame_->brand);
        }
        return;
    }
    for (const auto& overlay : frame_->overlays) {
        if (overlay.image.isNull()) continue;
        const Rect placed = BoardGeometry::overlayFrame(overlay.rect, content_, view);
        p.drawImage(BoardSpace::toWidget(placed, view.height), overlay.image, source(overlay.image, overlay.look));
    }
}

} // namespace korvessa
