#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"

#include <algorithm>
#include <cmath>

#include "KorvessaCore/Layouts/ShowLayouts.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"

namespace korvessa::BoardGeometry {

Rect placed(const Rect& unit, const Rect& scene) {
    return {scene.minX() + unit.x * scene.width, scene.minY() + unit.y * scene.height,
            std::max(unit.width * scene.width, 4.0), std::max(unit.height * scene.height, 4.0)};
}

double columnAspect(double aspect) { return aspect > 0.1 ? aspect : 16.0 / 9.0; }

Rect columnScene(Size bounds, std::optional<double> header, bool compact, bool showsMargins, double aspect) {
    const double h = header ? *header : (showsMargins ? 0 : (compact ? 18 : 28));
    const double p = compact ? 4 : 8;
    double w = bounds.width - 2 * p, v = bounds.height - h - p;
    if (w <= 20) w = 20;
    if (v <= 20) v = 20;
    const Rect area {p, p, w, v};
    const double a = columnAspect(aspect);
    const double r = v > 1 ? w / v : w;
    if (a < r) return {area.midX() - a * v / 2, p, a * v, v};
    return {p, area.midY() - (w / a) / 2, w, w / a};
}

double boardMargin(Size canvas, bool showsMargins) {
    if (!showsMargins || !(canvas.width > 1 && canvas.height > 1)) return 0;
    return std::max(0.18 * std::min(canvas.width, canvas.height), 160.0);
}

Rect sceneInBoard(Size canvas, bool showsMargins) {
    const double m = boardMargin(canvas, showsMargins);
    return {m, m, std::max(canvas.width, 1.0), std::max(canvas.height, 1.0)};
}

Size boardSize(Size canvas, bool showsMargins) {
    if (!showsMargins) return canvas;
    const double m = (canvas.width <= 1 || canvas.height <= 1) ? 0 : boardMargin(canvas, true);
    return {std::max(canvas.width + 2 * m, 2.0), std::max(canvas.height + 2 * m, 2.0)};
}

namespace {
// One axis of the editor board clamp: position and length in scene fractions.
void clampAxis(double& pos, double& len, double canvasSide, double margin, double keep) {
    const double lo = -margin / canvasSide, hi = 1 + margin / canvasSide, span = hi - lo;
    const double k = keep / canvasSide;
    len = std::min(std::max(len, minimumSide), span);
    if (0.4 * span <= span - 2 * k - len) {
        pos = std::min(std::max(pos, lo + k), hi - k - len);
    } else {
        const double b = std::max(k, len / 2);
        pos = std::min(std::max(pos, lo + b - len), hi - b);
    }
}
} // namespace

ShowContainer clampToBoard(ShowContainer box, Size canvas, double chromeScale, bool editor) {
    if (!editor || !(canvas.width > 1 && canvas.height > 1)) return ShowContainers::clamped(std::move(box));
    const double m = boardMargin(canvas, true);
    const double keep = 24 * std::max(chromeScale, 1.0);
    clampAxis(box.x, box.w, canvas.width, m, keep);
    clampAxis(box.y, box.h, canvas.height, m, keep);
    return box;
}

ShowContainer dragged(ShowContainer start, std::optional<ContainerCorner> corner, double dx, double dy) {
    const double x0 = start.x, y0 = start.y, w0 = start.w, h0 = start.h;
    if (!corner) {
        start.x = x0 + dx;
        start.y = y0 + dy;
        return start;
    }
    const bool left = *corner == ContainerCorner::bottomLeft || *corner == ContainerCorner::topLeft;
    const bool bottom = *corner == ContainerCorner::bottomLeft || *corner == ContainerCorner::bottomRight;
    if (left) {
        start.w = std::max(w0 - dx, minimumSide);
        start.x = x0 + w0 - start.w;
    } else {
        start.w = std::max(w0 + dx, minimumSide);
        start.x = x0;
    }
    if (bottom) {
        start.h = std::max(h0 - dy, minimumSide);
        start.y = y0 + h0 - start.h;
    } else {
        start.h = std::max(h0 + dy, minimumSide);
        start.y = y0;
    }
    return start;
}

Size snapCanvas(Size canvas, bool editor, const Rect& cardScene) {
    if (editor && canvas.width > 1) return canvas;
    return {cardScene.width, cardScene.height};
}

StripPlan stripPlan(Size content, const std::vector<ColumnSpec>& columns) {
    StripPlan plan;
    const double t = std::max(content.width, 40.0), L = std::max(content.height, 40.0);
    double x = 0;
    for (const auto& c : columns) {
        const double a = columnAspect(c.aspect);
        double width;
        if (c.compact) {
            const double m = c.showsMargins ? 0 : 18;
            const double F = std::max(L - m - 8, 24.0);
            width = std::max(a * F + 8, 126.0);
        } else {
            width = std::max(std::max(L - 40, 40.0) * a + 16, 180.0);
        }
        const Rect frame {x, 0, width, L};
        plan.frames.push_back(frame);
        if (c.active) plan.active = frame;
        x += width + 12;
    }
    plan.strip = {std::max(x, t), L};
    return plan;
}

StripPlan sidePlan(Size content, bool rail, const std::vector<ColumnSpec>& columns) {
    StripPlan plan;
    const double p = rail ? 8 : 12, g = rail ? 8 : 10, P = rail ? 84 : 190;
    const double c = std::max(content.width - 2 * p, 60.0);
    double y = p;
    for (const auto& col : columns) {
        const double a = columnAspect(col.aspect);
        const double inset = col.compact ? 8 : 16;
        const double picture = std::min(P, std::max(c - inset, 24.0) / a);
        const double band = col.showsMargins ? 0 : (col.compact ? 18 : 28);
        const Rect frame {p, y, c, inset + picture + band};
        plan.frames.push_back(frame);
        if (col.active) plan.active = frame;
        y += frame.height + g;
    }
    plan.strip = {content.width, std::max(content.height, y - g + p)};
    return plan;
}

double stripScrollX(const StripPlan& plan, double visibleWidth) {
    const double t = std::max(visibleWidth, 40.0);
    const double end = plan.active ? plan.active->maxX() : plan.strip.width;
    return std::max(end - t, 0.0);
}

bool scrollsOnNewList(const std::map<std::string, int>& known, const std::map<std::string, int>& counts,
                      const std::string& activeID) {
    if (known.empty()) return false;
    for (const auto& [id, count] : counts)
        if (!known.contains(id)) return true;
    auto was = known.find(activeID);
    if (was == known.end() || was->second <= 0) return false;
    auto now = counts.find(activeID);
    return was->second < (now == counts.end() ? 0 : now->second);
}

Point LibraryGrid::origin(int i) const {
    return {12 + (i % columns) * (cardWidth + 16), 12 + (i / columns) * (cardHeight + 16)};
}

int LibraryGrid::index(Point p, int count) const {
    const int column = std::clamp(static_cast<int>((p.x - 12) / (cardWidth + 16)), 0, columns - 1);
    const int row = std::max(static_cast<int>((p.y - 12) / (cardHeight + 16)), 0);
    return std::min(column + row * columns, std::max(count - 1, 0));
}

double LibraryGrid::canvasHeight(int count, double scrollHeight) const {
    const double lastRow = count > 0 ? origin(count - 1).y : 12;
    return std::max(lastRow + cardHeight + 12, scrollHeight);
}

LibraryGrid libraryGrid(double contentWidth, double width) {
    const double C = std::max(contentWidth, width), U = C - 24;
    const int n = static_cast<int>(U / 228);
    LibraryGrid grid;
    grid.columns = n < 2 ? 1 : n;
    grid.cardWidth = (U - 16 * (grid.columns - 1)) / grid.columns;
    grid.cardHeight = 0.62 * grid.cardWidth + 36;
    return grid;
}

std::string orderText(std::map<std::string, std::vector<std::string>> order, double ratio,
                      const std::vector<std::string>& ids) {
    order[ShowLayouts::nearest(ratio).id] = ids;
    std::string text;
    for (const auto& [key, list] : order) {
        if (!text.empty()) text += '\n';
        text += key + "=";
        for (std::size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + list[i];
    }
    return text;
}

double stripCardHeight(double contentHeight) { return std::max(contentHeight - 8, 96.0); }

double stripCardWidth(double cardHeight, double layoutAspect) {
    const double a = layoutAspect > 0.1 ? layoutAspect : 16.0 / 9.0;
    return std::max(128.0, std::min(280.0, cardHeight * a * 0.78));
}

Rect stageContent(Size bounds, double aspect) {
    const double a = aspect > 0.1 ? aspect : 4.0 / 3.0;
    const double b = bounds.width / (bounds.height <= 1 ? 1 : bounds.height);
    const Rect all {0, 0, bounds.width, bounds.height};
    if (std::abs(b - a) < 0.02) return all;
    if (a < b) {
        const double w = a * bounds.height;
        return {all.midX() - w / 2, 0, w, bounds.height};
    }
    const double h = bounds.width / a;
    return {0, all.midY() - h / 2, bounds.width, h};
}

BuiltinStage builtinStage(Size bounds) {
    const double m = std::min(bounds.width, bounds.height) * 0.035;
    const double p = bounds.width * 0.3, q = p * 3 * 0.25;
    return {{0, 0, bounds.width, bounds.height}, {bounds.width - m - p, m, p, q}};
}

bool usable(const Rect& r) { return r.width > 2 && r.height > 2; }

Rect pieceFrame(const LayoutPiece& piece, const Rect& c, std::optional<double> fitAspect) {
    Rect r {c.minX() + piece.rect.x * c.width, c.minY() + piece.rect.y * c.height, piece.rect.width * c.width,
            piece.rect.height * c.height};
    if (piece.fit && fitAspect && *fitAspect > 0.05 && usable(r)) {
        const double a = std::max(*fitAspect, 0.01);
        if (a > r.width / r.height) {
            const double h = r.width / a;
            r = {r.x, r.midY() - h / 2, r.width, h};
        } else {
            const double w = a * r.height;
            r = {r.midX() - w / 2, r.y, w, r.height};
        }
    }
    return r;
}

double pieceCorner(const LayoutPiece& piece, const Rect& frame) {
    if (piece.mask != ShowImageMask::none) return 0;
    const auto& f = piece.feather;
    if (f.left > 0 || f.right > 0 || f.bottom > 0 || f.top > 0) return 0;
    if (piece.cornerRound > 0.001) return piece.cornerRound * std::min(frame.width, frame.height) * 0.5;
    return (piece.rect.width < 0.97 || piece.rect.height < 0.97) ? 10 : 0;
}

Rect overlayFrame(const Rect& r, const Rect& c, Size view) {
    if (!(c.width > 1 && c.height > 1)) return r;
    const double sx = view.width / c.width, sy = view.height / c.height;
    return {(r.minX() - c.minX()) * sx, (r.minY() - c.minY()) * sy, r.width * sx, r.height * sy};
}

Rect pictureSource(const Rect& look, Size picture) {
    const double top = 1 - (look.y + look.height);
    return {look.x * picture.width, top * picture.height, std::max(look.width, 0.0005) * picture.width,
            std::max(look.height, 0.0005) * picture.height};
}

CellMaskStyle adjustedMaskStyle(CellMaskStyle style, MaskStyleKey key, double value) {
    switch (key) {
    case MaskStyleKey::radius: style.corner = std::clamp(value, 0.0, 0.5); break;
    case MaskStyleKey::scale: style.scale = std::clamp(value, 0.2, 1.0); break;
    case MaskStyleKey::aspect: style.aspect = std::clamp(value, 0.0, 8.0); break;
    }
    return style;
}

std::optional<LensPlace> lensPlace(Point centre, Size size, double zoom, bool circle, const Rect& box, const Rect& visible,
                                   double cardWidth, double k) {
    if (!(visible.width > 0.0005 && visible.height > 0.0005 && box.width > 2 && box.height > 2)) return std::nullopt;
    const double nx = (centre.x - visible.x) / visible.width, ny = (centre.y - visible.y) / visible.height;
    if (!(nx >= 0 && nx <= 1 && ny >= 0 && ny <= 1)) return std::nullopt;
    const double q = std::max(box.width, 0.4 * cardWidth) / 720;
    const double lw = size.width * q, lh = size.height * q;
    if (!(lw > 2 && lh > 2)) return std::nullopt;
    LensPlace out;
    out.frame = {box.x + nx * box.width - lw / 2, box.y + ny * box.height - lh / 2, lw, lh};
    const double z = std::max(1.0, zoom);
    const double cw = std::min(lw / z / box.width * visible.width, visible.width);
    const double ch = std::min(lh / z / box.height * visible.height, visible.height);
    const double x = std::min(std::max(visible.x, centre.x - cw / 2), visible.maxX() - cw);
    const double y = std::min(std::max(visible.y, centre.y - ch / 2), visible.maxY() - ch);
    out.part = {x, y, cw, ch};
    out.radius = circle ? std::min(lw, lh) / 2 : 10 * k;
    const double g = 2 * k;
    out.rim = {out.frame.x - g, out.frame.y - g, lw + 2 * g, lh + 2 * g};
    out.rimRadius = circle ? std::min(out.rim.width, out.rim.height) / 2 : out.radius + g;
    return out;
}

namespace {
bool overlaps(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}
// Whole points after a proportional shrink; the tiny slack keeps exact quotients whole.
double shrunk(double v) { return std::floor(v + 1e-9); }
} // namespace

OutputPlace placeForCamera(Size output, const std::optional<ScreenInfo>& main, const std::vector<ScreenInfo>& others) {
    const double W = output.width <= 2 ? 2 : output.width, H = output.height <= 2 ? 2 : output.height;
    OutputPlace place;
    double s = 2, w, h, x, y;
    if (!main) {
        w = W / 2;
        h = H / 2;
        x = -1;
        y = 0;
    } else {
        s = main->scale > 1 ? main->scale : 1;
        w = W / s;
        h = H / s;
        if (main->visible.width < w || main->visible.height < h) {
            const double f = std::min(main->visible.width / w, main->visible.height / h);
            w = shrunk(w * f);
            h = shrunk(h * f);
        }
        x = main->frame.maxX() - 1;
        y = main->frame.minY();
        const Rect inset {x + 8, y + 8, w - 16, h - 16};
        for (const auto& other : others)
            if (overlaps(other.frame, inset)) {
                x = main->frame.minX() - w + 1;
                break;
            }
    }
    place.frame = {x, y, w, h};
    place.pixelWidth = static_cast<int>(std::lround(s * w));
    place.pixelHeight = static_cast<int>(std::lround(s * h));
    return place;
}

ChipGeometry chipGeometry(double width) {
    ChipGeometry g;
    g.chip = {10, 24, width - 20, (width - 20) * 3 * 0.25};
    g.inner = {g.chip.x + 5, g.chip.y + 5, g.chip.width - 10, g.chip.height - 10};
    const double c = g.inner.width * 0.36;
    g.corner = {g.inner.maxX() - c, g.inner.minY(), c, c * 3 * 0.25};
    return g;
}

FramePlace framePlace(const ContainerFrame& frame, double boxOpacity, Size bounds, double boxHeight) {
    FramePlace place;
    if (frame.width < 0.5 || frame.opacity < 0.01 || bounds.width <= 2 || bounds.height <= 2) return place;
    const double k = bounds.height / std::max(boxHeight, 0.01) / 1080;
    place.ring = true;
    place.line = std::max(0.5, frame.width * k);
    const double half = place.line / 2;
    const double shorter = std::min(bounds.width, bounds.height);
    place.radius = std::max(half, std::clamp(frame.radius, 0.0, 0.5) * shorter);
    double t = std::clamp(frame.opacity, 0.0, 1.0);
    // A container faded out keeps a trace of its frame; above 1 it is not dimmed.
    if (boxOpacity <= 0.05) t *= 0.05;
    else if (boxOpacity <= 1) t *= boxOpacity;
    place.opacity = t;
    place.glow = std::clamp(frame.glow, 0.0, 1.0);
    place.path = {half, half, bounds.width - place.line, bounds.height - place.line};
    if (frame.style == ContainerFrameStyle::glow) {
        place.glowRadius = place.line * (5 * place.glow + 2);
        place.glowOpacity = 0.55 * place.glow * t;
    }
    if (frame.shadow >= 0.01) {
        place.shadow = true;
        const double spread = 4 * k + frame.shadow * shorter * 0.06;
        place.shadowOpacity = frame.shadow * 0.65 * t;
        place.shadowRadius = 0.45 * spread;
        place.shadowOffset = 0.35 * spread;
    }
    // One full cycle: the glow breathes there and back, the axial gradient slides there and back.
    if (frame.speed > 0.01) {
        switch (frame.style) {
        case ContainerFrameStyle::solid: break;
        case ContainerFrameStyle::glow: place.period = 2 * 1.8 / (2 * frame.speed + 0.15); break;
        case ContainerFrameStyle::flowing: place.period = 7 / (3 * frame.speed + 0.2); break;
        case ContainerFrameStyle::gradient: place.period = 2 * 4 / (3 * frame.speed + 0.2); break;
        }
    }
    return place;
}

} // namespace korvessa::BoardGeometry
