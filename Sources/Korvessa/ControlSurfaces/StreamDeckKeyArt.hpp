#pragma once
// The pictures of the Stream Deck: the record key's eight pulsing frames and its pause sign
// (144x144 PNG as "data:image/png;base64,..." addresses, drawn once per process), and the
// bundle's action icons (PNG bytes). Drawn with QPainter into images: the key pictures need no
// application object; the icons' marks are text, so they want a QGuiApplication for fonts.

#include <QByteArray>
#include <QColor>
#include <QString>

#include <array>
#include <string>

namespace korvessa::StreamDeckKeyArt {

inline constexpr int side = 144;
inline constexpr int frameCount = 8;

// The pulse level of frame i: 0.5 + 0.5 sin(2 pi i / 8).
double pulse(int frame);
// Frame `frame` (0..7) of the recording animation; empty when drawing or encoding failed.
const std::string& recordFrame(int frame);
const std::string& pausedPicture();

// PNG bytes of one square icon of `size` pixels: a dark ground, a rounded plate of `color` and
// the white `mark` at its centre. Empty when encoding failed.
QByteArray icon(int size, QColor color, const QString& mark);

} // namespace korvessa::StreamDeckKeyArt
