#include "KorvessaCore/Scene/CameraFraming.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "KorvessaCore/Scene/NumberText.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa::CameraFraming {

Rect clamp(const Rect& c) {
    double w = c.width, h = c.height;
    if (w <= 0.08) w = 0.08;
    if (w > 1) w = 1;
    if (h <= 0.08) h = 0.08;
    if (h > 1) h = 1;
    double x = std::max(c.x, 0.0), y = std::max(c.y, 0.0);
    if (1 - w < x) x = 1 - w;
    if (1 - h < y) y = 1 - h;
    return {x, y, w, h};
}

Rect load(const std::string& key) {
    auto text = UserDefaults::standard().string(key);
    if (!text) return {0, 0, 1, 1};
    std::vector<double> numbers;
    std::string_view rest(*text);
    while (true) {
        auto comma = rest.find(',');
        auto part = rest.substr(0, comma);
        if (!part.empty())
            if (auto value = NumberText::parse(part)) numbers.push_back(*value);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (numbers.size() != 4) return {0, 0, 1, 1};
    return clamp({numbers[0], numbers[1], numbers[2], numbers[3]});
}

std::string storedText(const Rect& crop) {
    Rect c = clamp(crop);
    return NumberText::shortest(c.x) + "," + NumberText::shortest(c.y) + "," + NumberText::shortest(c.width) + "," +
           NumberText::shortest(c.height);
}

void store(const Rect& crop, const std::string& key) { UserDefaults::standard().set(key, storedText(crop)); }

bool isFull(const Rect& c) {
    return std::abs(c.minX()) < 0.0001 && std::abs(c.minY()) < 0.0001 && std::abs(c.width - 1) < 0.0001 &&
           std::abs(c.height - 1) < 0.0001;
}

bool matches(const Rect& a, const Rect& b) {
    return std::abs(a.minX() - b.minX()) < 0.004 && std::abs(a.minY() - b.minY()) < 0.004 &&
           std::abs(a.width - b.width) < 0.004 && std::abs(a.height - b.height) < 0.004;
}

Rect videoRect(double aspect, const Rect& r) {
    if (!(r.width > 2) || !(r.height > 2)) return r;
    const double a = std::max(aspect, 0.01);
    if (a > r.width / r.height)
        return {r.minX(), r.minY() + (r.height - r.width / a) / 2, r.width, r.width / a};
    return {r.minX() + (r.width - a * r.height) / 2, r.minY(), a * r.height, r.height};
}

Rect crop(double nativeAspect, double target) {
    const double n = std::max(nativeAspect, 0.05), t = std::max(target, 0.05);
    if (std::abs(std::log(n) - std::log(t)) < 0.02) return {0, 0, 1, 1};
    if (n > t) return clamp({(1 - t / n) / 2, 0, t / n, 1});
    return clamp({0, (1 - n / t) / 2, 1, n / t});
}

Placement placement(const Rect& crop, double videoAspect, const Rect& r) {
    const Rect k = clamp(crop);
    const double p = std::max(videoAspect, 0.01) * k.width / std::max(k.height, 0.0001);
    Rect picture;
    if (p > r.width / std::max(r.height, 0.01))
        picture = {r.minX(), r.minY() + (r.height - r.width / p) / 2, r.width, r.width / p};
    else
        picture = {r.minX() + (r.width - p * r.height) / 2, r.minY(), p * r.height, r.height};
    Rect layer;
    layer.width = picture.width / k.width;
    layer.height = picture.height / k.height;
    layer.x = picture.minX() - k.x * layer.width;
    layer.y = picture.minY() - k.y * layer.height;
    return {layer, picture};
}

Rect stretch(const Rect& crop, const Rect& r) {
    const Rect k = clamp(crop);
    return {r.minX() - k.x / k.width * r.width, r.minY() - k.y / k.height * r.height, r.width / k.width,
            r.height / k.height};
}

Rect coverLook(const Rect& look, double lookAspect, double boxAspect, double focusX, double focusY, double zoom) {
    const Rect l = clamp(look);
    const Rect c = crop(lookAspect, boxAspect);
    const double z = std::max(zoom, 1.0);
    const double w = c.width / z, h = c.height / z;
    const Rect zr = clamp({std::clamp(focusX, 0.0, 1.0) * (1 - w), std::clamp(focusY, 0.0, 1.0) * (1 - h), w, h});
    // The cover crop is taken inside the source's own crop.
    return clamp({l.minX() + zr.minX() * l.width, l.minY() + zr.minY() * l.height, zr.width * l.width, zr.height * l.height});
}

Rect shownPart(const Rect& look, double pictureAspect, double boxAspect, bool fit, double focusX, double focusY,
               double zoom) {
    const Rect l = clamp(look);
    if (fit) return l;
    return coverLook(l, std::max(pictureAspect, 0.0001) * l.width / std::max(l.height, 0.0001), boxAspect, focusX, focusY, zoom);
}

} // namespace korvessa::CameraFraming
