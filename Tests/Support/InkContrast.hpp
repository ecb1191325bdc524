#pragma once
// How readable a widget's text or symbol is as its window draws it: the contrast ratio of the
// colour that stands out most against the most common one (its background).

#include <QColor>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>

namespace korvessa::test {

// Relative luminance, 0 for black to 1 for white.
inline double luminance(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a) + 0.05, lb = luminance(b) + 0.05;
    return std::max(la, lb) / std::min(la, lb);
}

// Over the widget's area as drawn in `window`, a few pixels in from the edges (borders are left
// out); `skipLeft` pixels at the left stay out too (a symbol drawn before a title).
inline double inkContrast(QWidget& window, const QWidget& widget, int skipLeft = 0) {
    const QRect area(widget.mapTo(&window, QPoint(skipLeft, 0)), widget.size() - QSize(skipLeft, 0));
    const QImage image = window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 3; y < image.height() - 3; ++y)
        for (int x = 3; x < image.width() - 3; ++x) ++counts[image.pixel(x, y)];
    if (counts.empty()) return 0;
    const QColor background(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
    double best = 1;
    for (const auto& [rgb, count] : counts) best = std::max(best, contrastRatio(QColor(rgb), background));
    return best;
}

} // namespace korvessa::test
