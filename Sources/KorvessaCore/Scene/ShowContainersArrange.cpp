// The editor's automatic arrangements around a main box.
#include <algorithm>
#include <cmath>

#include "KorvessaCore/Scene/ShowContainers.hpp"

namespace korvessa {

using Kind = ContainerAutoLayout::Kind;

std::vector<ContainerAutoLayout> ContainerAutoLayout::choices(int n) {
    using L = ContainerAutoLayout;
    const L full = simple(Kind::full), columns = simple(Kind::columns), rows = simple(Kind::rows),
            splitH = simple(Kind::splitH), splitV = simple(Kind::splitV), mainRight = simple(Kind::mainRight),
            mainLeft = simple(Kind::mainLeft), mainTop = simple(Kind::mainTop), mainBottom = simple(Kind::mainBottom),
            mosaic = simple(Kind::mosaic);
    switch (n) {
    case 0: return {};
    case 1: return {full};
    case 2:
        return {splitH, splitV, mainRight, mainLeft, pip(ContainerPlace::bottomRight), pip(ContainerPlace::bottomLeft),
                pip(ContainerPlace::topRight), pip(ContainerPlace::topLeft)};
    case 3: return {mainRight, mainLeft, mainTop, mainBottom, columns, rows, bandTop(2), bandBottom(2), mosaic};
    case 4: return {grid(2, 2), mainRight, mainLeft, mainTop, mainBottom, columns, rows, mosaic};
    case 5:
        return {mainRight, mainLeft, mainTop, mainBottom, mosaic, bandTop(2), bandBottom(2), bandTop(3), grid(3, 2),
                columns, rows};
    case 6:
        return {grid(3, 2), grid(2, 3), mainRight, mainLeft, mainTop, mainBottom, mosaic, bandTop(2), bandTop(3),
                columns, rows};
    default: break;
    }
    if (n < 0) return {};
    const int c = std::max(1, static_cast<int>(std::lround(std::sqrt(static_cast<double>(n)))));
    const int r = std::max(1, (n + c - 1) / c);
    std::vector<L> out {grid(c, r)};
    if (r != c) out.push_back(grid(r, c));
    out.insert(out.end(), {columns, rows, mainRight, mainLeft, mainTop, mainBottom, mosaic, bandTop(2), bandBottom(2),
                           bandTop(3), bandBottom(3)});
    if (n >= 8) out.push_back(grid(4, std::max(2, (n + 3) / 4)));
    return out;
}

std::string ContainerAutoLayout::titleKey() const {
    switch (kind) {
    case Kind::grid: return "scenes.auto.grid";
    case Kind::pip:
        switch (place) {
        case ContainerPlace::topLeft: return "scenes.auto.pipTL";
        case ContainerPlace::topRight: return "scenes.auto.pipTR";
        case ContainerPlace::bottomLeft: return "scenes.auto.pipBL";
        default: return "scenes.auto.pipBR";
        }
    case Kind::bandTop: return "scenes.auto.bandTop";
    case Kind::bandBottom: return "scenes.auto.bandBottom";
    case Kind::full: return "scenes.auto.full";
    case Kind::columns: return "scenes.auto.columns";
    case Kind::rows: return "scenes.auto.rows";
    case Kind::splitH: return "scenes.auto.splitH";
    case Kind::splitV: return "scenes.auto.splitV";
    case Kind::mainRight: return "scenes.auto.mainRight";
    case Kind::mainLeft: return "scenes.auto.mainLeft";
    case Kind::mainTop: return "scenes.auto.mainTop";
    case Kind::mainBottom: return "scenes.auto.mainBottom";
    case Kind::mosaic: return "scenes.auto.mosaic";
    }
    return {};
}

bool ContainerAutoLayout::operator==(const ContainerAutoLayout& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
    case Kind::grid: return columns == o.columns && rows == o.rows;
    case Kind::pip: return place == o.place;
    case Kind::bandTop:
    case Kind::bandBottom: return count == o.count;
    default: return true;
    }
}

