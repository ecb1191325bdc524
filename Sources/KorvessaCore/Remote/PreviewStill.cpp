/*
 * Scales a program picture down to the width limit and returns it as JPEG bytes built in memory.
 */
#include "KorvessaCore/Remote/PreviewStill.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cmath>

namespace korvessa::PreviewStill {

std::optional<RemoteBytes> encode(const PixelBuffer& surface) {
    if (!surface || surface.format() != PixelFormat::bgra || surface.width() < 1 || surface.height() < 1) return std::nullopt;
    const auto pixels = surface.plane(0);
    // BGRA premultiplied is QImage's ARGB32 premultiplied; the view borrows the pixels.
    const QImage view(pixels.data(), surface.width(), surface.height(), static_cast<qsizetype>(surface.bytesPerRow(0)),
                      QImage::Format_ARGB32_Premultiplied);
    // A 1920x1080 picture gives 0.25 and so a 480x270 still; one 320 wide would give 1.5, is held
    // at 1 and keeps its size.
    const double scale = std::min(double(widest) / surface.width(), 1.0);
    // Rounding can reach 0 on a very flat picture: 4800x4 scales by 0.1, its height rounds from
    // 0.4 to 0 and is raised to 1.
    const int w = std::max(1, static_cast<int>(std::lround(surface.width() * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(surface.height() * scale)));
    // Either branch yields an image with pixels of its own, so the result no longer leans on the
    // borrowed surface. JPEG has no alpha channel, hence RGB32.
    const QImage still = (w == surface.width() && h == surface.height() ? view.copy() : view.scaled(w, h, Qt::IgnoreAspectRatio,
                                                                                                     Qt::SmoothTransformation))
                             .convertToFormat(QImage::Format_RGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(still) || bytes.isEmpty()) return std::nullopt;
    return RemoteBytes(bytes.begin(), bytes.end());
}

} // namespace korvessa::PreviewStill
