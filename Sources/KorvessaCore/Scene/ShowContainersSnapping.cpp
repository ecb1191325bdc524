// Snapping while dragging, alignment guides, neighbour gaps and preset places.
#include <algorithm>
#include <cmath>

#include "KorvessaCore/Scene/ShowContainers.hpp"

namespace korvessa::ShowContainers {
namespace {

double atLeastOnePx(double value) { return value <= 1 ? 1 : value; }

struct Best {
    std::optional<double> value;
    double distance = 0;
    // Keeps the closest; an equal distance keeps the earlier one.
    void offer(double candidate, double from, double tolerance) {
        const double d = std::abs(candidate - from);
        if (d > tolerance) return;
        if (!value || d < distance) {
            value = candidate;
            distance = d;
        }
    }
};

// One axis of a box: origin and size, and the same of the other boxes.
struct Span {
    double origin, size;
    double low() const { return origin; }
    double mid() const { return origin + size / 2; }
    double high() const { return origin + size; }
};

std::vector<const ShowContainer*> othersOf(const ShowContainer& box, const std::vector<ShowContainer>& among) {
    std::vector<const ShowContainer*> others;
    for (const auto& other : among)
        if (other.id != box.id) others.push_back(&other);
    return others;
}

} // namespace

const std::vector<double>& gridLines() {
    static const std::vector<double> lines = [] {
        std::vector<double> v;
        for (int i = 1; i <= 9; ++i) v.push_back(i / 10.0);
        return v;
    }();
    return lines;
}

ShowContainer snapped(const ShowContainer& input, const std::vector<ShowContainer>& among, Size canvas, SnapMode mode,
                      double thresholdPx, const std::function<ShowContainer(const ShowContainer&)>& clamp) {
    const double tolX = thresholdPx / atLeastOnePx(canvas.width), tolY = thresholdPx / atLeastOnePx(canvas.height);
    const double gridX = std::min(tolX, 0.03), gridY = std::min(tolY, 0.03);
    ShowContainer box = clamp(input);
    const auto others = othersOf(box, among);
    auto xSpan = [](const ShowContainer* b) { return Span {b->x, b->w}; };
    auto ySpan = [](const ShowContainer* b) { return Span {b->y, b->h}; };

    if (!mode.resize) {
        auto axis = [&](double origin, double size, double tol, double gridTol, auto spanOf) {
            std::vector<double> targets {0, 0.5, 1};
            for (auto* other : others) {
                Span s = spanOf(other);
                targets.insert(targets.end(), {s.low(), s.mid(), s.high()});
            }
            Best best;
            for (double t : targets) {
                best.offer(t, origin, tol);
                best.offer(t - size / 2, origin, tol);
                best.offer(t - size, origin, tol);
            }
            for (double g : gridLines()) {
                const double candidate = g - size / 2, d = std::abs(candidate - origin);
                if (d <= gridTol && (!best.value || d < best.distance)) {
                    best.value = candidate;
                    best.distance = d;
                }
            }
            return best.value;
        };
        if (auto x = axis(box.x, box.w, tolX, gridX, xSpan)) box.x = *x;
        if (auto y = axis(box.y, box.h, tolY, gridY, ySpan)) box.y = *y;
        return clamp(box);
    }

    const bool moveRight = mode.corner == ContainerCorner::bottomRight || mode.corner == ContainerCorner::topRight;
    const bool moveTop = mode.corner == ContainerCorner::topLeft || mode.corner == ContainerCorner::topRight;
    // The line closest to the moving edge that leaves at least 0.08 of size.
    auto edge = [&](double low, double high, bool highMoves, double tol, double gridTol, auto spanOf) {
        const double moving = highMoves ? high : low;
        auto sizeFor = [&](double line) { return highMoves ? line - low : high - line; };
        Best best;
        auto offer = [&](double line, double tolerance) {
            if (sizeFor(line) >= 0.08) best.offer(line, moving, tolerance);
        };
        offer(highMoves ? 1 : 0, tol);
        offer(0.5, tol);
        for (auto* other : others) {
            Span s = spanOf(other);
            offer(s.low(), tol);
            offer(s.mid(), tol);
            offer(s.high(), tol);
        }
        for (double g : gridLines()) offer(g, gridTol);
        return best.value;
    };
    const double left = box.x, right = box.x + box.w, bottom = box.y, top = box.y + box.h;
    if (auto line = edge(left, right, moveRight, tolX, gridX, xSpan)) {
        if (moveRight) box.w = *line - box.x;
        else {
            box.x = *line;
            box.w = right - *line;
        }
    }
    if (auto line = edge(bottom, top, moveTop, tolY, gridY, ySpan)) {
        if (moveTop) box.h = *line - box.y;
        else {
            box.y = *line;
            box.h = top - *line;
        }
    }
    return clamp(box);
}

std::vector<AlignGuide> alignGuides(const ShowContainer& box, const std::vector<ShowContainer>& among, Size canvas,
                                    double toleranceFraction) {
    std::vector<AlignGuide> guides;
    const auto others = othersOf(box, among);
    for (bool vertical : {true, false}) {
        const double tol = toleranceFraction / atLeastOnePx(vertical ? canvas.width : canvas.height);
        const Span own = vertical ? Span {box.x, box.w} : Span {box.y, box.h};
        const Span across = vertical ? Span {box.y, box.h} : Span {box.x, box.w};
        std::vector<double> made;
        const double lines[3] = {own.low(), own.mid(), own.high()};
        for (int which = 0; which < 3; ++which) {
            const double line = lines[which];
            const bool centre = which == 1;
            if (std::any_of(made.begin(), made.end(), [&](double g) { return std::abs(line - g) <= tol; })) continue;
            AlignGuide guide {vertical, line, 0, 1, {}};
            bool isGuide = false;
            bool onGrid = std::abs(line - 0.5) <= tol;
            if (!onGrid)
                onGrid = std::any_of(gridLines().begin(), gridLines().end(), [&](double g) { return std::abs(line - g) <= tol; });
            if (onGrid) {
                isGuide = true;
                if (centre) guide.marks.push_back(across.mid());
            } else {
                guide.start = across.low();
                guide.end = across.high();
                bool ownMarked = false;
                for (auto* other : others) {
                    const Span o = vertical ? Span {other->x, other->w} : Span {other->y, other->h};
                    const Span oAcross = vertical ? Span {other->y, other->h} : Span {other->x, other->w};
                    const double candidates[3] = {o.low(), o.mid(), o.high()};
                    int match = -1;
                    for (int k = 0; k < 3; ++k)
                        if (std::abs(line - candidates[k]) <= tol) {
                            match = k;
                            break;
                        }
                    if (match < 0) continue;
                    isGuide = true;
                    guide.start = std::min(guide.start, oAcross.low());
                    guide.end = std::max(guide.end, oAcross.high());
                    if (centre && match == 1) {
                        if (!ownMarked) {
                            guide.marks.push_back(across.mid());
                            ownMarked = true;
                        }
                        guide.marks.push_back(oAcross.mid());
                    }
                }
            }
            if (isGuide) {
                made.push_back(line);
                guides.push_back(std::move(guide));
            }
        }
    }
    return guides;
}

std::vector<NeighborSpan> neighborGaps(const ShowContainer& box, const std::vector<ShowContainer>& among, Size canvas,
                                       const Rect& target) {
    const double W = atLeastOnePx(canvas.width), H = atLeastOnePx(canvas.height);
    struct Winner {
        double raw = 0;
        long gap = 0;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    std::optional<Winner> left, right, below, above;
    auto consider = [](std::optional<Winner>& slot, double scale, double distance, double x0, double y0, double x1, double y1) {
        const long gap = std::lround(scale * distance);
        if (slot && !(gap < slot->gap)) return;
        slot = Winner {distance, gap, x0, y0, x1, y1};
    };
    const double bRight = box.x + box.w, bTop = box.y + box.h;
    for (auto* other : othersOf(box, among)) {
        const double oRight = other->x + other->w, oTop = other->y + other->h;
        const double vOverlap = std::min(bTop, oTop) - std::max(box.y, other->y);
        if (vOverlap > 0.02) {
            const double m = std::max(box.y, other->y) + vOverlap / 2;
            if (box.x - oRight >= -0.001) consider(left, W, box.x - oRight, box.x, m, oRight, m);
            if (other->x - bRight >= -0.001) consider(right, W, other->x - bRight, bRight, m, other->x, m);
        }
        const double hOverlap = std::min(bRight, oRight) - std::max(box.x, other->x);
        if (hOverlap > 0.02) {
            const double m = std::max(box.x, other->x) + hOverlap / 2;
            if (box.y - oTop >= -0.001) consider(below, H, box.y - oTop, m, box.y, m, oTop);
            if (other->y - bTop >= -0.001) consider(above, H, other->y - bTop, m, bTop, m, other->y);
        }
    }
    std::vector<NeighborSpan> spans;
    for (auto* slot : {&left, &right, &below, &above}) {
        if (!*slot) continue;
        const auto& w = **slot;
        spans.push_back({target.minX() + w.x0 * target.width, target.minY() + w.y0 * target.height,
                         target.minX() + w.x1 * target.width, target.minY() + w.y1 * target.height,
                         static_cast<int>(std::max(0L, w.gap))});
    }
    return spans;
}

ShowContainer placed(ShowContainer box, ContainerPlace place, double inset) {
    const double e = std::clamp(inset, 0.0, 0.2);
    const double w = box.w, h = box.h;
    const double lowX = e, midX = (1 - w) / 2, highX = 1 - e - w;
    const double lowY = e, midY = (1 - h) / 2, highY = 1 - e - h;
    switch (place) {
    case ContainerPlace::fill: box.x = e; box.y = e; box.w = 1 - 2 * e; box.h = 1 - 2 * e; break;
    case ContainerPlace::center: box.x = midX; box.y = midY; break;
    case ContainerPlace::left: box.x = lowX; break;
    case ContainerPlace::right: box.x = highX; break;
    case ContainerPlace::top: box.y = highY; break;
    case ContainerPlace::bottom: box.y = lowY; break;
    case ContainerPlace::leftCenter: box.x = lowX; box.y = midY; break;
    case ContainerPlace::rightCenter: box.x = highX; box.y = midY; break;
    case ContainerPlace::topCenter: box.x = midX; box.y = highY; break;
    case ContainerPlace::bottomCenter: box.x = midX; box.y = lowY; break;
    case ContainerPlace::topLeft: box.x = lowX; box.y = highY; break;
    case ContainerPlace::topRight: box.x = highX; box.y = highY; break;
    case ContainerPlace::bottomLeft: box.x = lowX; box.y = lowY; break;
    case ContainerPlace::bottomRight: box.x = highX; box.y = lowY; break;
    }
    return clamped(std::move(box));
}

} // namespace korvessa::ShowContainers

namespace korvessa {
std::string titleKey(ContainerPlace place) { return "scenes.place." + std::string(rawValue(place)); }
} // namespace korvessa
