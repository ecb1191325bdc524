// Source drawing of the canvas: placement, mask cuts, the texture caches, masked pictures and
// the frosted glass.

#include "KorvessaCore/Compositor/GPUCanvasImpl.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KorvessaCore/GraphicsRender/MaskOutline.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"

namespace korvessa {

namespace {

// The limit is compared with "greater than" before an insert, so the surface cache can hold nine
// entries; past that it is emptied whole instead of losing its oldest entry.
constexpr std::size_t kSurfaceEntries = 8;
constexpr std::size_t kLiveEntries = 8;
// Reached by count or by bytes, whichever comes first; stillTexture then drops the least recently
// used pictures one at a time.
constexpr std::size_t kStillEntries = 64;
constexpr std::size_t kStillBudget = 201'326'592;  // 192 MiB
constexpr std::size_t kFrostEntries = 12;

// The identity of a picture: its pixels' address, unique while anyone holds the picture.
const void* identityOf(const PixelBuffer& buffer) { return buffer.plane(0).data(); }

// The negated comparisons make a side that is not a number count as empty too, which a plain "<=
// 0" would let through.
bool isEmpty(const Rect& r) { return !(r.width > 0) || !(r.height > 0); }

// Whether every pixel of a premultiplied picture has full alpha; stops at the first that has not.
bool isOpaque(const QImage& pixels) {
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(pixels.constScanLine(y));
        // ANDing a whole row keeps the top byte at 0xFF only if every pixel has full alpha: a
        // single 0xFE clears a bit that no later pixel can set again. The test is made once a row,
        // so the inner loop has no branch.
        quint32 all = 0xFF000000u;
        for (int x = 0; x < pixels.width(); ++x) all &= row[x];
        if ((all & 0xFF000000u) != 0xFF000000u) return false;
    }
    return true;
}

} // namespace

// ---- Placement ------------------------------------------------------------------------------

GPUCanvas::Placed GPUCanvas::framing(const Rect& look, const Rect& box, double sourceWidth, double sourceHeight) {
    const Rect l = CameraFraming::clamp(look);
    // The crop's shape in source pixels, not in unit coordinates: half the width and the full
    // height of a 1920 x 1080 picture give 960 / 1080, about 0.89. Each side counts as at least
    // one pixel, so an empty crop or source never divides by zero.
    const double a = std::max(l.width * sourceWidth, 1.0) / std::max(l.height * sourceHeight, 1.0);
    Placed placed;
    if (contain) {
        // Containing keeps the crop and changes the box; covering, below, keeps the box and
        // changes the crop. Only the covering case reads focus and zoom.
        placed = {l, CameraFraming::videoRect(a, box)};
    } else {
        const double r = box.width / std::max(box.height, 0.0001);
        placed = {CameraFraming::coverLook(l, a, r, focus.x, focus.y, zoom), box};
    }
    lastPlaced = placed;
    return placed;
}

// Writes the uniforms straight into the given program, so it need not be bound, but they stay
// there until the next call. The outline comes with a bottom-left origin and is flipped with the
// current frameHeight: in a 1080 high frame, y 100 and height 200 give a top edge at 1080 - 300 =
// 780. Anything that changes frameHeight for a while must put it back before calling this.
void GPUCanvas::Impl::setShape(const CanvasProgram& program, const Rect& outline, double radius, int shapeIndex,
                               const Feather& f) {
    const GLuint p = program.id();
    glProgramUniform2f(p, program.origin, static_cast<float>(outline.minX()), static_cast<float>(frameHeight - outline.maxY()));
    glProgramUniform2f(p, program.size, static_cast<float>(std::abs(outline.width)), static_cast<float>(std::abs(outline.height)));
    glProgramUniform1f(p, program.radius, static_cast<float>(radius));
    glProgramUniform1i(p, program.shape, shapeIndex);
    glProgramUniform4f(p, program.feather, f.left, f.right, f.top, f.bottom);
}

