#include "KorvessaCore/Compositor/ProgramOverlays.hpp"

#include <algorithm>
#include <cmath>

#include "KorvessaCore/GraphicsRender/MaskOutline.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/NumberText.hpp"

namespace korvessa {

namespace {

constexpr std::size_t kChromeEntries = 24;

std::string whole(double v) { return std::to_string(static_cast<long long>(std::trunc(v))); }

Rect moved(const Rect& r, double dx, double dy) { return {r.x + dx, r.y + dy, r.width, r.height}; }

std::optional<Rect> intersection(const Rect& a, const Rect& b) {
    const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    return Rect {x0, y0, x1 - x0, y1 - y0};
}

bool isFull(const Rect& crop) {
    return !(std::abs(crop.x) >= 0.0001 || std::abs(crop.y) >= 0.0001 || std::abs(crop.width - 1) >= 0.0001 ||
             std::abs(crop.height - 1) >= 0.0001);
}

// Where a unit point of the source falls in a spot, as fractions of its look; none outside.
std::optional<Point> inLook(const Point& centre, const Rect& look, const Rect& box) {
    if (!(look.width > 0.0001) || !(look.height > 0.0001) || !(box.width > 2) || !(box.height > 2)) return std::nullopt;
    const double u = (centre.x - look.minX()) / look.width, v = (centre.y - look.minY()) / look.height;
    if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) return std::nullopt;
    return Point {u, v};
}

double scaleUnit(const Rect& box, const Rect& content) { return std::max(box.width, 0.4 * content.width) / 720; }

const Rect kFull {0, 0, 1, 1};

} // namespace

ProgramOverlays::Chrome ProgramOverlays::cached(std::map<std::string, Chrome>& cache, const std::string& key,
                                                const Rect& origin, const std::function<Chrome()>& make) {
    auto found = cache.find(key);
    if (found != cache.end()) {
        Chrome chrome = found->second;
        chrome.area = moved(chrome.area, origin.minX(), origin.minY());
        return chrome;
    }
    if (cache.size() > kChromeEntries) cache.clear();
    Chrome chrome = make();
    Chrome stored = chrome;
    stored.area = moved(stored.area, -origin.minX(), -origin.minY());  // kept relative
    cache.emplace(key, std::move(stored));
    return chrome;
}

ProgramOverlays::Chrome ProgramOverlays::cellChrome(const LayoutPiece& piece, const Rect& box, const PixelBuffer& picture,
                                                    int height, std::optional<Rect> look) {
    Rect area = box;
    if (piece.fit && picture) {
        const Rect crop = CameraFraming::clamp(look.value_or(piece.crop));
        const double aspect = (crop.width * picture.width()) / std::max(1.0, crop.height * picture.height());
        area = CameraFraming::videoRect(aspect, box);
    }
    const Rect outline = MaskOutline::styledOutline(piece.mask, area, piece.maskStyle);
    const double corner = MaskOutline::styledCorner(piece.mask, outline, piece.maskStyle);
    const CellFrame& frame = piece.cellFrame;
    const std::string key = std::string(rawValue(piece.mask)) + "|" + NumberText::shortest(frame.border) + "|" +
                            frame.borderHex + "|" + NumberText::shortest(frame.shadow) + "|" + whole(outline.width) + "x" +
                            whole(outline.height) + "|" + std::to_string(height) + "|" +
                            NumberText::fixed(piece.maskStyle.corner, 3) + "," + NumberText::fixed(piece.maskStyle.scale, 3) +
                            "," + NumberText::fixed(piece.maskStyle.aspect, 3);
    return cached(cellChromes_, key, outline, [&] {
        return ShowGraphicRaster::cellChrome(piece.mask, frame, outline, height / 1080.0, corner);
    });
}

ProgramOverlays::Chrome ProgramOverlays::containerChrome(const LayoutPiece& piece, const Rect& content, int height) {
    const Rect& r = piece.box;
    const Rect box {content.minX() + r.minX() * content.width, content.minY() + r.minY() * content.height,
                    r.width * content.width, r.height * content.height};
    const ContainerFrame& f = piece.frame;
    const std::string key = piece.boxID + "|" + NumberText::shortest(f.width) + "|" + f.colorHex + "|" +
                            NumberText::shortest(f.shadow) + "|" + whole(box.width) + "x" + whole(box.height) + "|" +
                            std::to_string(height) + "|" + NumberText::fixed(f.radius, 3);
    return cached(containerChromes_, key, box, [&] {
        const CellFrame frame {f.width, f.colorHex, f.shadow};
        const double corner = std::clamp(f.radius, 0.0, 0.5) * std::min(box.width, box.height);
        return ShowGraphicRaster::cellChrome(ShowImageMask::rounded, frame, box, height / 1080.0, corner);
    });
}

