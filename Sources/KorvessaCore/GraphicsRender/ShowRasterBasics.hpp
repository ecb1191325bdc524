#pragma once
// The bottom of the on-air graphics rasteriser: hex colours, linear gradients, QR codes, the
// clock widgets' texts, and the colour-cube keys of pictures. Stateless apart from the caches
// named below; every operation may run on any thread.

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>

#include "KorvessaCore/Localisation/AppLanguage.hpp"

namespace korvessa::ShowGraphicRaster {

// A stored hex colour: surrounding non-alphanumerics dropped, three digits doubled, the first
// six read; anything else is the dark grey of white level 0.12. Never fails.
QColor color(std::string_view hex);

// Paints `rect` with the colours evenly spaced along `angle` degrees (0: from min x to max x,
// 90: from min y to max y in y-up maths, so from the bottom of a y-down painter), ends extended.
// `yUp` tells how the painter's y axis runs.
void fillGradient(QPainter& painter, const std::vector<QColor>& colours, const QRectF& rect, double angle, bool yUp = false);

// The QR code of the text's UTF-8 bytes at error correction level M, black modules on white
// with one module of margin, scaled by a whole factor to about `size` pixels; none when the
// text cannot be encoded.
std::optional<QImage> qrImage(std::string_view text, int size);

// The clock widgets' texts for a moment in a language: clock "HH:mm" (24-hour everywhere),
// date from the skeleton "yMMMMd", date and time from "yMMMdjms", in the language's own
// conventions. Formatters are kept per thread.
enum class ClockKind { clock, date, dateTime };
std::string clockLine(ClockKind kind, std::chrono::system_clock::time_point when, AppLanguage language,
                      std::string_view timeZone = {});
// The same for now, in the interface language and the local time zone.
std::string clockLine(ClockKind kind);

// Keying: a 32-step colour cube that clears green, blue, black or white.
enum class KeyMode { none, green, blue, black, white };
struct KeyCube {
    static constexpr int kSize = 32;
    std::vector<std::array<float, 4>> entries;  // red fastest, then green, then blue; premultiplied
    // The cube's colour (premultiplied, 0..1) for a straight colour, trilinear.
    std::array<float, 4> apply(float r, float g, float b) const;
};
// Shared per mode and 1/50 step of strength; none for mode none.
std::shared_ptr<const KeyCube> keyCube(KeyMode mode, double strength);
// The picture keyed (premultiplied ARGB32); the picture itself for mode none.
QImage keyed(const QImage& picture, KeyMode mode, double strength);

} // namespace korvessa::ShowGraphicRaster