// True means the masked program is now bound with its outline set, and the caller has to call
// bindBase() after its quad. False leaves the bound pipeline alone, so the picture is drawn uncut.
bool GPUCanvas::Impl::cutShape(const Rect& rect, const CanvasProgram* program) {
    if ((canvas.shape == ShowImageMask::none && canvas.feather.isZero()) || !program || !*program) return false;
    // A contained picture is cut to the rectangle it really fills; a covering one to shapeBox,
    // which may differ from the picture's own box, or to that box when shapeBox is empty.
    const Rect fitting = canvas.contain || isEmpty(canvas.shapeBox) ? rect : canvas.shapeBox;
    const Rect outline = MaskOutline::styledOutline(canvas.shape, fitting, canvas.maskStyle);
    const double radius = MaskOutline::styledCorner(canvas.shape, outline, canvas.maskStyle);
    bind(*program);
    setShape(*program, outline, radius, MaskOutline::shaderIndex(canvas.shape), canvas.feather);
    return true;
}

// Takes null, so callers can hand over a texture lookup unchecked. Framing comes before the cut
// because a contained picture's outline follows the placed box, not the box asked for.
void GPUCanvas::Impl::framedDraw(const Texture* texture, const Rect& look, const Rect& box) {
    if (!texture) return;
    const Placed placed = canvas.framing(look, box, texture->width, texture->height);
    const bool cut = cutShape(placed.box, maskedProgram(ShowBlendMode::normal));
    drawQuad(texture, placed.box, placed.look, 0);
    if (cut) bindBase();
}

// ---- Texture sources ----------------------------------------------------------------------------

const GPUCanvas::Texture* GPUCanvas::Impl::cameraTexture(const PixelBuffer& buffer) {
    if (!GPUCanvas::usable(buffer) || buffer.format() != PixelFormat::bgra) return nullptr;
    const void* identity = identityOf(buffer);
    // Marked before the search for a stale view, so that another picture drawn in this frame
    // cannot take over these textures; pruneViews() keeps just the marked ones.
    drawnBuffers.insert(identity);
    auto found = std::find_if(bgraViews.begin(), bgraViews.end(),
                              [&](const BufferTextures& v) { return identityOf(v.buffer) == identity; });
    if (found == bgraViews.end()) {
        // Zero for the second plane: a BGRA view has one texture, and the sizes must match
        // exactly.
        if (BufferTextures* stale = staleView(bgraViews, buffer.width(), buffer.height(), 0, 0)) {
            stale->buffer = buffer;
            stale->uploadedFrame = frameNumber;
            upload(stale->first, buffer.plane(0).data(), buffer.bytesPerRow(0), GL_BGRA);
            return &stale->first;
        }
        // The entry holds the picture itself, which keeps its address from being given to another
        // picture while it serves as the identity.
        BufferTextures entry {buffer, takeTexture(GL_RGBA8, buffer.width(), buffer.height()), {}, frameNumber};
        if (!entry.first.id) return nullptr;
        // A delivered picture is never drawn into again (its maker takes another from its pool),
        // so a source that hands the same one out for several frames is uploaded once.
        upload(entry.first, buffer.plane(0).data(), buffer.bytesPerRow(0), GL_BGRA);
        // Growing the vector can move its entries, so a pointer returned earlier by this function
        // holds only until the next call.
        bgraViews.push_back(std::move(entry));
        found = bgraViews.end() - 1;
    }
    return &found->first;
}

const GPUCanvas::Texture* GPUCanvas::Impl::ioTexture(const PixelBuffer& surface) {
    if (!surface || surface.format() != PixelFormat::bgra || surface.width() <= 1 || surface.height() <= 1 ||
        surface.width() > 8192 || surface.height() > 8192)
        return nullptr;
    const void* identity = identityOf(surface);
    auto found = ioTextures.find(identity);
    // A known address with a new size cannot reuse its texture, so that one is given back and the
    // picture goes on as if new.
    if (found != ioTextures.end() &&
        (found->second.texture.width != surface.width() || found->second.texture.height != surface.height())) {
        giveTexture(found->second.texture);
        ioTextures.erase(found);
        found = ioTextures.end();
    }
    if (found == ioTextures.end()) {
        if (ioTextures.size() > kSurfaceEntries) {
            for (auto& [key, entry] : ioTextures) giveTexture(entry.texture);
            ioTextures.clear();
        }
        SurfaceEntry entry {surface, takeTexture(GL_RGBA8, surface.width(), surface.height()), 0};
        if (!entry.texture.id) return nullptr;
        found = ioTextures.emplace(identity, std::move(entry)).first;
    }
    // A live surface changes in place: its pixels are taken once per frame.
    if (found->second.uploadedFrame != frameNumber) {
        upload(found->second.texture, surface.plane(0).data(), surface.bytesPerRow(0), GL_BGRA);
        found->second.uploadedFrame = frameNumber;
    }
    return &found->second.texture;
}

