#include "KorvessaCore/Scene/SourceShape.hpp"

#include <cmath>

namespace korvessa::SourceShapes {

double aspect(SourceShape shape) {
    switch (shape) {
    case SourceShape::wide: return 16.0 / 9.0;
    case SourceShape::standard: return 4.0 / 3.0;
    case SourceShape::phone: return 9.0 / 16.0;
    }
    return 16.0 / 9.0;
}

SourceShape nearest(double value) {
    const double v = value > 0.05 ? std::log(value) : std::log(16.0 / 9.0);
    const double wide = std::abs(std::log(16.0 / 9.0) - v), standard = std::abs(std::log(4.0 / 3.0) - v),
                 phone = std::abs(std::log(9.0 / 16.0) - v);
    SourceShape best = standard < wide ? SourceShape::standard : SourceShape::wide;
    double bestDistance = std::min(standard, wide);
    if (phone < bestDistance) best = SourceShape::phone;
    return best;
}

} // namespace korvessa::SourceShapes
