#include "Korvessa/Decks/DeckLens.hpp"

#include "Korvessa/Web/LensStyles.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "KorvessaCore/Media/MediaSurface.hpp"

#include <QPainter>
#include <QPainterPath>

namespace korvessa {

DeckLens::DeckLens(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    QWidget::hide();
    applyStyle();
    styleChanged_ = NotificationCenter::defaultCenter().addObserver(LensStyles::didChange, nullptr, nullptr,
                                                                    [self = QPointer<DeckLens>(this)](const Notification&) {
                                                                        if (self) self->applyStyle();
                                                                    });
    live_.setInterval(33);
    QObject::connect(&live_, &QTimer::timeout, this, [this] {
        if (canvas_ && parts_) showAround(*canvas_, point_);
        else hideLens();
    });
}

void DeckLens::applyStyle() {
    const LensStyle style = LensStyles::current();
    circle_ = style.shape == LensStyleShape::circle;
    const QSize size = LensStyles::lensSize(style);
    const QPoint centre = geometry().center();
    resize(size);
    if (isVisible()) move(centre - QPoint(size.width() / 2, size.height() / 2));
    update();
}

QRectF DeckLens::magnified(const QRectF& r, QPointF p) const {
    return {width() / 2.0 + (r.left() - p.x()) * magnification, height() / 2.0 + (r.top() - p.y()) * magnification,
            r.width() * magnification, r.height() * magnification};
}

void DeckLens::showAround(DeckCanvas& canvas, QPointF point) {
    parts_ = canvas.lensParts();
    if (!parts_) return hideLens();
    if (parentWidget() != &canvas) setParent(&canvas);
    canvas_ = &canvas;
    point_ = point;
    move(QPoint(qRound(point.x() - width() / 2.0), qRound(point.y() - height() / 2.0)));
    QWidget::show();
    raise();
    update();
    const bool moving = !parts_->videos.empty() || !parts_->gifs.empty();
    if (moving && !live_.isActive()) live_.start();
    if (!moving) live_.stop();
}

void DeckLens::hideLens() {
    live_.stop();
    parts_.reset();
    canvas_ = nullptr;
    QWidget::hide();
}

void DeckLens::paintEvent(QPaintEvent*) {
    if (!parts_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    if (circle_) shape.addEllipse(bounds);
    else shape.addRoundedRect(bounds, 10, 10);
    p.setClipPath(shape);
    p.fillRect(rect(), Qt::black);
    p.drawImage(magnified(parts_->frame, point_), parts_->picture);
    for (const auto& [player, frame] : parts_->videos) {
        const auto buffer = player ? player->currentFrame() : std::nullopt;
        if (!buffer || buffer->width() < 1 || buffer->height() < 1) continue;
        const QRectF target = magnified(frame, point_);
        const double k = std::min(target.width() / buffer->width(), target.height() / buffer->height());
        const QSizeF size(buffer->width() * k, buffer->height() * k);
        // NV12 clips are scaled to the size they are shown at.
        const QImage picture = buffer->format() == PixelFormat::bgra
                                   ? MediaSurface::imageOf(*buffer)
                                   : PreviewScaler::scaled(*buffer, size.toSize(), PreviewScaler::Quality::smooth);
        if (picture.isNull()) continue;
        p.drawImage(QRectF(target.center() - QPointF(size.width() / 2, size.height() / 2), size), picture);
    }
    for (const auto& [picture, frame] : parts_->gifs) p.drawImage(magnified(frame, point_), picture);
    p.setClipping(false);
    const QPointF c(width() / 2.0, height() / 2.0);
    p.setPen(QPen(Qt::white, 1.5));
    p.drawLine(c - QPointF(8, 0), c + QPointF(8, 0));
    p.drawLine(c - QPointF(0, 8), c + QPointF(0, 8));
    p.setPen(QPen(Qt::white, 2));
    p.drawPath(shape);
}

} // namespace korvessa