std::pair<QImage, double> ProgramOverlays::awayFade(const QImage& card, double now) {
    const double step = awayAt_ == 0 ? 0 : (now - awayAt_) / fadeSeconds;
    awayAt_ = now;
    if (!card.isNull()) {
        awayCard_ = card;
        const double level = awayLevel_ + step;
        if (level >= 1) {
            awayLevel_ = 1;
            return {card, 1};
        }
        awayLevel_ = level;
    } else {
        const double level = awayLevel_ - step;
        if (level < 0) {
            awayLevel_ = 0;
            awayCard_ = QImage();
            return {QImage(), 0};
        }
        awayLevel_ = level;
    }
    if (awayLevel_ == 0) awayCard_ = QImage();
    return {awayCard_, awayLevel_};
}

QImage ProgramOverlays::dimmer() {
    if (dimPixel_.isNull()) {
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        if (pixel.isNull()) return {};
        pixel.fill(QColor(0, 0, 0, 255));
        dimPixel_ = std::move(pixel);
    }
    return dimPixel_;
}

void ProgramOverlays::drawChrome(const QImage& picture, const Chrome& chrome, int width, int height) {
    if (picture.isNull()) return;
    const Rect& a = chrome.area;
    const Rect& h = chrome.hole;
    if (!(h.width > 0) || !(h.height > 0)) {
        gpu_.drawFill(picture, kFull, a, width, height);
        return;
    }
    // The frame around the clear middle, as four bands of the same picture.
    const Rect parts[4] = {{0, 0, a.width, h.minY()},
                           {0, h.maxY(), a.width, a.height - h.maxY()},
                           {0, h.minY(), h.minX(), h.height},
                           {h.maxX(), h.minY(), a.width - h.maxX(), h.height}};
    for (const Rect& part : parts) {
        if (!(part.width > 0) || !(part.height > 0)) continue;
        gpu_.drawFill(picture, {part.x / a.width, part.y / a.height, part.width / a.width, part.height / a.height},
                      moved(part, a.minX(), a.minY()), width, height);
    }
}

void ProgramOverlays::drawLens(const ProgramLens& lens, const std::vector<LensSpot>& spots, const ShowJob& job,
                               const Rect& content, const Rect& sourceCrop) {
    const int width = job.width, height = job.height;
    Point centre = lens.point;
    // The point is in the source's picture; the source's own crop places it in the buffer.
    const Rect& crop = sourceCrop;
    if (!isFull(crop)) centre = {crop.minX() + lens.point.x * crop.width, crop.minY() + lens.point.y * crop.height};
    const bool circle = lens.shape == LensShape::circle;
    const ShowImageMask mask = circle ? ShowImageMask::circle : ShowImageMask::rounded;
    const std::string shapeName = circle ? "circle" : "rounded";
    const double z = std::max(1.0, lens.zoom);

    for (const LensSpot& spot : spots) {
        const auto uv = inLook(centre, spot.look, spot.box);
        if (!uv) continue;
        const Point p {spot.box.minX() + uv->x * spot.box.width, spot.box.minY() + uv->y * spot.box.height};
        const double unit = scaleUnit(spot.box, content);
        const double lw = lens.size.width * unit, lh = lens.size.height * unit;
        const Rect l {p.x - lw / 2, p.y - lh / 2, lw, lh};
        const auto visible = intersection(l, content);
        if (!visible || !(visible->width > 1) || !(visible->height > 1)) continue;

        const std::string key = shapeName + "|" + whole(l.width) + "x" + whole(l.height) + "|" + std::to_string(height);
        if (!lensChrome_ || lensChrome_->first != key) {
            const CellFrame rim {3, "FFFFFF", 0.35};
            lensChrome_.emplace(key, ShowGraphicRaster::cellChrome(mask, rim, {0, 0, l.width, l.height}, height / 1080.0,
                                                                   std::nullopt));
        }
        Chrome chrome = lensChrome_->second;
        chrome.area = moved(chrome.area, l.minX(), l.minY());

        gpu_.clip(content, width, height);
        gpu_.setAlpha(std::clamp(spot.alpha, 0.0, 1.0));
        drawChrome(chrome.under, chrome, width, height);

        gpu_.clip(*visible, width, height);
        gpu_.contain = false;
        gpu_.focus = {0.5, 0.5};
        gpu_.zoom = 1;
        gpu_.shape = mask;
        gpu_.shapeBox = l;
        // The rim's shape: whatever style the last piece left must not reshape the lens.
        gpu_.maskStyle = CellMaskStyle();
        const Rect magnified {p.x + z * (spot.box.minX() - p.x), p.y + z * (spot.box.minY() - p.y), z * spot.box.width,
                              z * spot.box.height};
        if (spot.redraw) spot.redraw(spot.look, magnified);
        gpu_.shape = ShowImageMask::none;
        gpu_.shapeBox = {};
        gpu_.clip(content, width, height);

        drawChrome(chrome.over, chrome, width, height);
    }
    gpu_.setAlpha(1);
    gpu_.clip(content, width, height);
}

