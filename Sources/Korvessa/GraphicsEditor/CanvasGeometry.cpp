/*
 * Carries rectangles between fractions of a parent, program pixels and view coordinates, and holds
 * a dragged rectangle to its limits and snap lines. A layer goes from its norm through worldBox to
 * program pixels, through mapped into the view, and through toWidget to Qt's coordinates. Nothing
 * is kept between calls, so stageRect and mapped must be given the same program size for picture
 * and layers to line up. Divisors are held at 1 or more, so an empty size cannot divide by zero.
 */
#include "Korvessa/GraphicsEditor/CanvasGeometry.hpp"

#include "KorvessaCore/Compositor/ShowCompositor.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvessa::graphicseditor {

Rect programContent(Size program, double contentAspect) {
    // An aspect of 0.1 or less, zero included, counts as not given and the program's own shape is
    // used: 1920 by 1080 gives about 1.78.
    const double aspect = contentAspect > 0.1 ? contentAspect : program.width / std::max(program.height, 1.0);
    const int width = std::max(2, static_cast<int>(std::lround(program.width)));
    const int height = std::max(2, static_cast<int>(std::lround(program.height)));
    return ShowCompositor::contentRect(width, height, aspect);
}

// Scales each axis by bounds over content, then shifts so the content's corner meets that of the
// bounds. With bounds 800 wide at 0, a program 1920 wide and content 1440 wide from 240, the stage
// is 1066.7 wide and starts at -133.3, so the content spans 0 to 800.
Rect stageRect(const Rect& bounds, Size program, const Rect& content) {
    Rect stage;
    stage.width = bounds.width * program.width / std::max(content.width, 1.0);
    stage.height = bounds.height * program.height / std::max(content.height, 1.0);
    stage.x = bounds.minX() - stage.width * content.minX() / std::max(program.width, 1.0);
    stage.y = bounds.minY() - stage.height * content.minY() / std::max(program.height, 1.0);
    return stage;
}

// With the stage from the example above, program x 960 lands at -133.3 + 533.3 = 400, the middle
// of the bounds.
Rect mapped(const Rect& r, const Rect& stage, Size program) {
    const double w = std::max(program.width, 1.0), h = std::max(program.height, 1.0);
    return {stage.minX() + stage.width * r.minX() / w, stage.minY() + stage.height * r.minY() / h, stage.width * r.width / w,
            stage.height * r.height / h};
}

namespace {
Rect inside(const Rect& frame, const Rect& unit) {
    return {frame.minX() + unit.x * frame.width, frame.minY() + unit.y * frame.height, unit.width * frame.width, unit.height * frame.height};
}
} // namespace

Rect worldBox(const ShowGraphic& layer, const std::vector<ShowContainer>& boxes, const Rect& content) {
    if (!layer.boxID.empty()) {
        const auto box = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == layer.boxID; });
        if (box != boxes.end()) return inside(inside(content, Rect {box->x, box->y, box->w, box->h}), layer.norm);
    }
    return inside(content, layer.norm);
}

double plateDragScale(double t) { return std::clamp(t, 0.25, 4.0); }

// Without growth even a scale outside 0.4 to 3 comes back untouched, so a grab that does not move
// rewrites nothing. Otherwise 2 grown by 1.8 is held at 3.
double storedPlateScale(double scale, double f) { return std::abs(f - 1) > 0.0001 ? std::clamp(scale * f, 0.4, 3.0) : scale; }

Rect clamped(Rect r) {
    r.width = std::min(std::max(r.width, 0.04), 1.0);
    r.height = std::min(std::max(r.height, 0.03), 1.0);
    r.x = std::min(std::max(r.x, 0.0), 1 - r.width);
    r.y = std::min(std::max(r.y, 0.0), 1 - r.height);
    return r;
}

namespace {
struct Near {
    double delta, line;
};
std::optional<Near> nearest(std::initializer_list<double> values, const std::vector<double>& lines, double limit) {
    std::optional<Near> found;
    double best = limit;
    for (double v : values)
        for (double line : lines)
            if (std::abs(line - v) <= best) {
                found = Near {line - v, line};
                best = std::abs(line - v);
            }
    return found;
}
std::array<double, 3> xs(const Rect& r) { return {r.minX(), r.midX(), r.maxX()}; }
std::array<double, 3> ys(const Rect& r) { return {r.minY(), r.midY(), r.maxY()}; }
} // namespace

