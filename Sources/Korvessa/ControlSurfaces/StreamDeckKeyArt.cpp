/*
 * Draws square key pictures with QPainter and turns them into PNG data that a Stream Deck key can
 * show. The recording frames and the pause sign pass through one path: a drawing function paints
 * on a black image, which is then encoded and kept in a function-local static. Icons take a
 * shorter way, since they are returned as plain PNG bytes and not kept.
 */
#include "Korvessa/ControlSurfaces/StreamDeckKeyArt.hpp"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <numbers>

namespace korvessa::StreamDeckKeyArt {

namespace {

// A failed write gives an empty array instead of partial bytes; encode() passes that on as an
// empty string.
QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) return {};
    return bytes;
}

std::string encode(const std::function<void(QPainter&)>& draw) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        // The inner scope ends the painter before the image is read for encoding.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        draw(painter);
    }
    const QByteArray bytes = png(image);
    if (bytes.isEmpty()) return {};
    return "data:image/png;base64," + bytes.toBase64().toStdString();
}

void plate(QPainter& painter, const QColor& color) {
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(8, 8, side - 16, side - 16), 28, 28);
}

void disc(QPainter& painter, double radius, const QColor& color) {
    painter.setBrush(color);
    painter.drawEllipse(QPointF(side / 2.0, side / 2.0), radius, radius);
}

} // namespace

// Frame 0 gives 0.5, frame 2 the peak of 1 and frame 6 the low of 0.
double pulse(int frame) { return 0.5 + 0.5 * std::sin(2 * std::numbers::pi * frame / frameCount); }

const std::string& recordFrame(int frame) {
    static const std::array<std::string, frameCount> frames = [] {
        std::array<std::string, frameCount> out;
        for (int i = 0; i < frameCount; ++i) {
            const double p = pulse(i);
            out[static_cast<std::size_t>(i)] = encode([p](QPainter& painter) {
                plate(painter, QColor::fromRgbF(0.16f + 0.28f * float(p), 0.03f, 0.04f));
                // At p = 1 the disc has radius 32 and its halo 50, still inside the plate, whose
                // half width is 64.
                const double r = 16 + 16 * p, glow = 6 + 12 * p;
                disc(painter, r + glow, QColor::fromRgbF(1, 0.16f, 0.2f, 0.16f + 0.4f * float(p)));
                disc(painter, r, QColor::fromRgbF(0.98f, 0.12f + 0.18f * float(p), 0.16f));
            });
        }
        return out;
    }();
    // The second modulo brings negative frames into range: -1 becomes 7, and 8 becomes 0.
    return frames[static_cast<std::size_t>(((frame % frameCount) + frameCount) % frameCount)];
}

const std::string& pausedPicture() {
    static const std::string picture = encode([](QPainter& painter) {
        plate(painter, QColor::fromRgbF(0.78f, 0.48f, 0.1f));
        painter.setBrush(Qt::white);
        const double c = side / 2.0;
        painter.drawRoundedRect(QRectF(c - 23, c - 26, 16, 52), 4, 4);
        painter.drawRoundedRect(QRectF(c + 7, c - 26, 16, 52), 4, 4);
    });
    return picture;
}

QByteArray icon(int size, QColor color, const QString& mark) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(QColor::fromRgbF(0.08f, 0.08f, 0.08f));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const double inset = 0.08 * size;
        painter.drawRoundedRect(QRectF(inset, inset, size - 2 * inset, size - 2 * inset), 0.16 * size, 0.16 * size);
        QFont font;
        font.setBold(true);
        // A size of 72 gives 24 pixels; the floor of 1 is there because a pixel size must be
        // positive.
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(0.34 * size))));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(0, 0.02 * size, size, size), Qt::AlignCenter, mark);
    }
    return png(image);
}

} // namespace korvessa::StreamDeckKeyArt