void ProgramOverlays::drawPointer(const ProgramPointer& pointer, const std::vector<PointerSpot>& spots, const ShowJob& job,
                                  const Rect& content, const Rect& sourceCrop) {
    const int width = job.width, height = job.height;
    Point position = pointer.point;
    if (!isFull(sourceCrop))
        position = {sourceCrop.minX() + pointer.point.x * sourceCrop.width,
                    sourceCrop.minY() + pointer.point.y * sourceCrop.height};
    const PointerLook& look = pointer.look;
    const bool spotlight = !look.custom && look.shape == PointerShape::spotlight;

    for (const PointerSpot& spot : spots) {
        const auto uv = inLook(position, spot.look, spot.box);
        if (!uv) continue;
        const Point p {spot.box.minX() + uv->x * spot.box.width, spot.box.minY() + uv->y * spot.box.height};
        const double unit = scaleUnit(spot.box, content);
        const std::string key = (look.custom ? *look.custom : std::string(rawValue(look.shape))) + "|" +
                                std::string(rawValue(look.color)) + "|" + std::to_string(look.size) + "|" + whole(unit * 50);
        if (!pointerTile_ || pointerTile_->key != key) {
            auto tile = spotlight ? look.spotlightTile(unit) : look.render(std::ceil(unit * look.reach()) + 2, unit);
            if (tile) pointerTile_ = Tile {key, std::move(tile->image), tile->half};
            else pointerTile_.reset();
        }
        if (!pointerTile_) continue;

        const auto shown = intersection(spot.box, content);
        if (!shown || !(shown->width > 1) || !(shown->height > 1)) continue;
        gpu_.clip(*shown, width, height);
        const double alpha = std::clamp(spot.alpha, 0.0, 1.0);
        gpu_.setAlpha(alpha);
        const double half = pointerTile_->half;
        const Rect t {p.x - half, p.y - half, 2 * half, 2 * half};
        if (spotlight) {
            const QImage dim = dimmer();
            if (!dim.isNull()) {
                gpu_.setAlpha(std::clamp(0.62 * spot.alpha, 0.0, 1.0));
                const auto* texture = gpu_.stillTexture(dim);
                const Rect& b = spot.box;
                const Rect parts[4] = {{b.minX(), b.minY(), t.minX() - b.minX(), b.height},
                                       {t.maxX(), b.minY(), b.maxX() - t.maxX(), b.height},
                                       {t.minX(), b.minY(), t.width, t.minY() - b.minY()},
                                       {t.minX(), t.maxY(), t.width, b.maxY() - t.maxY()}};
                for (const Rect& part : parts)
                    if (part.width > 0.5 && part.height > 0.5) gpu_.quad(texture, part, kFull);
                gpu_.setAlpha(alpha);
            }
        }
        gpu_.quad(gpu_.stillTexture(pointerTile_->image), t, kFull);
    }
    gpu_.setAlpha(1);
    gpu_.clip(content, width, height);
}

} // namespace korvessa