Snap snapRect(const Rect& given, std::optional<int> corner, const std::vector<Rect>& references, double limitX, double limitY) {
    std::vector<double> linesX, linesY;
    for (const Rect& ref : references) {
        for (double v : xs(ref)) linesX.push_back(v);
        for (double v : ys(ref)) linesY.push_back(v);
    }
    Snap snap;
    Rect r = given;
    // A move shifts the position alone and keeps the size. Each axis snaps on its own and to one
    // line at most.
    if (!corner) {
        if (auto a = nearest({r.minX(), r.midX(), r.maxX()}, linesX, limitX)) {
            r.x += a->delta;
            snap.guides.push_back({true, a->line});
        }
        if (auto b = nearest({r.minY(), r.midY(), r.maxY()}, linesY, limitY)) {
            r.y += b->delta;
            snap.guides.push_back({false, b->line});
        }
    } else {
        const bool leftEdge = *corner == 0 || *corner == 2, bottomEdge = *corner == 0 || *corner == 1;
        if (auto a = nearest({leftEdge ? r.minX() : r.maxX()}, linesX, limitX)) {
            if (leftEdge) {
                // The width gives up what the position gains, so the opposite edge stays put: x
                // 0.21 and width 0.30 pulled to a line at 0.20 become x 0.20 and width 0.31.
                r.x += a->delta;
                r.width -= a->delta;
            } else {
                r.width += a->delta;
            }
            snap.guides.push_back({true, a->line});
        }
        if (auto b = nearest({bottomEdge ? r.minY() : r.maxY()}, linesY, limitY)) {
            if (bottomEdge) {
                r.y += b->delta;
                r.height -= b->delta;
            } else {
                r.height += b->delta;
            }
            snap.guides.push_back({false, b->line});
        }
    }
    // Alignment: an edge or centre flush with a reference shows a guide even when the snap went
    // to another line; centre against centre leaves two marks.
    const double tx = limitX * 0.1, ty = limitY * 0.1;
    for (bool vertical : {true, false}) {
        const auto own = vertical ? xs(r) : ys(r);
        const double tolerance = vertical ? tx : ty;
        for (std::size_t i = 0; i < own.size(); ++i) {
            const double v = own[i];
            bool matched = false;
            for (const Rect& ref : references) {
                const auto theirs = vertical ? xs(ref) : ys(ref);
                for (std::size_t j = 0; j < theirs.size(); ++j) {
                    if (std::abs(theirs[j] - v) > tolerance) continue;
                    matched = true;
                    // Index 1 is the centre in both xs and ys. Each reference that matches adds
                    // its own pair of marks, while the guide below is added once.
                    if (i == 1 && j == 1) {
                        if (vertical) {
                            snap.marks.push_back({v, r.midY()});
                            snap.marks.push_back({v, ref.midY()});
                        } else {
                            snap.marks.push_back({r.midX(), v});
                            snap.marks.push_back({ref.midX(), v});
                        }
                    }
                }
            }
            // Also catches guides added by an earlier pass of this loop, so lines closer than the
            // tolerance are drawn once.
            const bool shown = std::any_of(snap.guides.begin(), snap.guides.end(),
                                           [&](const Guide& g) { return g.vertical == vertical && std::abs(g.at - v) <= tolerance; });
            if (matched && !shown) snap.guides.push_back({vertical, v});
        }
    }
    snap.rect = r;
    return snap;
}

// Qt wants the top edge, which is maxY when y points up: in a view 600 high, y 100 with height 50
// gives a top of 450.
QRectF toWidget(const Rect& up, double viewHeight) {
    return {up.minX(), viewHeight - up.maxY(), std::abs(up.width), std::abs(up.height)};
}

Point fromWidget(QPointF at, double viewHeight) { return {at.x(), viewHeight - at.y()}; }

} // namespace korvessa::graphicseditor
