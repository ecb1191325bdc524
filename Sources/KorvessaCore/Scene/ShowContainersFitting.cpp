// Fitting boxes to the shapes of open sources, new boxes in free space, boxes from pieces.
#include <algorithm>
#include <cmath>

#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"

namespace korvessa::ShowContainers {
namespace {

// Sizes are used as divisors in pixelSpan, so zero and negative ones are raised to 1.
double atLeastOne(double value) { return value <= 1 ? 1 : value; }

double intersectionArea(const Rect& a, const Rect& b) {
    const double w = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double h = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    // Both sides are tested because two boxes apart on both axes give two negative lengths, whose
    // product would be positive. Boxes that merely touch have an area of 0.
    return w > 0 && h > 0 ? w * h : 0;
}

// A centred box at the source's own pixel size. pixelSpan already caps the span at 1, so the lower
// bound is what takes effect here, for very small sources.
ShowContainer boxFor(const StageFill& fill, Size size, Size canvas) {
    ShowContainer box;
    box.id = freshID('a');
    box.fills = {fill};
    Size span = pixelSpan(size, canvas);
    box.w = std::clamp(span.width, 0.04, 1.0);
    box.h = std::clamp(span.height, 0.04, 1.0);
    box.x = (1 - box.w) / 2;
    box.y = (1 - box.h) / 2;
    return clamped(std::move(box));
}

// Looks at the box's fills alone; sources in its waiting list don't count as held.
bool holds(const ShowContainer& box, const StageFill& fill) {
    return std::find(box.fills.begin(), box.fills.end(), fill) != box.fills.end();
}

// 0.02, 0.04, ... up to the limit (at least one value).
std::vector<double> steps(double limit) {
    std::vector<double> values;
    for (int k = 1;; ++k) {
        // Multiplying avoids the error that repeated adding would build up, and the 1e-9 keeps a
        // limit such as 0.1 from losing its last step to rounding. A limit of 0.01 still gives
        // 0.02.
        const double v = 0.02 * k;
        if (v > limit + 1e-9 && k > 1) break;
        values.push_back(v);
        if (v > limit + 1e-9) break;
    }
    return values;
}

} // namespace

std::string freshID(char letter) { return std::string(1, letter) + makeUUIDString().substr(0, 6); }

// The share of the canvas a source takes at one source pixel per canvas pixel. Larger sources
// shrink by one common factor, which keeps their shape; smaller ones aren't enlarged. 3840 x 1080
// on 1920 x 1080 starts as 2 by 1 and becomes 1 by 0.5.
Size pixelSpan(Size source, Size canvas) {
    const double sw = atLeastOne(source.width), sh = atLeastOne(source.height);
    const double cw = atLeastOne(canvas.width), ch = atLeastOne(canvas.height);
    double w = sw / cw, h = sh / ch;
    if (w > 1 || h > 1) {
        const double f = std::min(1 / w, 1 / h);
        w *= f;
        h *= f;
    }
    return {w, h};
}

ShowContainer resizedInPlace(ShowContainer box, Size source, Size canvas) {
    const Size span = pixelSpan(source, canvas);
    // A box within 0.04 of exactly one edge keeps that side in place; near both or neither, it is
    // centred on the canvas. With origin 0.7 and size 0.28 the far side is at 0.98, so a new size
    // of 0.2 gives origin 0.78.
    auto axis = [](double origin, double size, double newSize) {
        const bool low = origin <= 0.04, high = 1 - origin - size <= 0.04;
        if (low && !high) return origin;
        if (high && !low) return origin + size - newSize;
        return (1 - newSize) / 2;
    };
    // The origins are computed before the sizes are overwritten, because axis needs the old size
    // to find the far edge.
    box.x = axis(box.x, box.w, span.width);
    box.y = axis(box.y, box.h, span.height);
    box.w = span.width;
    box.h = span.height;
    return clamped(std::move(box));
}

// Lays the boxes out as one row or one column, whichever covers more of the canvas, keeping their
// shapes where the limits allow. Fewer than two boxes come back unchanged.
std::vector<ShowContainer> packSources(std::vector<ShowContainer> boxes, double canvasAspect) {
    if (boxes.size() < 2) return boxes;
    const double A = std::max(canvasAspect, 0.05);
    std::vector<double> a;
    double sum = 0, inverse = 0;
    for (const auto& box : boxes) {
        // The box's shape in pixels: its fractions alone would ignore the shape of the canvas. The
        // lower limits keep the divisions below away from zero.
        a.push_back(std::max(0.05, A * box.w / std::max(box.h, 0.01)));
        sum += a.back();
        inverse += 1 / a.back();
    }
    // In a row the widths add up to 1 and the common height is A / sum; in a column the heights
    // add up to 1 and the common width is 1 / (A * inverse). Two 16:9 boxes on a 16:9 canvas score
    // 0.5 both ways, and the tie goes to the row: each is 0.5 by 0.5 at y = 0.25.
    const double rowCover = std::min(A / sum, 1.0), columnCover = std::min(1 / (A * inverse), 1.0);
    if (rowCover >= columnCover) {
        double x = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const double w = a[i] / sum;
            const double h = std::min(std::max(A * w / a[i], 0.16), 1.0);
            boxes[i].setRect({x, (1 - h) / 2, w, h});
            x += w;
        }
    } else {
        double used = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const double h = (1 / a[i]) / inverse;
            const double w = std::min(std::max(a[i] * h / A, 0.16), 1.0);
            used += h;
            // The first box ends at y = 1 and the following ones get smaller y values.
            boxes[i].setRect({(1 - w) / 2, 1 - used, w, h});
        }
    }
    // Sizes come before origins: with a size of at most 1 the upper limit 1 - size can't fall
    // below 0, which std::clamp requires. Unlike clamped(), this keeps the boxes wholly on the
    // canvas.
    for (auto& box : boxes) {
        box.w = std::clamp(box.w, 0.04, 1.0);
        box.h = std::clamp(box.h, 0.04, 1.0);
        box.x = std::clamp(box.x, 0.0, 1 - box.w);
        box.y = std::clamp(box.y, 0.0, 1 - box.h);
    }
    return boxes;
}

