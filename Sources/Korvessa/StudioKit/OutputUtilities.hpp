#pragma once
// Small operations several parts of the studio share: the output size the user prefers, the
// screen of a display id, a bitmap of a picture, the pairing code picture and the conversion
// of a point into page units.

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class QScreen;

namespace korvessa {

class UserDefaults;

namespace OutputUtilities {

inline constexpr const char* preferredKey = "korvessa.output.preferred";

// The stored "<width>x<height>" when it parses and lies within 320 by 240 ... 3840 by 2160;
// otherwise the saved output size, which is then stored as the preference.
std::pair<int, int> preferredOutput(UserDefaults& defaults, const std::function<std::pair<int, int>()>& savedSize);

// A screen's display id: its place in the screen list counted from 1 (0 when it is not listed).
std::uint32_t displayID(const QScreen* screen);
// The screen with that display id, or none.
QScreen* screen(std::uint32_t displayID);

// None when the picture is 2 pixels or less on a side.
std::optional<QImage> bitmap(const QImage& picture);

// A QR code of the text (error correction M), 12 pixels per module on a white margin of 48.
std::optional<QImage> qrImage(const std::string& text);

// A point of a view in unit coordinates, y from the bottom edge; none outside the view or for
// a view 2 points or less on a side. `flipped`: the view's y grows downwards.
std::optional<QPointF> pageUnit(QPointF point, const QRectF& bounds, bool flipped);

} // namespace OutputUtilities
} // namespace korvessa
