#include "Sorrelin/Rendering/GradientStops.hpp"

#include <algorithm>

namespace sorrelin {

namespace {
// Far below a pixel of any slide, far above the precision of a position.
constexpr double kHair = 1e-6;
} // namespace

QGradientStops hardEdgeStops(std::vector<std::pair<double, QColor>> stops) {
    for (auto& stop : stops) stop.first = std::clamp(stop.first, 0.0, 1.0);
    std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QGradientStops out;
    for (std::size_t i = 0; i < stops.size();) {
        std::size_t end = i + 1;
        while (end < stops.size() && stops[end].first == stops[i].first) ++end;
        const double at = stops[i].first;
        if (end - i == 1) {
            out.append({at, stops[i].second});
        } else if (at < 1) {
            out.append({at, stops[i].second});
            out.append({std::min(at + kHair, 1.0), stops[end - 1].second});
        } else {
            out.append({1 - kHair, stops[i].second});
            out.append({1.0, stops[end - 1].second});
        }
        i = end;
    }
    return out;
}

} // namespace sorrelin