const GPUCanvas::Texture* GPUCanvas::Impl::liveTexture(const PackedPixels& pixels, const std::string& key) {
    // A row has to be a whole number of four-byte pixels, since OpenGL is told the row length in
    // pixels, not bytes.
    if (!pixels.isComplete() || pixels.width > 8192 || pixels.height > 8192 || pixels.rowBytes() % 4 != 0) return nullptr;
    // The size is part of the key, as in "clock-640x360", so a source that changes size gets a
    // second texture and the earlier one stays until the cache is emptied.
    const std::string cacheKey = key + "-" + std::to_string(pixels.width) + "x" + std::to_string(pixels.height);
    auto found = live.find(cacheKey);
    if (found == live.end()) {
        if (live.size() > kLiveEntries) {
            for (auto& [k, entry] : live) giveTexture(entry.texture);
            live.clear();
        }
        LiveEntry entry {takeTexture(GL_RGBA8, pixels.width, pixels.height), nullptr, 0};
        if (!entry.texture.id) return nullptr;
        found = live.emplace(cacheKey, entry).first;
    }
    const char* bytes = pixels.bytes.constData();
    // The entry keeps only the address of the bytes, not the bytes, and an address can be reused
    // or its contents rewritten. An equal address is therefore trusted within one frame only; a
    // different one is uploaded at once, even in the same frame.
    if (found->second.uploaded != bytes || found->second.uploadedFrame != frameNumber) {
        upload(found->second.texture, reinterpret_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(pixels.rowBytes()),
               GL_BGRA);
        found->second.uploaded = bytes;
        found->second.uploadedFrame = frameNumber;
    }
    return &found->second.texture;
}

