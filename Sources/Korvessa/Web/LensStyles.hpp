#pragma once
// The magnifier lens's shape and side as the operator chose them, kept in the settings, with the
// lens size each gives. The lens shows a third of its size, three times larger. Main thread.

#include "KorvessaCore/Compositor/PointerLook.hpp"

#include <QSize>

namespace korvessa {

class UserDefaults;

enum class LensStyleShape : std::uint8_t { circle, square, rectangle };
template <> struct EnumNames<LensStyleShape> {
    static constexpr std::array<std::string_view, 3> names {"circle", "square", "rectangle"};
};

struct LensStyle {
    LensStyleShape shape = LensStyleShape::circle;
    double side = 180;  // 100 ... 420
    bool operator==(const LensStyle&) const = default;
};

namespace LensStyles {

inline constexpr const char* didChange = "korvessa.lens.style";
inline constexpr double magnification = 3;

// The program's lens: a circle, else a rounded rectangle of the lens size.
LensShape programShape(LensStyleShape shape);
// Circle and square: side by side; rectangle: 1.7 side by 0.85 side, rounded half away from zero.
QSize lensSize(const LensStyle& style);
// The stored style: an unknown shape is a circle; the side is brought into 100 ... 420.
LensStyle load(const UserDefaults& defaults);
LensStyle current();
// Brings the side into range (whole points) and stores a changed style, posting `didChange`.
void setCurrent(LensStyle style);

} // namespace LensStyles
} // namespace korvessa