// Without boxes, it makes one per profile and packs them. Otherwise existing boxes are resized to
// their sources first, and sources no box holds are added afterwards, so new boxes aren't resized
// again.
std::vector<ShowContainer> analyze(std::vector<ShowContainer> boxes, const std::vector<Profile>& profiles, Size canvas) {
    if (profiles.empty()) return boxes;
    std::vector<std::pair<StageFill, Size>> sizes;  // last size of each source counts
    for (const auto& [fill, size] : profiles) {
        auto it = std::find_if(sizes.begin(), sizes.end(), [&](const auto& entry) { return entry.first == fill; });
        if (it == sizes.end()) sizes.emplace_back(fill, size);
        else it->second = size;
    }
    auto sizeOf = [&](const StageFill& fill) -> std::optional<Size> {
        for (const auto& [f, s] : sizes)
            if (f == fill) return s;
        return std::nullopt;
    };
    if (boxes.empty()) {
        std::vector<ShowContainer> made;
        for (const auto& [fill, size] : profiles) made.push_back(boxFor(fill, *sizeOf(fill), canvas));
        return packSources(std::move(made), canvas.width / std::max(1.0, canvas.height));
    }
    std::vector<std::string> resized;
    for (auto& box : boxes) {
        for (const auto& fill : box.fills) {
            auto size = sizeOf(fill);
            if (!size) continue;
            if (std::find(resized.begin(), resized.end(), box.id) == resized.end()) {
                resized.push_back(box.id);
                box = resizedInPlace(box, *size, canvas);
            }
            // The first source with a known size decides the box's shape. The loop also has to end
            // here because the assignment above replaced the box, and with it the list being
            // walked.
            break;
        }
    }
    for (const auto& [fill, size] : profiles) {
        // The test sees boxes added earlier in this loop, so a source listed twice in the profiles
        // gets one box.
        if (std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& box) { return holds(box, fill); })) continue;
        boxes.push_back(boxFor(fill, *sizeOf(fill), canvas));
    }
    return boxes;
}

