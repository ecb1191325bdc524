// From a scene's boxes to the pieces the compositor draws, in drawing order.
#include <algorithm>
#include <climits>
#include <cmath>

#include "KorvessaCore/Scene/ShowContainers.hpp"

namespace korvessa::ShowContainers {

std::vector<ShowContainer> stacking(const std::vector<ShowContainer>& boxes) {
    std::vector<std::size_t> index(boxes.size());
    for (std::size_t i = 0; i < index.size(); ++i) index[i] = i;
    std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
        const auto& A = boxes[a];
        const auto& B = boxes[b];
        const int orderA = A.order.value_or(INT_MAX), orderB = B.order.value_or(INT_MAX);
        if (orderA != orderB) return orderA < orderB;
        const double areaA = A.w * A.h, areaB = B.w * B.h;
        if (areaA != areaB) return areaA > areaB;
        return a < b;
    });
    std::vector<ShowContainer> out;
    out.reserve(boxes.size());
    for (auto i : index) out.push_back(boxes[i]);
    return out;
}

std::vector<ShowContainer> restacked(std::vector<ShowContainer> boxes, const std::vector<std::string>& backToFront) {
    for (auto& box : boxes) {
        auto found = std::find(backToFront.begin(), backToFront.end(), box.id);
        box.order = found == backToFront.end() ? std::nullopt : std::optional<int>(static_cast<int>(found - backToFront.begin()));
    }
    return boxes;
}

std::map<std::string, EdgeFeather> melting(const std::vector<ShowContainer>& boxes) {
    std::map<std::string, EdgeFeather> out;
    auto ordered = stacking(boxes);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const auto& box = ordered[i];
        if (box.melt <= 0.001) continue;
        std::vector<ShowContainer> behind(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(i));
        auto feather = EdgeFeather::overlap(box, behind, box.melt);
        if (feather.left > 0 || feather.right > 0 || feather.bottom > 0 || feather.top > 0) out[box.id] = feather;
    }
    return out;
}

std::vector<Rect> cells(int count, ContainerFlow flow) {
    std::vector<Rect> out;
    if (count <= 0) return out;
    if (count == 1) return {Rect {0, 0, 1, 1}};
    const double n = count;
    for (int i = 0; i < count; ++i) {
        if (flow == ContainerFlow::horizontal)
            out.push_back({i / n, 0, 1 / n, 1});
        else
            out.push_back({0, 1 - (i + 1) / n, 1, 1 / n});
    }
    return out;
}

EdgeFeather outerEdges(const Rect& cell, const EdgeFeather& f) {
    if (f.isZero()) return {};
    return {cell.minX() < 0.001 ? f.left : 0, cell.maxX() > 0.999 ? f.right : 0, cell.minY() < 0.001 ? f.bottom : 0,
            cell.maxY() > 0.999 ? f.top : 0};
}

std::vector<LayoutPiece> pieces(const std::vector<ShowContainer>& boxes) {
    std::vector<LayoutPiece> out;
    const auto feathers = melting(boxes);
    for (const auto& box : stacking(boxes)) {
        const auto boxCells = cells(static_cast<int>(box.fills.size()), box.flow);
        auto featherEntry = feathers.find(box.id);
        const EdgeFeather feather = featherEntry == feathers.end() ? EdgeFeather {} : featherEntry->second;
        const bool chrome = box.frame.shows();
        for (std::size_t j = 0; j < box.fills.size(); ++j) {
            const auto& fill = box.fills[j];
            const auto& cell = boxCells[j];
            const std::string key = fill.token();
            LayoutPiece piece;
            piece.fill = fill;
            piece.rect = {box.x + box.w * cell.x, box.y + box.h * cell.y, std::max(0.01, box.w * cell.width),
                          std::max(0.01, box.h * cell.height)};
            piece.fit = box.fit;
            if (auto it = box.focus.find(key); it != box.focus.end()) piece.focus = it->second;
            if (auto it = box.zoom.find(key); it != box.zoom.end()) piece.zoom = it->second;
            if (auto it = box.masks.find(key); it != box.masks.end()) piece.mask = it->second;
            if (auto it = box.maskStyles.find(key); it != box.maskStyles.end()) piece.maskStyle = it->second;
            if (auto it = box.cellFrames.find(key); it != box.cellFrames.end()) piece.cellFrame = it->second;
            piece.opacity = box.opacity;
            piece.feather = outerEdges(cell, feather);
            piece.boxID = box.id;
            piece.box = box.rect();
            piece.frame = box.frame;
            piece.underChrome = chrome && j == 0;
            piece.overChrome = chrome && j + 1 == box.fills.size();
            out.push_back(std::move(piece));
        }
    }
    return out;
}

BoxInsets insets(const ShowContainer& box, Size canvas) {
    const double W = canvas.width <= 1 ? 1 : canvas.width, H = canvas.height <= 1 ? 1 : canvas.height;
    auto px = [](double value) -> long { return std::isfinite(value) ? std::lround(value) : 0; };
    return {px(W * box.x), px(W * (1 - box.x - box.w)), px(H * (1 - box.y - box.h)), px(H * box.y)};
}

std::optional<std::string> shortcut(int position) {
    if (position < 0 || position > 8) return std::nullopt;
    return "\u21E7" + std::to_string(position + 1);
}

} // namespace korvessa::ShowContainers