namespace ShowContainers {
namespace {

Rect limited(Rect r) {
    auto axis = [](double& origin, double& size) {
        size = std::clamp(size, 0.04, 1.0);
        origin = std::clamp(origin, 0.0, 1 - size);
    };
    axis(r.x, r.width);
    axis(r.y, r.height);
    return r;
}

// Main box first as given, then a column or row of the others.
std::vector<Rect> mainWithOthers(Kind kind, std::size_t n) {
    std::vector<Rect> rects(n);
    if (n == 1) {
        rects[0] = {0, 0, 1, 1};
        return rects;
    }
    const double s = 1.0 / static_cast<double>(n - 1);
    switch (kind) {
    case Kind::mainLeft: rects[0] = {0.3, 0, 0.7, 1}; break;
    case Kind::mainTop: rects[0] = {0, 0, 1, 0.7}; break;
    case Kind::mainBottom: rects[0] = {0, 0.7, 1, 0.3}; break;
    default: rects[0] = {0, 0, 0.7, 1}; break;
    }
    for (std::size_t k = 1; k < n; ++k) {
        const double kk = static_cast<double>(k);
        switch (kind) {
        case Kind::mainLeft: rects[k] = {0, 1 - kk * s, 0.3, s}; break;
        case Kind::mainTop: rects[k] = {(kk - 1) * s, 0.7, s, 0.3}; break;
        case Kind::mainBottom: rects[k] = {(kk - 1) * s, 0, s, 0.7}; break;
        default: rects[k] = {0.7, 1 - kk * s, 0.3, s}; break;
        }
    }
    return rects;
}

} // namespace

std::vector<ShowContainer> autoArrange(std::vector<ShowContainer> boxes, const ContainerAutoLayout& layout,
                                       const std::string& mainID) {
    const std::size_t n = boxes.size();
    if (n == 0) return boxes;
    std::size_t mainIndex = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (boxes[i].id == mainID) {
            mainIndex = i;
            break;
        }
    // Positions in list order: the main box, then the others in list order.
    std::vector<std::size_t> order {mainIndex};
    for (std::size_t i = 0; i < n; ++i)
        if (i != mainIndex) order.push_back(i);

    if (layout.kind == Kind::full) {
        boxes[mainIndex].setRect({0, 0, 1, 1});
        return boxes;
    }
    if (layout.kind == Kind::pip) {
        boxes[mainIndex].setRect({0, 0, 1, 1});
        if (n > 1) {
            auto& inset = boxes[order[1]];
            inset.w = 0.28;
            inset.h = 0.32;
            inset = placed(inset, layout.place, 0);
            inset.setRect(limited(inset.rect()));
        }
        return boxes;
    }

    std::vector<Rect> target(n);  // by list index
    const double nn = static_cast<double>(n);
    switch (layout.kind) {
    case Kind::grid: {
        const int C = layout.columns < 2 ? 1 : layout.columns, R = layout.rows < 2 ? 1 : layout.rows;
        for (std::size_t i = 0; i < n; ++i) {
            const int q = static_cast<int>(i) / C, p = static_cast<int>(i) % C;
            target[i] = {static_cast<double>(p) / C, 1 - static_cast<double>(q + 1) / R, 1.0 / C, 1.0 / R};
        }
        break;
    }
    case Kind::columns:
        for (std::size_t i = 0; i < n; ++i) target[i] = {static_cast<double>(i) / nn, 0, 1 / nn, 1};
        break;
    case Kind::rows:
        for (std::size_t i = 0; i < n; ++i) target[i] = {0, 1 - static_cast<double>(i + 1) / nn, 1, 1 / nn};
        break;
    case Kind::bandTop: {
        const int T = layout.count < 2 ? 1 : std::min(layout.count, static_cast<int>(n));
        const int rest = static_cast<int>(n) - T;
        const double b = rest >= 1 ? 0.5 : 1, R = std::max(1, rest);
        for (int i = 0; i < static_cast<int>(n); ++i)
            target[static_cast<std::size_t>(i)] =
                i < T ? Rect {static_cast<double>(i) / T, 1 - b, 1.0 / T, b} : Rect {(i - T) / R, 0, 1 / R, 1 - b};
        break;
    }
    case Kind::bandBottom: {
        const int B = layout.count < 2 ? 1 : std::min(layout.count, static_cast<int>(n));
        const int rest = static_cast<int>(n) - B;
        const double b = rest >= 1 ? 0.5 : 1, R = std::max(1, rest);
        for (int i = 0; i < static_cast<int>(n); ++i)
            target[static_cast<std::size_t>(i)] =
                i < rest ? Rect {i / R, b, 1 / R, 1 - b} : Rect {static_cast<double>(i - rest) / B, 0, 1.0 / B, b};
        break;
    }
    case Kind::splitH:
    case Kind::splitV:
    case Kind::mainRight:
    case Kind::mainLeft:
    case Kind::mainTop:
    case Kind::mainBottom:
    case Kind::mosaic: {
        std::vector<Rect> placedRects;  // in main-then-others order
        if (layout.kind == Kind::splitH && n == 2)
            placedRects = {{0, 0, 0.5, 1}, {0.5, 0, 0.5, 1}};
        else if (layout.kind == Kind::splitV && n == 2)
            placedRects = {{0, 0.5, 1, 0.5}, {0, 0, 1, 0.5}};
        else if (layout.kind == Kind::mosaic && n > 1) {
            const std::size_t m = n - 1, a = m / 2, z = m - a;
            placedRects.push_back(n == 2 ? Rect {0, 0.3, 1, 0.7} : Rect {0, 0.3, 0.7, 0.7});
            const double colH = 0.7 / static_cast<double>(std::max<std::size_t>(1, a));
            for (std::size_t k = 1; k <= a; ++k) placedRects.push_back({0.7, 1 - static_cast<double>(k) * colH, 0.3, colH});
            for (std::size_t j = 0; j < z; ++j)
                placedRects.push_back({static_cast<double>(j) / static_cast<double>(z), 0, 1 / static_cast<double>(z), 0.3});
        } else {
            Kind base = layout.kind;
            if (base == Kind::splitH || base == Kind::mosaic) base = Kind::mainRight;
            if (base == Kind::splitV) base = Kind::mainBottom;
            placedRects = mainWithOthers(base, n);
        }
        for (std::size_t k = 0; k < n; ++k) target[order[k]] = placedRects[k];
        break;
    }
    default: break;
    }
    for (std::size_t i = 0; i < n; ++i) boxes[i].setRect(limited(target[i]));
    return boxes;
}

} // namespace ShowContainers
} // namespace korvessa
