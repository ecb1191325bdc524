// One program picture: background, brand, the pieces, graphics layers, away card, caption, lens
// and pointer, stinger and jingle, and the transition mix, in that order.

#include "KorvessaCore/Compositor/ShowCompositor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "KorvessaCore/GraphicsRender/ShowGraphicRaster.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "Platform/HostClock.hpp"

namespace korvessa {

namespace {

// Looks and crops are given as fractions of a picture, so this rect means the whole of it whatever
// its pixel size.
const Rect kWholeUnit {0, 0, 1, 1};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Needed before the size tests in drawOverlays: a comparison with NaN is false, so a NaN width
// would pass "box.width <= 2" and be drawn.
bool isFinite(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// Takes the same distance off all four sides. The caller keeps it to a quarter of the shorter side
// at most, so at least half of each side is left.
Rect inset(const Rect& r, double by) { return {r.x + by, r.y + by, r.width - 2 * by, r.height - 2 * by}; }

std::string rectText(const Rect& r) {
    char text[128];
    std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", r.x, r.y, r.width, r.height);
    return text;
}

// A source's insets over what was just drawn of it (gpu.lastPlaced): each in the part of the
// shown look it covers, under the same mask, without the piece's own framing.
void drawInsets(GPUCanvas& gpu, const std::vector<SourceInset>& insets, int width, int height) {
    // Without a place for the picture beneath there is nothing to position the insets against.
    if (insets.empty() || !gpu.lastPlaced) return;
    // A copy, because the main picture's place is put back at the end: drawPiece reads lastPlaced
    // afterwards for the lens and the pointer, and must find the picture there, not an inset.
    const GPUCanvas::Placed base = *gpu.lastPlaced;
    const Rect& l = base.look;
    const Rect& b = base.box;
    // Both sizes are divisors below. Written as "not greater than zero", the test turns away NaN
    // as well.
    if (!(l.width > 0) || !(l.height > 0)) return;
    const bool contain = gpu.contain;
    const double zoom = gpu.zoom;
    const Rect shapeBox = gpu.shapeBox;
    // A fitted picture's mask fits the picture: the insets keep that outline.
    if (contain) gpu.shapeBox = b;
    // The boxes worked out below are already exact, and a fit or zoom applied on top would shift
    // the insets against the picture.
    gpu.contain = false;
    gpu.zoom = 1;
    for (const SourceInset& inset : insets) {
        const Rect& r = inset.rect;
        if (!(r.width > 0) || !(r.height > 0)) continue;
        // Only the overlap of the inset with the visible part of the picture is drawn; an inset
        // cropped out of view is skipped.
        const double x0 = std::max(r.minX(), l.minX()), x1 = std::min(r.maxX(), l.maxX());
        const double y0 = std::max(r.minY(), l.minY()), y1 = std::min(r.maxY(), l.maxY());
        if (x1 - x0 <= 1e-9 || y1 - y0 <= 1e-9) continue;
        // The overlap is expressed twice: as a fraction of the inset (look) and as pixels in the
        // drawn box (box). Example across: the picture shows 0 to 0.75 in a box 600 wide, and the
        // inset covers 0.5 to 1. The overlap is 0.5 to 0.75, so the left half of the inset is
        // drawn, 400 pixels in and 200 wide.
        const Rect look {(x0 - r.x) / r.width, (y0 - r.y) / r.height, (x1 - x0) / r.width, (y1 - y0) / r.height};
        const Rect box {b.x + (x0 - l.x) / l.width * b.width, b.y + (y0 - l.y) / l.height * b.height, (x1 - x0) / l.width * b.width,
                        (y1 - y0) / l.height * b.height};
        gpu.draw(inset.buffer, look, box, width, height, 0);
    }
    // The piece's own settings return, since a cut piece goes on to draw its next part with them.
    gpu.contain = contain;
    gpu.zoom = zoom;
    gpu.shapeBox = shapeBox;
    gpu.lastPlaced = base;
}

} // namespace

// Returns true once the frame has been handed to the GPU; frameDone then leaves frameGate_. The
// two early returns leave the gate themselves, because no completion follows them and the gate
// would otherwise stay taken.
bool ShowCompositor::render(ShowJob& job, const std::vector<PieceDraw>& draws, Pictures& pictures, std::uint64_t sequence) {
    GPUCanvas& gpu = *gpu_;
    const int width = job.width, height = job.height;
    if (width < 2 || width > 3840 || height < 2 || height > 2160) {
        frameGate_.leave();
        return false;
    }
    bool begun;
    if (job.transition) {
        // The last argument is true only for the first frame of a transition. heldTransition_
        // changes only after begin succeeds, so if that first frame fails, the next one asks for
        // the same again.
        begun = gpu.begin(width, height, job.transition->id() != heldTransition_);
        if (begun) heldTransition_ = job.transition->id();
    } else {
        begun = gpu.begin(width, height, false);
    }
    if (!begun) {
        frameGate_.leave();
        return false;
    }
    // Every position below is relative to this rect, which may be smaller than the canvas when the
    // show has its own aspect.
    const Rect content = contentRect(width, height, job.aspect);

    // Background.
    if (job.backgroundMotion) {
        gpu.drawMotion(*job.backgroundMotion, content, width, height);
    } else if (const PixelBuffer& video = job.backgroundVideo) {
        // Fill cuts the longer direction evenly at both ends. A 4:3 video in 16:9 content has v /
        // c = 0.75, so the crop is {0, 0.125, 1, 0.75}. Sizes of one pixel or less keep the whole
        // picture, which also avoids dividing by zero.
        const double w = video.width(), h = video.height();
        Rect crop = kWholeUnit;
        if (job.backgroundFit == ShowFitMode::fill && w > 1 && h > 1 && content.width > 1 && content.height > 1) {
            const double c = content.width / content.height, v = w / h;
            if (c < v) crop = {(1 - c / v) / 2, 0, c / v, 1};
            else if (c > v) crop = {0, (1 - v / c) / 2, 1, v / c};
        }
        const Rect box = placed({w, h}, content, job.backgroundFit);
        gpu.setAlpha(clamp01(job.backgroundOpacity));
        gpu.draw(video, crop, box, width, height, 0);
        // Alpha stays set on the canvas until it is changed, so each step that lowers it puts it
        // back to 1 for the next.
        gpu.setAlpha(1);
    } else if (!job.backgroundImage.isNull()) {
        const QImage& image = job.backgroundImage;
        const Size pixels {static_cast<double>(image.width()), static_cast<double>(image.height())};
        // A background size of zero both ways means the image's own pixel size decides the
        // placement.
        const Size size = job.backgroundSize.width == 0 && job.backgroundSize.height == 0 ? pixels : job.backgroundSize;
        const Rect box = placed(size, content, job.backgroundFit);
        gpu.setAlpha(clamp01(job.backgroundOpacity));
        if (const auto* texture = gpu.stillTexture(image)) {
            const auto framed = gpu.framing(job.backgroundCrop, box, pixels.width, pixels.height);
            gpu.quad(texture, framed.box, framed.look);
        }
        gpu.setAlpha(1);
    }

    if (!job.brand.isNull()) {
        gpu.setAlpha(clamp01(job.brandOpacity));
        gpu.quad(gpu.stillTexture(job.brand), content, kWholeUnit);
        gpu.setAlpha(1);
    }
    // Set after the background and the brand, so the clip applies from the pieces onwards.
    gpu.clip(content, width, height);

    // The diagnostics record the first picture of a kind that asks for it.
    std::string webLabel = "none";
    const SourceFrame* web = nullptr;
    const std::shared_ptr<PictureSources> registry = sources();
    for (const auto& piece : job.pieces) {
        // The search stops at the first such piece. The label stays "none" if there is no such
        // piece and becomes "empty" if the piece has no picture for this frame.
        if (const auto kind = registry->kind(piece.fill); kind && kind->diagnosed()) {
            web = taken(pictures, piece.fill.token());
            webLabel = !web ? "empty" : web->style == SourceFrame::Style::surface ? "gpu" : "frame";
            break;
        }
    }

    const auto [card, level] = overlays_->awayFade(job.awayCard, HostClock::nowSeconds());
    // The show fades out as the away card fades in: at a level of 0.25 the pieces and layers are
    // drawn at 0.75 strength and the card at 0.25.
    const double s = 1 - level;

    // Filled by drawPiece with the places where the lens and pointer sources were really drawn.
    // Both aids are drawn from it later, so they have to come after all the pieces.
    Spots spots;
    for (const PieceDraw& draw : draws) drawPiece(job, draw, content, s, pictures, spots);

    // drawPiece leaves the last piece's fit, focus, zoom, mask and feather on the canvas. Without
    // this reset the layers and cards below would be drawn with them.
    gpu.setAlpha(1);
    gpu.contain = false;
    gpu.focus = {0.5, 0.5};
    gpu.zoom = 1;
    gpu.shape = ShowImageMask::none;
    gpu.feather = {};
    gpu.shapeBox = {};

    if (s > 0.004) drawOverlays(job, s);

    if (!card.isNull() && level > 0.004) {
        gpu.setAlpha(std::min(level, 1.0));
        gpu.quad(gpu.stillTexture(card), content, kWholeUnit);
        gpu.setAlpha(1);
    }
    if (job.caption)
        gpu.drawFill(job.caption->image, kWholeUnit,
                     {job.caption->rect.x + content.minX(), job.caption->rect.y + content.minY(), job.caption->rect.width,
                      job.caption->rect.height},
                     width, height);
    // Falls back to the whole picture when the source has none for this frame.
    auto cropOf = [&](const StageFill& fill) {
        const SourceFrame* picture = taken(pictures, fill.token());
        return picture ? picture->crop : kWholeUnit;
    };
    // The lens goes before the pointer, so the pointer lies on top where they meet.
    if (job.lens && !spots.lens.empty()) overlays_->drawLens(*job.lens, spots.lens, job, content, cropOf(job.lens->source));
    if (job.pointer && !spots.pointer.empty())
        overlays_->drawPointer(*job.pointer, spots.pointer, job, content, cropOf(job.pointer->source));
    // The stinger is drawn first and the jingle over it, each covering the whole content; an empty
    // picture is skipped.
    for (const PixelBuffer* picture : {&job.stinger, &job.jingle}) {
        if (!*picture) continue;
        const Rect look = ShowGraphicRaster::coverLook({static_cast<double>(picture->width()), static_cast<double>(picture->height())},
                                                       {content.width, content.height}, ShowFitMode::fill, 1);
        gpu.draw(*picture, look, content, width, height, 0);
    }
    // Last, so that the mix takes in everything drawn above, cards, caption and stinger included.
    if (job.transition) gpu.mixTransition(*job.transition, width, height);

    // Copied out of the job because the completion runs later on another thread and must not refer
    // to it.
    const int fps = job.fps;
    {
        // The last frame's picture is let go before the canvas takes one to read this frame
        // into, so that once the camera has given it back this frame is read into it: held
        // here, the program would keep a second picture its size. Asking for the last frame
        // meanwhile waits for this one.
        std::lock_guard lock(frameLock_);
        lastFrame_ = {};
        // Counted before gpu.end, since the completion may run before this method returns.
        // frameDone counts down and keeps its picture only if no later frame is under way: with
        // two out, the first to finish sees 2 and is not kept, the second sees 1 and is.
        ++framesOnTheirWay_;
    }
    // The weak pointer keeps a pending frame from holding the compositor alive; if it has gone by
    // then, the finished pictures are simply dropped.
    gpu.end(width, height,
            [weak = weak_from_this(), width, height, fps, sequence](PixelBuffer output, PixelBuffer preview, PixelBuffer record) {
                if (auto self = weak.lock())
                    self->frameDone(std::move(output), std::move(preview), std::move(record), width, height, fps, sequence);
            });

    diag_->capture(web ? web->buffer : PixelBuffer(), [&] {
        // For two pieces, neither of a diagnosed kind, the line has the form "web=none buf=nil
        // pieces=[first, second]", with the fill tokens in place of the words.
        std::string line = "web=" + webLabel + " buf=";
        if (web) {
            char address[32];
            std::snprintf(address, sizeof address, "%p", static_cast<const void*>(web->buffer.plane(0).data()));
            line += address;
            line += " crop=" + rectText(web->crop);
        } else {
            line += "nil";
        }
        line += " pieces=[";
        for (std::size_t i = 0; i < job.pieces.size(); ++i) line += (i ? ", " : "") + job.pieces[i].fill.token();
        return line + "]";
    });
    return true;
}

// Sets the canvas up for one piece, then draws from back to front: container chrome, cell shadow,
// the source or its cut parts, cell frame. Places usable by the lens and pointer are added to
// spots. The canvas settings are left as they are, so the caller resets them after the last piece.
void ShowCompositor::drawPiece(const ShowJob& job, const PieceDraw& entry, const Rect& content, double s, Pictures& pictures,
                               Spots& spots) {
    GPUCanvas& gpu = *gpu_;
    const LayoutPiece& piece = entry.piece;
    const int width = job.width, height = job.height;
    if (s * entry.alpha <= 0.004) return;
    // Three strengths multiply: a piece at opacity 0.8, halfway through its own fade, under a show
    // at 0.75, is drawn at 0.3.
    const double alpha = piece.opacity * entry.alpha * s;
    const Rect& r = piece.rect;
    // Piece rects are fractions of the content. In content of 1920 by 1080 at the origin, {0.5, 0,
    // 0.5, 1} becomes {960, 0, 960, 1080}.
    const Rect box {content.minX() + r.minX() * content.width, content.minY() + r.minY() * content.height,
                    r.width * content.width, r.height * content.height};
    // Cleared so that a piece that draws no source doesn't take over the place of the piece before
    // it when the spots are recorded below.
    gpu.lastPlaced.reset();
    // Draws the same source again with another look and box, for the lens. It stays empty if the
    // piece has no picture, and then no lens spot is recorded.
    std::function<void(const Rect&, const Rect&)> redraw;
    if (box.width <= 2 || box.height <= 2) return;

    gpu.contain = piece.fit;
    gpu.focus = piece.focus;
    gpu.zoom = piece.zoom;
    gpu.shape = piece.mask;
    gpu.maskStyle = piece.maskStyle;
    gpu.shapeBox = box;
    // Feather is a fraction of the content, not of the piece, so equal values give equally wide
    // soft edges on pieces of different sizes.
    gpu.feather = {static_cast<float>(piece.feather.left * content.width), static_cast<float>(piece.feather.right * content.width),
                   static_cast<float>(piece.feather.top * content.height),
                   static_cast<float>(piece.feather.bottom * content.height)};
    gpu.setAlpha(clamp01(alpha));

    // Container shadow and frame.
    const ContainerFrame& f = piece.frame;
    if (piece.underChrome) {
        const auto chrome = overlays_->containerChrome(piece, content, height);
        if (!chrome.under.isNull()) {
            // The frame's own opacity applies to the chrome alone; the piece's alpha is put back
            // before its picture is drawn.
            gpu.setAlpha(clamp01(alpha * f.opacity));
            overlays_->drawChrome(chrome.under, chrome, width, height);
            gpu.setAlpha(clamp01(alpha));
        }
    }
    if (piece.overChrome) {
        // The frame goes round piece.box, while the picture goes into piece.rect; the two may
        // differ.
        const Rect& b = piece.box;
        const Rect container {content.minX() + b.minX() * content.width, content.minY() + b.minY() * content.height,
                              b.width * content.width, b.height * content.height};
        // The border is drawn directly on the GPU where the canvas can do so and the sizes allow
        // it; otherwise the ready-made chrome image is used.
        if (gpu.hasBorderPipeline() && gpu.isPassOpen() && container.width > 1 && container.height > 1 && f.width >= 0.5) {
            // Line widths are given for a picture 1080 high: a width of 4 becomes 8 pixels at
            // 2160. It never goes below half a pixel, so a thin line doesn't vanish on a small
            // canvas.
            const double t = std::max(f.width * height / 1080.0, 0.5);
            const double g = clamp01(f.glow);
            // Room outside the container for the line and its glow. With a line of 4 and a glow of
            // 0.5 it is 4 * 3.2 = 12.8 pixels on each side; too little would cut the glow off at
            // the edge of the drawn area.
            const double grow = std::max(t * (g * 3.2 + 1.6), 2.0);
            GPUCanvas::BorderParams params;
            params.originX = static_cast<float>(container.minX());
            // Counted from the bottom of the canvas, unlike the boxes: on a height of 1080, a
            // container whose lower edge is at 300 gets 780.
            params.originY = static_cast<float>(height - container.maxY());
            params.width = static_cast<float>(container.width);
            params.height = static_cast<float>(container.height);
            // The radius is a fraction of the shorter side; at its limit of 0.5 that side becomes
            // a half circle.
            params.radius = static_cast<float>(std::min(container.width, container.height) * std::clamp(f.radius, 0.0, 0.5));
            params.lineWidth = static_cast<float>(t);
            params.glow = static_cast<float>(g);
            params.speed = static_cast<float>(clamp01(f.speed));
            params.time = static_cast<float>(HostClock::nowSeconds());
            params.opacity = static_cast<float>(clamp01(alpha * f.opacity));
            params.style = static_cast<int>(f.style);
            params.color1 = GPUCanvas::rgba(f.colorHex);
            params.color2 = GPUCanvas::rgba(f.color2Hex);
            gpu.drawBorder(params, {container.x - grow, container.y - grow, container.width + 2 * grow, container.height + 2 * grow});
        } else {
            const auto chrome = overlays_->containerChrome(piece, content, height);
            if (!chrome.over.isNull()) {
                gpu.setAlpha(clamp01(alpha * f.opacity));
                overlays_->drawChrome(chrome.over, chrome, width, height);
                gpu.setAlpha(clamp01(alpha));
            }
        }
    }

    // Cell shadow.
    const StageFill& fill = piece.fill;
    const auto regions = job.regions.find(fill.token());
    // A cut piece has no single source. Its parts look up their own pictures below, so source
    // stays null for it.
    const bool cut = regions != job.regions.end();
    const SourceFrame* source = cut ? nullptr : taken(pictures, fill.token());
    const Rect& c = piece.crop;
    // The part of the source's picture the piece shows: the piece's crop inside the picture's own.
    const Rect shown = !source ? c : source->replacesCrop ? source->crop : composed(source->crop, c);
    std::optional<ProgramOverlays::Chrome> cell;
    // The chrome comes in two halves: the under half is drawn here, and the over half waits in
    // cell until the picture is in place. A cell without a source still gets its frame, from an
    // empty buffer.
    if (!(piece.cellFrame.border < 0.5 && piece.cellFrame.shadow < 0.01)) {
        cell = overlays_->cellChrome(piece, box, source ? source->buffer : PixelBuffer(), height, shown);
        overlays_->drawChrome(cell->under, *cell, width, height);
    }

    // The picture: one way per drawing style, whatever the kind of source.
    auto drawSource = [&](const SourceFrame& picture, const Rect& look, const Rect& into) {
        // A surface is drawn without insets. In both styles the returned function holds its own
        // reference to the buffer but refers to the canvas, so it must be called while this frame
        // is being drawn.
        if (picture.style == SourceFrame::Style::surface) {
            gpu.drawSurface(picture.buffer, look, into, width, height);
            return std::function<void(const Rect&, const Rect&)>(
                [&gpu, buffer = picture.buffer, width, height](const Rect& l, const Rect& b) { gpu.drawSurface(buffer, l, b, width, height); });
        }
        gpu.draw(picture.buffer, look, into, width, height, 0);
        drawInsets(gpu, picture.insets, width, height);
        return std::function<void(const Rect&, const Rect&)>(
            [&gpu, buffer = picture.buffer, insets = picture.insets, width, height](const Rect& l, const Rect& b) {
                // The insets are drawn again too, so the lens shows the source as it appears in
                // the piece.
                gpu.draw(buffer, l, b, width, height, 0);
                drawInsets(gpu, insets, width, height);
            });
    };
    if (cut) {
        // Each part shows its own picture when its source hands one out, else its region of the
        // picture it is cut from.
        const std::vector<PictureRegion>& parts = regions->second;
        for (const PictureRegion& region : parts) {
            // A single part takes the whole box whatever its rect says. Otherwise the rect is a
            // fraction of the box: x 0.5 and width 0.5 in a box at 100, 800 wide, give a part at
            // 500, 400 wide. Very small parts are widened to 2 pixels.
            const Rect part = parts.size() == 1
                                  ? box
                                  : Rect {box.minX() + region.rect.minX() * box.width, box.minY() + region.rect.minY() * box.height,
                                          std::max(region.rect.width * box.width, 2.0), std::max(region.rect.height * box.height, 2.0)};
            if (const SourceFrame* own = region.own.empty() ? nullptr : taken(pictures, region.own)) {
                // The part's own picture is fitted whole into its place, then the piece's fit
                // returns for the parts that follow. Such a part leaves no spot for the lens or
                // pointer.
                gpu.contain = true;
                gpu.draw(own->buffer, kWholeUnit, part, width, height, 0);
                gpu.contain = piece.fit;
                continue;
            }
            const SourceFrame* whole = taken(pictures, region.from);
            // A part without a picture is left out, and the others are still drawn.
            if (!whole) continue;
            // Cleared for each part, so the test below speaks of this part and not of the one
            // before.
            gpu.lastPlaced.reset();
            auto partRedraw = drawSource(*whole, composed(whole->crop, region.crop), part);
            if (gpu.lastPlaced) {
                if (job.lens && sources()->sameSource(job.lens->source, fill))
                    spots.lens.push_back({gpu.lastPlaced->look, gpu.lastPlaced->box, alpha, partRedraw});
                if (job.pointer && sources()->sameSource(job.pointer->source, fill))
                    spots.pointer.push_back({gpu.lastPlaced->look, gpu.lastPlaced->box, alpha});
            }
        }
    } else if (source) {
        redraw = drawSource(*source, shown, box);
    }

    if (cell) overlays_->drawChrome(cell->over, *cell, width, height);

    // Cut pieces are excluded because their parts have already recorded their spots.
    if (gpu.lastPlaced && !cut) {
        // A source that frames itself (a cropped media item) takes no presenter aids.
        const bool selfFramed = source && source->replacesCrop;
        const Rect look = gpu.lastPlaced->look, shown = gpu.lastPlaced->box;
        // The pointerless list holds back the pointer only; the lens still applies to such a
        // piece.
        const bool barred = std::find(job.pointerless.begin(), job.pointerless.end(), fill.token()) != job.pointerless.end();
        if (job.pointer && sources()->sameSource(job.pointer->source, fill) && !selfFramed && !barred)
            spots.pointer.push_back({look, shown, alpha});
        if (job.lens && sources()->sameSource(job.lens->source, fill) && redraw && !selfFramed)
            spots.lens.push_back({look, shown, alpha, redraw});
    }
}

// Layers are drawn in list order, later ones on top, and fade with the show through s. Each leaves
// alpha at 1, contain off and the blend normal, so no layer affects the next.
void ShowCompositor::drawOverlays(const ShowJob& job, double s) {
    GPUCanvas& gpu = *gpu_;
    const int width = job.width, height = job.height;
    for (const ShowOverlayDraw& layer : job.overlays) {
        const Rect& box = layer.rect;
        if (!isFinite(box) || box.width <= 2 || box.height <= 2) continue;
        if (layer.frostRadius > 0.5) {
            // The quarter limit keeps the frosted area from turning inside out on narrow layers:
            // for a box of 40 by 200 and an inset of 20, by becomes 10 and 20 by 180 is frosted.
            // It comes before the layer itself, which therefore lies on top.
            const double by = std::min({layer.frostInset, box.width / 4, box.height / 4});
            gpu.frost(inset(box, by), layer.frostRadius, layer.frostCorner, s * layer.alpha, width, height);
        }
        gpu.setBlend(layer.blend);
        if (!layer.video) {
            gpu.setAlpha(std::min(s, 1.0));
            // Turning needs both an angle and a turnRect; with either missing, the image is drawn
            // upright in its box.
            if (layer.degrees == 0 || !layer.turnRect) gpu.drawFill(layer.image, layer.look, box, width, height);
            else gpu.quad(gpu.stillTexture(layer.image), *layer.turnRect, layer.look, layer.degrees);
            gpu.setAlpha(1);
        } else {
            // If the masked draw isn't wanted or reports failure, the layer falls back to a plain
            // draw of the whole video, without the crop and mask, rather than disappearing.
            bool drawn = false;
            if (layer.picture)
                drawn = gpu.drawMasked(layer.video, layer.crop, *layer.picture, box, layer.radius, layer.mask, s * layer.alpha,
                                       layer.blend, width, height);
            if (!drawn) {
                gpu.contain = layer.fit == ShowFitMode::fit;
                gpu.setAlpha(clamp01(s * layer.alpha));
                gpu.draw(layer.video, kWholeUnit, layer.turnRect.value_or(box), width, height, layer.degrees);
                gpu.setAlpha(1);
                gpu.contain = false;
            }
        }
        if (layer.blend != ShowBlendMode::normal) gpu.setBlend(ShowBlendMode::normal);
    }
}

} // namespace korvessa
