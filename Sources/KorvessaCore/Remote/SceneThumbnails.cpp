/*
 * Makes small JPEG pictures of scenes and picks the ones that need sending. job() turns a scene's
 * layout, source pictures and graphics into a recipe of placements in thumbnail pixels, render()
 * paints it back to front, and encode() compresses the result. SceneThumbSender then compares
 * fingerprints with those of the last batch and passes on what changed. The recipe's rectangles
 * have y pointing up and are flipped when they reach the painter. A job also carries one filled
 * flag per layout piece, telling whether a picture was placed for it.
 */
#include "KorvessaCore/Remote/SceneThumbnails.hpp"

#include "KorvessaCore/GraphicsRender/MaskOutline.hpp"
#include "KorvessaCore/GraphicsRender/ShowGraphicRaster.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowCellMasks.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

const QColor kBase = QColor::fromRgbF(0.05f, 0.05f, 0.06f);
constexpr double kOpaque = 0.999;
// A mask region has to stay below this on both sides; otherwise the piece is drawn without a mask.
constexpr double kLargestMask = 4096;

bool finitePositive(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) && r.width > 0 &&
           r.height > 0;
}

Rect unionOf(const Rect& a, const Rect& b) {
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    return {x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0};
}

Rect roundedOut(const Rect& r) {
    const double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
    return {x0, y0, std::ceil(r.maxX()) - x0, std::ceil(r.maxY()) - y0};
}

} // namespace

struct SceneThumbJob::Recipe {
    // One picture placed into the thumbnail: `crop` normalized to it (y up), `target` in thumbnail
    // pixels (y up).
    struct Placement {
        QImage picture;
        Rect crop {0, 0, 1, 1};
        Rect target;
        double opacity = 1;
    };

    // A piece's picture with what shapes it; mask and frame pictures are made while rendering.
    struct PieceDraw {
        Placement placed;
        ShowImageMask mask = ShowImageMask::none;
        CellMaskStyle style;
        CellFrame frame;
        EdgeFeather feather;  // thumbnail pixels
    };

    int height = 0;
    std::vector<Placement> background;  // graphics background and brand
    std::vector<PieceDraw> pieces;
    std::vector<Placement> overlays;

    // A y-up rectangle of the thumbnail in the picture's own coordinates (y down).
    QRectF toPicture(const Rect& r) const { return {r.x, height - r.y - r.height, r.width, r.height}; }

    // Draws `p` at its opacity; with a mask, only where the mask (covering
    // `region`) is opaque.
    void place(QPainter& painter, const Placement& p, const QImage* mask = nullptr, const Rect& region = {}) const {
        if (p.picture.isNull() || !finitePositive(p.target)) return;
        const double w = p.picture.width(), h = p.picture.height();
        // The crop is cut to the picture but asks for at least one source pixel, so a crop of zero
        // width inside it still draws. One that starts at or past the right or top edge leaves an
        // empty range and draws nothing.
        const double sx0 = std::max(p.crop.x * w, 0.0), sy0 = std::max(p.crop.y * h, 0.0);
        const double sx1 = std::min(p.crop.x * w + std::max(1.0, p.crop.width * w), w);
        const double sy1 = std::min(p.crop.y * h + std::max(1.0, p.crop.height * h), h);
        if (!(sx1 > sx0) || !(sy1 > sy0)) return;
        // Image rows run downwards, so the crop is flipped: with h 100, a crop from y 0 to 0.25 is
        // the lowest 25 rows and starts at row 75.
        const QRectF source(sx0, h - sy1, sx1 - sx0, sy1 - sy0);
        painter.setOpacity(p.opacity < kOpaque ? std::max(p.opacity, 0.0) : 1.0);
        if (!mask) {
            painter.drawImage(toPicture(p.target), p.picture, source);
            return;
        }
        const QRectF area = toPicture(region);
        // Masking happens in a picture of its own, because DestinationIn clears whatever lies
        // under the mask's transparent parts and would erase what the thumbnail already shows.
        QImage layer(static_cast<int>(region.width), static_cast<int>(region.height), QImage::Format_ARGB32_Premultiplied);
        if (layer.isNull()) return;
        layer.fill(Qt::transparent);
        {
            // The inner block ends lp before layer is drawn. Its translation puts the region's top
            // left at the layer's origin, so both draws can keep thumbnail coordinates.
            QPainter lp(&layer);
            lp.setRenderHint(QPainter::SmoothPixmapTransform);
            lp.translate(-area.topLeft());
            lp.drawImage(toPicture(p.target), p.picture, source);
            lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            lp.drawImage(area, *mask);
        }
        painter.drawImage(area.topLeft(), layer);
    }