ShowContainer newBox(const std::vector<ShowContainer>& avoiding, bool vertical, const std::vector<StageFill>& streams) {
    ShowContainer box;
    box.id = freshID('c');
    box.fills = streams;
    // The new box's shape is not its source's: a page, a document, a series or a movie made a
    // box for is shown whole in it, as on the vertical program, where cropping to fill would cut
    // away its edges and the readings along them; a camera fills it.
    box.fit = !streams.empty() &&
              std::none_of(streams.begin(), streams.end(), [](const StageFill& f) { return f.kind() == StageFill::Kind::camera; });
    if (avoiding.empty()) {
        box.setRect(vertical ? Rect {0.06, 0.35, 0.88, 0.3} : Rect {0.03, 0.14, 0.34, 0.72});
        return box;
    }
    std::vector<Rect> obstacles;
    // Growing the obstacles by 0.01 on each side leaves that much of a gap around the new box.
    for (const auto& other : avoiding) obstacles.push_back({other.x - 0.01, other.y - 0.01, other.w + 0.02, other.h + 0.02});
    const std::vector<Size> sizes = vertical
        ? std::vector<Size> {{0.88, 0.3}, {0.88, 0.22}, {0.6, 0.2}, {0.4, 0.15}}
        : std::vector<Size> {{0.34, 0.72}, {0.3, 0.6}, {0.26, 0.5}, {0.22, 0.4}, {0.18, 0.3}};
    // Sizes go from large to small and the first free place wins, so a larger box is preferred
    // over a better position.
    for (const Size& size : sizes) {
        // The limit leaves 0.02 free at the far edge: a width of 0.34 tries x from 0.02 to 0.64,
        // where the box ends at 0.98.
        auto xs = steps(std::max(1 - size.width - 0.02, 0.02));
        auto ys = steps(std::max(1 - size.height - 0.02, 0.02));
        // The search starts at the largest y on a vertical canvas and at the largest x otherwise.
        if (vertical) std::reverse(ys.begin(), ys.end());
        else std::reverse(xs.begin(), xs.end());
        for (double y : ys)
            for (double x : xs) {
                const Rect candidate {x, y, size.width, size.height};
                if (std::all_of(obstacles.begin(), obstacles.end(),
                                [&](const Rect& o) { return intersectionArea(candidate, o) <= 0; })) {
                    box.setRect(candidate);
                    return box;
                }
            }
    }
    // With no free place, the corner with the least overlap is used. The real rectangles count
    // here, without the gap, and a tie keeps the earlier corner in the list.
    const double w = vertical ? 0.5 : 0.3, h = vertical ? 0.18 : 0.3;
    const Rect corners[4] = {{1 - w - 0.03, 1 - h - 0.04, w, h}, {0.03, 1 - h - 0.04, w, h},
                             {1 - w - 0.03, 0.04, w, h}, {0.03, 0.04, w, h}};
    std::optional<std::pair<double, Rect>> best;
    for (const Rect& candidate : corners) {
        double covered = 0;
        for (const auto& other : avoiding) covered += intersectionArea(candidate, other.rect());
        // Rounding noise must not break a tie between equal overlaps.
        if (!best || covered < best->first - 1e-12) best = std::pair {covered, candidate};
    }
    box.setRect(best->second);
    return box;
}

std::vector<ShowContainer> boxes(const std::vector<LayoutPiece>& pieces) {
    std::vector<ShowContainer> out;
    std::vector<StageFill> seen;
    for (const auto& piece : pieces) {
        if (std::find(seen.begin(), seen.end(), piece.fill) != seen.end()) continue;
        seen.push_back(piece.fill);
        ShowContainer box;
        // Numbered by distinct sources, not by pieces: pieces of sources A, A, B give p1 and p2,
        // with p1 taking the rectangle of the first A.
        box.id = "p" + std::to_string(seen.size());
        box.fills = {piece.fill};
        box.x = piece.rect.x;
        box.y = piece.rect.y;
        box.w = std::max(piece.rect.width, 0.16);
        box.h = std::max(piece.rect.height, 0.16);
        out.push_back(clamped(std::move(box)));
    }
    return out;
}

} // namespace korvessa::ShowContainers