const GPUCanvas::Texture* GPUCanvas::stillTexture(const QImage& image) {
    Impl& d = *impl_;
    if (image.isNull() || image.width() < 1 || image.height() < 1 || image.width() > 8192 || image.height() > 8192) return nullptr;
    // The draws that call this already hold a turn, so turns have to nest.
    const GLTurn turn;
    if (!prepare()) return nullptr;
    // Counts lookups rather than frames, so that two pictures used in the same frame still have an
    // order for the eviction.
    d.stillClock += 1;
    // Qt gives copies of an image the same key and changes it when the pixels are modified, so an
    // edited picture is uploaded anew under its new key.
    auto found = d.stills.find(image.cacheKey());
    if (found != d.stills.end()) {
        found->second.lastUse = d.stillClock;
        return &found->second.texture;
    }
    const QImage pixels = image.format() == QImage::Format_ARGB32_Premultiplied
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (pixels.isNull()) return nullptr;
    // Rows are counted in steps of 256 bytes: a picture 100 pixels wide has 400 bytes a row and
    // counts as 512.
    const std::size_t rows = (static_cast<std::size_t>(image.width()) * 4 + 255) / 256 * 256;
    const std::size_t cost = rows * static_cast<std::size_t>(image.height());
    // Evicts until both the count and the bytes fit, and stops when nothing is left. A picture
    // above the whole budget, such as 8192 x 8192 at 268,435,456 bytes, is thus still kept, alone.
    while (!d.stills.empty() && (d.stills.size() >= kStillEntries || d.stillBytes + cost > kStillBudget)) {
        auto oldest = d.stills.begin();
        for (auto it = d.stills.begin(); it != d.stills.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        d.stillBytes -= oldest->second.cost;
        d.giveTexture(oldest->second.texture);
        d.stills.erase(oldest);
    }
    Impl::StillEntry entry {image, d.takeTexture(GL_RGBA8, image.width(), image.height()), d.stillClock, cost};
    if (!entry.texture.id) return nullptr;
    // The pixels are scanned only when the format has an alpha channel at all.
    entry.texture.opaque = !image.hasAlphaChannel() || isOpaque(pixels);
    d.upload(entry.texture, pixels.constBits(), static_cast<std::size_t>(pixels.bytesPerLine()), GL_BGRA);
    // Added only once the texture exists, so a failed one leaves the sum equal to the costs of the
    // entries held.
    d.stillBytes += cost;
    return &d.stills.emplace(image.cacheKey(), std::move(entry)).first->second.texture;
}

// The caller must have marked its own picture as drawn first. A view whose picture comes later in
// the same frame can be taken over here as well; that picture is then simply uploaded again. Null
// when no unmarked view has exactly these sizes.
GPUCanvas::Impl::BufferTextures* GPUCanvas::Impl::staleView(std::vector<BufferTextures>& views, int width, int height,
                                                             int secondWidth, int secondHeight) {
    // A source's next picture takes over the textures of its last one, not drawn this frame: a
    // live source then holds one set of textures, and lets its old picture go back to its pool,
    // instead of keeping two until the frame ends.
    for (BufferTextures& v : views)
        if (!drawnBuffers.count(identityOf(v.buffer)) && v.first.width == width && v.first.height == height &&
            v.second.width == secondWidth && v.second.height == secondHeight)
            return &v;
    return nullptr;
}

// Gives back the textures of every view not drawn since the last call. Both lists share one set of
// marks, so it is cleared only after both are pruned; called before a frame's draws, this would
// drop every view.
void GPUCanvas::Impl::pruneViews() {
    auto prune = [&](std::vector<BufferTextures>& views) {
        std::vector<BufferTextures> kept;
        for (auto& v : views) {
            if (drawnBuffers.count(identityOf(v.buffer))) {
                kept.push_back(std::move(v));
            } else {
                giveTexture(v.first);
                giveTexture(v.second);
            }
        }
        views = std::move(kept);
    };
    prune(bgraViews);
    prune(nv12Views);
    drawnBuffers.clear();
}

// ---- Framed draws --------------------------------------------------------------------------------

void GPUCanvas::drawSurface(const PixelBuffer& surface, const Rect& look, const Rect& box, int, int) {
    if (!impl_->passOpen) return;
    const GLTurn turn;
    impl_->framedDraw(impl_->ioTexture(surface), look, box);
}

void GPUCanvas::draw(const PixelBuffer& buffer, const Rect& look, const Rect& box, int, int, double degrees) {
    Impl& d = *impl_;
    if (!d.passOpen || !usable(buffer)) return;
    const GLTurn turn;
    // Branches off before cameraTexture(), which refuses anything but BGRA.
    if (buffer.format() == PixelFormat::nv12Video || buffer.format() == PixelFormat::nv12Full) {
        d.drawNV12(buffer, look, box);  // never turned
        return;
    }
    const Texture* texture = d.cameraTexture(buffer);
    if (!texture) return;
    if (std::abs(degrees) > 0.01) {
        // framedDraw() takes no angle, so the placement is worked out here; framing() still
        // records it in lastPlaced.
        const Placed placed = framing(look, box, texture->width, texture->height);
        d.drawQuad(texture, placed.box, placed.look, degrees);  // turned pictures are never masked
        return;
    }
    d.framedDraw(texture, look, box);
}

void GPUCanvas::draw(const PackedPixels& pixels, const std::string& key, const Rect& look, const Rect& box, int, int) {
    if (!impl_->passOpen) return;
    const GLTurn turn;
    impl_->framedDraw(impl_->liveTexture(pixels, key), look, box);
}

void GPUCanvas::draw(const QImage& image, const Rect& look, const Rect& box, int, int) {
    if (!impl_->passOpen) return;
    const GLTurn turn;
    impl_->framedDraw(stillTexture(image), look, box);
}

void GPUCanvas::drawFill(const QImage& image, const Rect& look, const Rect& box, int, int) {
    Impl& d = *impl_;
    if (!d.passOpen) return;
    const GLTurn turn;
    const Texture* texture = stillTexture(image);
    if (!texture) return;
    // Reported before the quad, with false for an unmasked draw; drawMasked() passes true.
    if (d.bound.blend != ShowBlendMode::normal) d.noteBlend(d.bound.blend, false, *texture);
    // Each value is limited on its own, and a crop of zero width becomes 0.0005 so that it still
    // covers something. As framing() is not used, lastPlaced keeps the previous picture's
    // placement.
    const Rect crop {std::clamp(look.x, 0.0, 1.0), std::clamp(look.y, 0.0, 1.0), std::clamp(look.width, 0.0005, 1.0),
                     std::clamp(look.height, 0.0005, 1.0)};
    d.drawQuad(texture, box, crop, 0);
}

bool GPUCanvas::drawMasked(const PixelBuffer& buffer, const Rect& look, const Rect& picture, const Rect& mask,
                           double radius, ShowImageMask maskShape, double alpha, ShowBlendMode blend, int, int) {
    Impl& d = *impl_;
    if (!d.passOpen || !usable(buffer) || buffer.format() != PixelFormat::bgra) return false;
    const GLTurn turn;
    ShowBlendMode mode = blend;
    const CanvasProgram* program = d.maskedProgram(blend);
    // Without a program for the blend the picture is drawn with the normal one. The mode changes
    // with it, so that the bind and the note below name the blend really used.
    if (!program) {
        program = d.maskedProgram(ShowBlendMode::normal);
        mode = ShowBlendMode::normal;
    }
    if (!program) return false;
    // Both the program and the texture are found before anything is bound, so a false return
    // leaves the pipeline and the opacity as they were.
    const Texture* texture = d.cameraTexture(buffer);
    if (!texture) return false;
    d.bind(*program, mode);
    d.noteBlend(mode, true, *texture);
    d.alpha = static_cast<float>(std::clamp(alpha, 0.0, 1.0));
    // A corner cannot exceed half the shorter side: a 200 x 80 mask asked for 60 gets 40, and a
    // negative radius gives square corners.
    const double r = std::min({std::max(radius, 0.0), mask.width / 2, mask.height / 2});
    d.setShape(*program, mask, r, MaskOutline::shaderIndex(maskShape), {});
    d.drawQuad(texture, picture, look, 0);
    // The opacity goes back to 1, not to the value it had before the call.
    d.bindBase();
    d.alpha = 1;
    return true;
}

// ---- Frosted glass ------------------------------------------------------------------------------

CanvasTarget* GPUCanvas::Impl::frostTexture(const std::string& use, int width, int height) {
    // The use is part of the key because targets of the same size must stay apart: a blur pass
    // cannot read the texture it is writing.
    const std::string key = use + "|" + std::to_string(width) + "x" + std::to_string(height);
    auto found = frostTextures.find(key);
    if (found != frostTextures.end()) return &found->second;
    if (frostTextures.size() > kFrostEntries) {
        for (auto& [k, t] : frostTextures) deleteTarget(t);
        frostTextures.clear();
    }
    CanvasTarget made = makeTarget(width, height);
    if (!made) return nullptr;
    return &frostTextures.emplace(key, made).first->second;
}

void GPUCanvas::frost(const Rect& box, double radius, double corner, double alpha, int width, int height) {
    Impl& d = *impl_;
    if (!d.frameOpen || !d.target || !d.passOpen || alpha <= 0.02) return;
    const GLTurn turn;
    // Counts the pieces tried, not those that succeeded, so a program that failed to build is not
    // compiled again on every frame.
    if (d.frostTried < 3) {
        // Nothing asked for glass ahead: it is built on this frame rather than not drawn.
        ShowTrace::count("frost.unwarmed");
        d.frostWanted = true;
        while (d.frostDue()) d.buildFrostPiece(false);
    }
    if (!d.glass || !d.blur) return;
    const double H = d.frameHeight;
    // The blur reads past the box's edge, so the copied area grows by two and a half radii on each
    // side, 25 pixels for a radius of 10, as far as the frame allows.
    const double pad = std::ceil(radius * 2.5);
    const int x0 = static_cast<int>(std::max(std::floor(box.minX()) - pad, 0.0));
    const int x1 = static_cast<int>(std::min<double>(width, std::ceil(box.maxX()) + pad));
    // Turns the bottom-left box into rows counted from the top. In a 1080 high frame, a box at y
    // 100, 200 high, with a padding of 25, spans rows 755 to 1005.
    const int y0 = static_cast<int>(std::max(std::floor(H - box.maxY()) - pad, 0.0));
    const int y1 = static_cast<int>(std::min<double>(height, std::ceil(H - box.minY()) + pad));
    const int w = x1 - x0, h = y1 - y0;
    // Also catches a box outside the picture, whose width or height comes out negative, and a
    // caller's size larger than the open frame, from which the copy below would read past the
    // target.
    if (w < 9 || h < 9 || x1 > d.frameWidth || y1 > d.frameHeight) return;

    // A wide blur runs on a smaller copy: the same look for a fraction of the work.
    const double sigma = std::max(radius, 1.0);
    // A radius of 10 runs at a quarter of the size with a sigma of 2.5 there; one of 5 at half
    // size; below 3 nothing is shrunk.
    const int factor = sigma >= 8 ? 4 : sigma >= 3 ? 2 : 1;
    // Rounded up, so the last partial block still gets a pixel: 250 rows at a factor of 4 make 63.
    const int sw = (w + factor - 1) / factor, sh = (h + factor - 1) / factor;
    // The frame's pass is closed while other targets are drawn into; from here on each way out
    // goes through reopen().
    d.passOpen = false;
    // Each target is asked for only if the one before it was made, so checking the last covers all
    // four. Without shrinking, the raw copy itself serves as the small one.
    CanvasTarget* raw = d.frostTexture("raw", w, h);
    CanvasTarget* small = raw && factor > 1 ? d.frostTexture("small", sw, sh) : raw;
    CanvasTarget* across = small ? d.frostTexture("half", sw, sh) : nullptr;
    CanvasTarget* soft = across ? d.frostTexture("soft", sw, sh) : nullptr;
    if (!soft || !d.downsample) {
        d.reopen();
        return;
    }
    // The area is copied out first because the glass is drawn back into the same target, and
    // OpenGL leaves reading a texture while drawing into it undefined.
    glCopyImageSubData(d.target->texture.id, GL_TEXTURE_2D, 0, x0, y0, 0, raw->texture.id, GL_TEXTURE_2D, 0, 0, 0, 0, w, h, 1);
    // A clip or blend set for the frame must not cut the intermediate pictures or mix them with
    // what an earlier frost left in them.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    const int savedW = d.frameWidth, savedH = d.frameHeight;
    d.frameWidth = sw;
    d.frameHeight = sh;
    if (factor > 1) {
        glBindFramebuffer(GL_FRAMEBUFFER, small->framebuffer);
        glViewport(0, 0, sw, sh);
        glProgramUniform2f(d.downsample.id(), d.downsample.step, 1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h));
        glProgramUniform1i(d.downsample.id(), d.downsample.factor, factor);
        d.drawFull(d.downsample, &raw->texture, nullptr);
    }
    // A Gaussian splits into a pass across and a pass down, which reads far fewer texels than one
    // square kernel. The sigma is divided by the factor because it counts pixels of the smaller
    // copy.
    auto pass = [&](CanvasTarget& from, CanvasTarget& to, float dx, float dy) {
        glBindFramebuffer(GL_FRAMEBUFFER, to.framebuffer);
        glViewport(0, 0, sw, sh);
        glProgramUniform2f(d.blur.id(), d.blur.step, dx, dy);
        glProgramUniform1f(d.blur.id(), d.blur.sigma, static_cast<float>(sigma / factor));
        d.drawFull(d.blur, &from.texture, nullptr);
    };
    pass(*small, *across, 1.0f / static_cast<float>(sw), 0);
    pass(*across, *soft, 0, 1.0f / static_cast<float>(sh));
    // Put back before setShape(), which flips the box with frameHeight.
    d.frameWidth = savedW;
    d.frameHeight = savedH;

    d.reopen();
    d.bind(d.glass);
    d.alpha = static_cast<float>(std::min(alpha, 1.0));
    d.setShape(d.glass, box, std::min({corner, box.width / 2, box.height / 2}), 0, {});
    // Where the box lies within the padded copy, from the bottom-left. With rows 755 to 1005 and
    // the box's top at row 780, y is 1 - 25 / 250 - 200 / 250 = 0.1 and the height 0.8. Being
    // fractions, they hold for the smaller blurred copy too.
    const Rect look {(box.minX() - x0) / w, 1 - (H - box.maxY() - y0) / h - box.height / h, box.width / w, box.height / h};
    d.drawQuad(&soft->texture, box, look, 0);
    d.bindBase();
    d.alpha = 1;
}

} // namespace korvessa