    // The mask picture of a piece over `region`, or null when the piece is drawn unmasked.
    QImage pieceMask(const PieceDraw& piece, const Rect& outline, double corner, Rect& region) const {
        const EdgeFeather& f = piece.feather;
        const bool feathered = !f.isZero();
        if (piece.mask == ShowImageMask::none && !feathered) return {};
        // A feathered mask has to reach over the picture's target as well as the outline, a plain
        // shape just over the outline.
        region = roundedOut(feathered ? unionOf(piece.placed.target, outline) : outline);
        if (!(region.width >= 1 && region.height >= 1 && region.width < kLargestMask && region.height < kLargestMask)) return {};
        const Rect moved {outline.x - region.x, outline.y - region.y, outline.width, outline.height};
        if (feathered) {
            auto soft = ShowGraphicRaster::softMask(piece.mask, QSizeF(region.width, region.height), moved, f, false, corner);
            return soft ? *soft : QImage();
        }
        QImage bitmap(static_cast<int>(region.width), static_cast<int>(region.height), QImage::Format_ARGB32_Premultiplied);
        if (bitmap.isNull()) return {};
        bitmap.fill(Qt::transparent);
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // moved has y up and is flipped within the region: in a region 50 high, y 5 and height 30
        // give a top of 15.
        QPainterPath path = ShowGraphicRaster::maskPath(piece.mask, QRectF(moved.x, region.height - moved.y - moved.height,
                                                                           moved.width, moved.height), corner);
        path.setFillRule(Qt::WindingFill);
        painter.fillPath(path, Qt::white);
        return bitmap;
    }

    // Paints the chrome's under picture, the masked piece, then the over picture. The outline
    // comes first because the corner, the chrome and the mask are all derived from it. Both chrome
    // pictures take the piece's opacity and so fade with it.
    void drawPiece(QPainter& painter, const PieceDraw& piece) const {
        const Rect outline = MaskOutline::styledOutline(piece.mask, piece.placed.target, piece.style);
        const double corner = MaskOutline::styledCorner(piece.mask, outline, piece.style);
        ShowGraphicRaster::Chrome chrome;
        if (piece.frame.isVisible())
            chrome = ShowGraphicRaster::cellChrome(piece.mask, piece.frame, outline, height / 1080.0, corner);
        if (!chrome.under.isNull()) place(painter, {chrome.under, {0, 0, 1, 1}, chrome.area, piece.placed.opacity});
        Rect region;
        const QImage mask = pieceMask(piece, outline, corner, region);
        place(painter, piece.placed, mask.isNull() ? nullptr : &mask, region);
        if (!chrome.over.isNull()) place(painter, {chrome.over, {0, 0, 1, 1}, chrome.area, piece.placed.opacity});
    }
};

QImage SceneThumbJob::render() const {
    if (!recipe) return {};
    QImage out(SceneThumbnails::width, recipe->height, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return {};
    // A new QImage has undefined pixels; the opaque base gives each one a value and shows wherever
    // no picture lands.
    out.fill(kBase);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const auto& p : recipe->background) recipe->place(painter, p);
    for (const auto& piece : recipe->pieces) recipe->drawPiece(painter, piece);
    for (const auto& p : recipe->overlays) recipe->place(painter, p);
    painter.end();
    return out;
}

