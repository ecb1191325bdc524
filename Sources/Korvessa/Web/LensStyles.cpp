/*
 * Keeps one lens style for the whole program and turns it into a window shape and size. The first
 * read fills a cache from the settings and later reads use that cache. A change replaces it,
 * writes both settings and then posts the notification, so listeners already see the new style.
 */
#include "Korvessa/Web/LensStyles.hpp"

#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace korvessa::LensStyles {
namespace {

std::optional<LensStyle>& stored() {
    static std::optional<LensStyle> style;
    return style;
}

} // namespace

LensShape programShape(LensStyleShape shape) { return shape == LensStyleShape::circle ? LensShape::circle : LensShape::roundedSquare; }

QSize lensSize(const LensStyle& style) {
    // A side of 180 gives 180 by 180 here and 306 by 153 for the rectangle.
    if (style.shape != LensStyleShape::rectangle) {
        const int side = static_cast<int>(std::lround(style.side));
        return {side, side};
    }
    return {static_cast<int>(std::lround(1.7 * style.side)), static_cast<int>(std::lround(0.85 * style.side))};
}

LensStyle load(const UserDefaults& defaults) {
    LensStyle style;
    if (const auto shape = defaults.string("korvessa.lens.shape")) {
        const auto& names = EnumNames<LensStyleShape>::names;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == *shape) style.shape = static_cast<LensStyleShape>(i);
    }
    if (const auto side = defaults.object("korvessa.lens.side"); side && side->is_number()) {
        const double value = side->get<double>();
        // std::clamp would let NaN through, hence the separate test; a stored 50 becomes 100.
        style.side = std::isfinite(value) ? std::clamp(value, 100.0, 420.0) : 180.0;
    }
    return style;
}

LensStyle current() {
    if (!stored()) stored() = load(UserDefaults::standard());
    return *stored();
}

void setCurrent(LensStyle style) {
    // The negated test also sends NaN to 100; 250.6 becomes 251 and 900 becomes 420.
    style.side = !(style.side > 100) ? 100 : std::round(std::min(style.side, 420.0));
    if (current() == style) return;
    stored() = style;
    auto& defaults = UserDefaults::standard();
    defaults.set("korvessa.lens.shape", std::string(EnumNames<LensStyleShape>::names[static_cast<std::size_t>(style.shape)]));
    defaults.set("korvessa.lens.side", style.side);
    NotificationCenter::defaultCenter().post(didChange);
}

} // namespace korvessa::LensStyles
