/*
 * Turns progress values and mask settings into plain numbers and rectangles, keeping no state
 * between calls, so the same input gives the same result. The curves clamp their input but may
 * return more than 1. The text reveal counts whole graphemes rather than bytes, and the mask
 * functions fit a shape into a cell around the cell's own centre.
 */
#include "KorvessaCore/Graphics/ShowGraphicsMotion.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QString>
#include <QTextBoundaryFinder>

namespace korvessa {

double easeValue(ShowEase ease, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (ease) {
    case ShowEase::smooth: return 1 - std::pow(1 - t, 3);
    case ShowEase::spring: {
        double u = t - 1;
        // At t = 0, u is -1 and the sum is 1 - 2.1 + 1.1 = 0. It peaks near 1.045 around t = 0.65
        // before settling at 1, so callers must cope with values above 1.
        return 1 + 2.1 * u * u * u + 1.1 * u * u;
    }
    case ShowEase::linear: return t;
    case ShowEase::inOut: return t < 0.5 ? 4 * t * t * t : 1 - std::pow(2 - 2 * t, 3) / 2;
    }
    return t;
}

bool isContinuous(ShowEmphasis emphasis) { return emphasis == ShowEmphasis::floating || emphasis == ShowEmphasis::breathe; }

std::size_t ShowTextReveal::shown(std::string_view text) const {
    auto string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Whether each user-perceived character is whitespace.
    std::vector<bool> spaces;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        spaces.push_back(string.at(start).isSpace());
        start = end;
    }
    std::size_t n = spaces.size();
    if (progress >= 0.999) return n;
    if (progress <= 0) return 0;
    if (!words) return std::min(n, static_cast<std::size_t>(std::ceil(progress * static_cast<double>(n))));
    std::vector<std::size_t> ends;
    // A word ends at the first space after it: "one two" gives the ends 3 and 7, and progress 0.4
    // gives k = 1, so 3 characters show. Text of spaces only has no ends and shows in full.
    for (std::size_t i = 1; i < n; ++i)
        if (spaces[i] && !spaces[i - 1]) ends.push_back(i);
    if (n > 0 && !spaces[n - 1]) ends.push_back(n);
    if (ends.empty()) return n;
    auto m = static_cast<double>(ends.size());
    auto k = static_cast<std::size_t>(std::clamp(std::ceil(progress * m), 1.0, m));
    return ends[k - 1];
}

std::string ShowTextReveal::stamp() const {
    return std::to_string(static_cast<long long>(progress * 60)) + (cascade ? "s" : words ? "w" : "c");
}

Rect styledOutline(ShowImageMask mask, const Rect& rect, const CellMaskStyle& style) {
    Rect r = rect;
    if (mask == ShowImageMask::circle || mask == ShowImageMask::hexagon || mask == ShowImageMask::star ||
        mask == ShowImageMask::heart) {
        double side = std::min(r.width, r.height);
        r = {rect.midX() - side / 2, rect.midY() - side / 2, side, side};
    }
    double s = style.scale <= 0.2 ? 0.2 : style.scale;
    if (s < 0.999 && s <= 1) {
        double dx = r.width * (1 - s) / 2, dy = r.height * (1 - s) / 2;
        r = {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy};
    }
    if (mask == ShowImageMask::ellipse && style.aspect > 0.01) {
        double a = style.aspect;
        // The ratio holds even when the width hits the limit: a 200 by 100 outline with aspect 3
        // asks for 300, gets 200, and its height drops to 66.7.
        double width = std::min(a * r.height, r.width);
        double height = width / a;
        r = {r.midX() - width / 2, r.midY() - height / 2, width, height};
    }
    return r;
}

double styledCorner(ShowImageMask mask, const Rect& rect, const CellMaskStyle& style) {
    if (mask != ShowImageMask::rounded) return 0;
    return std::clamp(style.corner, 0.0, 0.5) * std::min(rect.width, rect.height);
}

} // namespace korvessa
