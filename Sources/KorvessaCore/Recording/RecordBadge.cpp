#include "KorvessaCore/Recording/RecordBadge.hpp"

#include <QColor>
#include <QPainter>
#include <QPainterPath>

namespace korvessa {

QImage RecordBadge::make(const QColor& color, bool round) {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF outer(2, 2, 60, 60);
    const QRectF inner = outer.adjusted(7, 7, -7, -7);
    auto fill = [&](const QRectF& rect, double radius, const QColor& fillColor) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        if (round)
            path.addEllipse(rect);
        else
            path.addRoundedRect(rect, radius, radius);
        painter.fillPath(path, fillColor);
    };
    fill(outer, 11, QColor::fromRgbF(0, 0, 0, 0.35f));
    fill(inner, 8, color);
    painter.end();
    return image;
}

const QImage& RecordBadge::recordingImage() {
    static const QImage image = make(QColor::fromRgbF(1.0f, 0.18f, 0.16f), true);
    return image;
}

const QImage& RecordBadge::pausedImage() {
    static const QImage image = make(QColor::fromRgbF(1.0f, 0.62f, 0.04f), false);
    return image;
}

} // namespace korvessa
