#pragma once
// Where a program picture is bright: the centre of the span of its near-white pixels (titles
// and nameplates over the dark program of a studio without a camera), a few stray pixels left
// out, as fractions of the picture from its top left. None with fewer than 50 such pixels.

#include <QPointF>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvessa::test {

inline std::optional<QPointF> brightCentre(const std::uint8_t* data, int stride, int width, int height) {
    std::vector<int> xs, ys;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = data + y * stride + x * 4;
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
                xs.push_back(x);
                ys.push_back(y);
            }
        }
    if (xs.size() < 50) return std::nullopt;
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    auto mid = [](const std::vector<int>& v) { return (v[v.size() / 50] + v[v.size() - 1 - v.size() / 50]) / 2.0; };
    return QPointF(mid(xs) / width, mid(ys) / height);
}

} // namespace korvessa::test
