#pragma once
// The three picture shapes a source panel offers, and the one nearest a measured aspect.

#include <cstdint>
#include <string>

namespace korvessa {

enum class SourceShape : std::uint8_t { wide, standard, phone };

namespace SourceShapes {
inline constexpr SourceShape allCases[] = {SourceShape::wide, SourceShape::standard, SourceShape::phone};
double aspect(SourceShape shape);
// The switch label in the current language ("16:9", "4:3", "Phone 9:16").
std::string label(SourceShape shape);
SourceShape nearest(double aspect);
} // namespace SourceShapes

} // namespace korvessa