namespace SceneThumbnails {

// The floor of 0.2 limits the height to five times the width and keeps zero and negative aspects
// out of the division. NaN and infinity get the same floor. An aspect of 2 gives half the width.
int height(double aspect) {
    const double a = std::isfinite(aspect) ? std::max(aspect, 0.2) : 0.2;
    return static_cast<int>(std::lround(width / a));
}

// gfx may be null, which leaves out background, brand and overlays, and lookup may be empty, which
// leaves the pieces unfilled. Each path through the piece loop adds one entry to filled, so the
// flags stay in step with ShowContainers::pieces().
SceneThumbJob job(const std::string& scene, const std::vector<ShowContainer>& boxes, double aspect, const ShowGfxFrame* gfx,
                  Size canvas, const Lookup& lookup) {
    auto recipe = std::make_shared<SceneThumbJob::Recipe>();
    const int h = height(aspect);
    const double w = width;
    recipe->height = h;
    const Rect whole {0, 0, w, double(h)};
    const bool graphics = gfx && canvas.width > 1;
    const double k = canvas.width > 1 ? w / canvas.width : 1;

    if (graphics && !gfx->backgroundImage.isNull()) {
        // A size of zero by zero falls back to the picture's own pixels, which then supply the
        // aspect for the fit. Other modes stretch the crop over the whole thumbnail.
        Size size = gfx->backgroundSize;
        if (size.width == 0 && size.height == 0)
            size = {double(gfx->backgroundImage.width()), double(gfx->backgroundImage.height())};
        Rect target = whole;
        if (gfx->backgroundFit == ShowFitMode::fit && size.height > 0)
            target = CameraFraming::videoRect(size.width / size.height, whole);
        recipe->background.push_back({gfx->backgroundImage, gfx->backgroundCrop, target, gfx->backgroundOpacity});
    }
    if (graphics && !gfx->brand.isNull()) recipe->background.push_back({gfx->brand, {0, 0, 1, 1}, whole, gfx->brandOpacity});

    SceneThumbJob out;
    out.scene = scene;
    for (const LayoutPiece& piece : ShowContainers::pieces(boxes)) {
        const std::optional<SourcePicture> found = lookup ? lookup(piece.fill) : std::nullopt;
        // The cast takes the held picture to be a QImage, so lookup must hand out nothing else.
        const auto* image = found ? static_cast<const QImage*>(found->picture.get()) : nullptr;
        if (!image || image->isNull()) {
            out.filled.push_back(false);
            continue;
        }
        const SourcePicture& picture = *found;
        const Rect cell {piece.rect.x * w, piece.rect.y * h, piece.rect.width * w, piece.rect.height * h};
        const Rect& c = picture.look;
        Rect crop = c, target = cell;
        if (piece.fit) {
            if (cell.width > 2 && cell.height > 2) {
                // a is the aspect of the visible part, and the target becomes the largest centred
                // rectangle of that aspect in the cell. A full 16:9 picture in a 160 by 160 cell
                // gives about 1.78, so 160 by 90 with 35 above and below.
                const double a = std::max(0.01, picture.aspect * c.width / std::max(c.height, 0.0001));
                if (a <= cell.width / cell.height)
                    target = {cell.minX() + (cell.width - a * cell.height) / 2, cell.minY(), a * cell.height, cell.height};
                else
                    target = {cell.minX(), cell.minY() + (cell.height - cell.width / a) / 2, cell.width, cell.width / a};
            }
        } else if (cell.height > 0) {
            // To fill the cell, the crop is narrowed and the target stays whole. focus slides the
            // crop within the look: with a look from 0 to 1 and half of it shown, focus 0 gives 0
            // to 0.5, and focus 1 gives 0.5 to 1.
            const Size shown = picture.shown(cell.width / cell.height, piece.zoom);
            const double cw = c.width * shown.width, ch = c.height * shown.height;
            crop = {c.minX() + std::clamp(piece.focus.x, 0.0, 1.0) * (c.width - cw),
                    c.minY() + std::clamp(piece.focus.y, 0.0, 1.0) * (c.height - ch), cw, ch};
        }
        if (!(target.width > 0 && target.height > 0)) {
            out.filled.push_back(false);
            continue;
        }
        const EdgeFeather f = piece.feather;
        // Feather widths are fractions of the whole thumbnail, not of the cell: left 0.1 becomes a
        // tenth of the thumbnail's width even in a narrow cell.
        recipe->pieces.push_back({{*image, crop, target, piece.opacity},
                                  piece.mask,
                                  piece.maskStyle,
                                  piece.cellFrame,
                                  {f.left * w, f.right * w, f.bottom * h, f.top * h}});
        out.filled.push_back(true);
    }

    if (graphics) {
        for (const ShowOverlayDraw& overlay : gfx->overlays) {
            const Rect r {overlay.rect.x * k, overlay.rect.y * k, overlay.rect.width * k, overlay.rect.height * k};
            if (r.width > 1 && r.height > 1) recipe->overlays.push_back({overlay.image, overlay.look, r, 1});
        }
    }
    out.recipe = std::move(recipe);
    return out;
}

std::optional<RemoteThumb> encode(const SceneThumbJob& job) {
    const QImage picture = job.render();
    if (picture.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    // JPEG has no alpha, and the base fill has already made the picture opaque, so dropping the
    // channel loses nothing.
    if (!writer.write(picture.convertToFormat(QImage::Format_RGB32)) || bytes.isEmpty()) return std::nullopt;
    return RemoteThumb {job.scene, job.filled, RemoteBytes(bytes.begin(), bytes.end())};
}

} // namespace SceneThumbnails

std::uint64_t SceneThumbSender::fingerprint(const RemoteThumb& thumb) {
    // FNV-1a over the picture, and over the flags with their count.
    auto fnv = [](std::uint64_t hash, std::uint8_t byte) { return (hash ^ byte) * 0x100000001b3ULL; };
    std::uint64_t picture = 0xcbf29ce484222325ULL;
    for (std::uint8_t byte : thumb.jpeg) picture = fnv(picture, byte);
    std::uint64_t flags = 0xcbf29ce484222325ULL;
    for (bool flag : thumb.filled) flags = fnv(flags, flag ? 1 : 0);
    flags = fnv(flags, static_cast<std::uint8_t>(thumb.filled.size() & 0xFF));
    // The shift binds tighter than &, so this is the second byte of the count: 300 flags feed 44
    // and then 1.
    flags = fnv(flags, static_cast<std::uint8_t>(thumb.filled.size() >> 8 & 0xFF));
    return picture ^ flags;
}

// Returns the thumbs whose fingerprint differs from the one kept for their scene, or the full
// batch on the first call and once fullRefresh has passed since the last full one. Picking counts
// as sending, so the caller has to send what it gets; a lost picture waits for the next change or
// refresh.
std::vector<RemoteThumb> SceneThumbSender::pick(const std::vector<RemoteThumb>& batch, Clock::time_point now) {
    if (!lastFull_ || now - *lastFull_ >= fullRefresh) {
        lastFull_ = now;
        sent_.clear();
    }
    std::vector<RemoteThumb> out;
    std::map<std::string, std::uint64_t> kept;
    for (const RemoteThumb& thumb : batch) {
        const std::uint64_t print = fingerprint(thumb);
        const auto found = sent_.find(thumb.scene);
        if (found == sent_.end() || found->second != print) out.push_back(thumb);
        kept[thumb.scene] = print;
    }
    // Replacing the map forgets scenes missing from this batch: after A and B, a batch of A alone
    // drops B, and B goes out again when it returns, even unchanged.
    sent_ = std::move(kept);
    return out;
}

} // namespace korvessa
