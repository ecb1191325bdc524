#pragma once
// The picture of the title strip's guest button: two figures on a blue rounded square, drawn
// once at 64 by 64 pixels.

#include <QImage>

namespace korvessa::GuestButtonImage {
const QImage& image();
} // namespace korvessa::GuestButtonImage
