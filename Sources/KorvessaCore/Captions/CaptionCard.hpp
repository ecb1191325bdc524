#pragma once
// The caption card: a dark, rounded, translucent plate with centred white lines, sized to its
// text and standing 7 % of the picture height above the bottom edge, horizontally centred.

#include <QImage>
#include <QRect>

#include <optional>
#include <string>
#include <vector>

namespace korvessa {

namespace CaptionCard {

struct Card {
    QImage image;  // premultiplied BGRA
    QRect rect;    // in the picture, top-left origin
};

// Text size per 1080 pixels of picture height for scale 0, 1 and 2.
constexpr double textSizes[] = {40, 52, 66};

// The card for a picture of `width` x `height` pixels; none without lines or for a picture of
// 2 pixels or less. Main thread (the last card is kept and given again for the same input).
std::optional<Card> card(int width, int height, const std::optional<std::string>& original,
                         const std::vector<std::string>& translations, int scale);

} // namespace CaptionCard

} // namespace korvessa
