/*
 * Keeps the latest picture and paints it centred on black. show stores the picture before asking
 * for a repaint, so several calls before one paint show only the last, while onShown still carries
 * each of them.
 */
#include "Korvessa/CameraFeed/OutgoingPreview.hpp"

#include <QEvent>
#include <QImage>
#include <QPainter>

namespace korvessa {

OutgoingPreview::OutgoingPreview(QWidget* parent) : QWidget(parent) {
    // Qt then clears nothing before painting, so paintEvent has to fill the whole view itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setToolTip(QStringLiteral("Korvessa Virtual Camera"));
}

void OutgoingPreview::show(const PixelBuffer& surface) {
    surface_ = surface;
    update();
    onShown(surface);
}

QRectF OutgoingPreview::pictureRect() const {
    const QRectF bounds = rect();
    if (!surface_ || surface_.width() < 1 || surface_.height() < 1 || bounds.isEmpty()) return {};
    // The smaller ratio makes the whole picture fit: 1920x1080 in an 800x600 view gives about
    // 0.4167, so 800x450 with 75 above and below.
    const double scale = std::min(bounds.width() / surface_.width(), bounds.height() / surface_.height());
    const QSizeF size(surface_.width() * scale, surface_.height() * scale);
    return QRectF(bounds.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

QSize OutgoingPreview::shownSize() const {
    if (!isVisible()) return {};
    // A view of 640x360 at a pixel ratio of 1.5 gives 960x540.
    return (QSizeF(size()) * devicePixelRatioF()).toSize();
}

bool OutgoingPreview::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) onShownSize();
    return handled;
}

void OutgoingPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // Other formats, such as NV12, stay black here, though show has stored them and passed them
    // on.
    if (!surface_ || surface_.format() != PixelFormat::bgra) return;
    // The picture's own pixels, wrapped rather than copied.
    const QImage picture(surface_.plane(0).data(), surface_.width(), surface_.height(),
                         static_cast<qsizetype>(surface_.bytesPerRow(0)), QImage::Format_ARGB32_Premultiplied);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), picture);
}

} // namespace korvessa
