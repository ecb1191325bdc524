#include "Korvessa/MainWindow/GuestButtonImage.hpp"

#include <QPainter>
#include <QPainterPath>

namespace korvessa::GuestButtonImage {

const QImage& image() {
    static const QImage picture = [] {
        QImage out(64, 64, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 0, 64);
        gradient.setColorAt(0, QColor(0x3b, 0x82, 0xf6));
        gradient.setColorAt(1, QColor(0x7c, 0x3a, 0xed));
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
        auto person = [&p](QPointF head, double size, QColor colour) {
            p.setBrush(colour);
            p.drawEllipse(head, size * 0.22, size * 0.22);
            QPainterPath body;
            body.addRoundedRect(QRectF(head.x() - size * 0.38, head.y() + size * 0.3, size * 0.76, size * 0.5), size * 0.2,
                                size * 0.2);
            p.drawPath(body);
        };
        person(QPointF(24, 22), 30, QColor(255, 255, 255, 170));
        person(QPointF(40, 28), 34, Qt::white);
        return out;
    }();
    return picture;
}

} // namespace korvessa::GuestButtonImage
