// Motion backgrounds and the scene transition mix.

#include "KorvessaCore/Compositor/GPUCanvasImpl.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "KorvessaCore/Compositor/CanvasShaders.hpp"
#include "KorvessaCore/GraphicsRender/MotionShaders.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"
#include "KorvessaCore/GraphicsRender/TransitionCourse.hpp"

namespace korvessa {

void GPUCanvas::drawMotion(const ShowMotionDraw& draw, const Rect& box, int, int, std::optional<float> at) {
    Impl& d = *impl_;
    if (!d.passOpen || !(box.width > 1) || !(box.height > 1)) return;
    const GLTurn turn;
    const CanvasProgram* program = nullptr;
    if (!draw.customShader.empty()) {
        if (!d.customMotion) return;
        const std::string name = draw.customShader;
        program = d.customMotion->program(name, Impl::customMotionSourceFor(name));
        if (!program) return;  // compiling, or it failed: this frame has no background
    } else {
        if (!d.presetMotion) return;
        program = d.presetMotion->program(std::to_string(draw.preset), Impl::presetMotionSourceFor(draw.preset));
        if (!program) {
            // Its program is compiling (a few milliseconds once the driver has it cached, up to a
            // second the first time on a busy machine): its first colour meanwhile.
            d.drawFlat(draw.c1, draw.opacity, box);
            return;
        }
    }
    const float live = at ? *at : ShowMotionShader::reduceMotion ? 0.0f : ShowMotionShader::liveTime();
    const double aspect = box.width / box.height;
    const ShowMotionShader::Plan plan = ShowMotionShader::plan(draw);
    if (plan.divisor <= 1 && !(plan.rate > 0)) {
        const MotionParams params = ShowMotionShader::params(draw, aspect, live);
        glNamedBufferSubData(d.motionUniforms, 0, sizeof params, &params);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, d.motionUniforms);
        d.bind(*program);
        d.drawQuad(nullptr, box, {0, 0, 1, 1}, 0);
        d.bindBase();
        return;
    }
    // Drawn opaque into the small picture; the opacity applies when it is scaled up.
    ShowMotionDraw opaque = draw;
    opaque.opacity = 1;
    const float time = ShowMotionShader::pictureTime(live, plan.rate);
    const auto [w, h] = ShowMotionShader::internalSize(static_cast<int>(std::lround(box.width)),
                                                       static_cast<int>(std::lround(box.height)), plan.divisor);
    Impl::MotionPicture& kept = d.motionPicture;
    const bool sized = kept.target && kept.target.texture.width == w && kept.target.texture.height == h;
    const bool current = sized && plan.rate > 0 && kept.time == time && kept.aspect == aspect && kept.draw == opaque;
    if (!current) {
        if (!sized) {
            d.deleteTarget(kept.target);
            kept.target = d.makeTarget(w, h);
            if (!kept.target) return;
        }
        const MotionParams params = ShowMotionShader::params(opaque, aspect, time);
        glNamedBufferSubData(d.motionUniforms, 0, sizeof params, &params);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, d.motionUniforms);
        glBindFramebuffer(GL_FRAMEBUFFER, kept.target.framebuffer);
        glViewport(0, 0, w, h);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        d.bind(*program);
        const int frameW = d.frameWidth, frameH = d.frameHeight;
        d.frameWidth = w;
        d.frameHeight = h;
        d.drawQuad(nullptr, {0, 0, static_cast<double>(w), static_cast<double>(h)}, {0, 0, 1, 1}, 0);
        d.frameWidth = frameW;
        d.frameHeight = frameH;
        glBindFramebuffer(GL_FRAMEBUFFER, d.target->framebuffer);
        glViewport(0, 0, d.frameWidth, d.frameHeight);
        glEnable(GL_BLEND);
        d.applyScissor();
        // The built-in backgrounds give every pixel the draw's opacity, here one: scaled up over
        // the whole box at full opacity it hides what is under it and skips the blend.
        kept.target.texture.opaque = draw.customShader.empty();
        kept.draw = opaque;
        kept.time = time;
        kept.aspect = aspect;
    }
    d.bindBase();
    const float alpha = d.alpha;
    d.alpha = std::clamp(draw.opacity, 0.0f, 1.0f);
    d.drawQuad(&kept.target.texture, box, {0, 0, 1, 1}, 0);
    d.alpha = alpha;
}

void GPUCanvas::Impl::drawFlat(const std::array<float, 3>& colour, float opacity, const Rect& box) {
    if (!flat.id) {
        flat = makeTexture(GL_RGBA8, 1, 1);
        flat.opaque = true;
        if (!flat.id) return;
    }
    auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    const std::uint8_t texel[4] = {byte(colour[2]), byte(colour[1]), byte(colour[0]), 255};
    upload(flat, texel, 4, GL_BGRA);
    bindBase();
    const float was = alpha;
    alpha = std::clamp(opacity, 0.0f, 1.0f);
    drawQuad(&flat, box, {0, 0, 1, 1}, 0);
    alpha = was;
}

namespace {

int transitionDivisorFor(const CanvasProgram& program, const std::string& style, float progress, int width, int height) {
    const int own = GPUCanvas::transitionDivisor ? std::clamp(GPUCanvas::transitionDivisor(style, progress, width, height), 1, 16) : 1;
    if (!GPUCanvas::transitionSizedByCost || !GPUCanvas::transitionSizedByCost(style)) return own;
    // A body that would take more of the frame than its share is drawn at the size that fits,
    // and scaled up: its cost goes with its pixels. Past an eighth per side (240 x 135 of 1080p)
    // too little of the pictures is left to tell what the style does.
    const double full = program.millisecondsPerMegapixel * width * height / 1e6;
    const double over = full / GPUCanvas::kTransitionBudgetMilliseconds;
    const int sized = over > 1 ? static_cast<int>(std::ceil(std::sqrt(over))) : 1;
    return std::max(own, std::min(sized, 8));
}

} // namespace

int GPUCanvas::transitionDivisorAt(const std::string& style, float progress, int width, int height) {
    if (!impl_->transitions) return 1;
    const CanvasProgram* program = impl_->transitions->program(style, Impl::transitionSourceFor(style));
    return program ? transitionDivisorFor(*program, style, progress, width, height) : 1;
}

void GPUCanvas::prepareTransition(const ShowTransitionDraw& draw, int width, int height) {
    Impl& d = *impl_;
    if (width < 2 || height < 2 || width > 16384 || height > 16384 || d.frameOpen) return;
    const GLTurn turn;
    // Each new picture is written once now: the first frame would otherwise meet its pages
    // one by one, all of them, while it draws.
    const GLuint heldBefore = d.held.id, mixBefore = d.mixTarget.texture.id;
    if (d.sizeHeld(width, height) && d.held.id != heldBefore) {
        const std::uint8_t black[4] = {0, 0, 0, 255};
        glClearTexImage(d.held.id, 0, GL_BGRA, GL_UNSIGNED_BYTE, black);
    }
    if (d.sizeMixTarget(width, height) && d.mixTarget.texture.id != mixBefore) {
        const float black[4] = {0, 0, 0, 1};
        glClearNamedFramebufferfv(d.mixTarget.framebuffer, GL_COLOR, 0, black);
    }
    // The field the style's mix reads, at the frame's size (as its ring, band and overlay read it).
    const std::string fieldName = d.transitions ? Impl::fieldName(draw.style) : std::string();
    if (const CanvasProgram* field =
            fieldName.empty() ? nullptr : d.transitions->program(fieldName, Impl::transitionSourceFor(fieldName))) {
        Impl::setTransitionUniforms(*field, draw, width, height);
        (void)d.fieldFor(draw, *field, width, height);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glEnable(GL_BLEND);
        d.bound = {};
    }
    d.mixFrame = d.frameNumber;  // kept as long as a mix's
}

void GPUCanvas::Impl::setTransitionUniforms(const CanvasProgram& program, const ShowTransitionDraw& draw, int width, int height) {
    const TransitionCourse course = TransitionCourse::at(draw.progress);
    const GLuint id = program.id();
    glProgramUniform4f(id, program.tint, draw.tint[0], draw.tint[1], draw.tint[2], 1.0f);
    glProgramUniform1f(id, program.progress, draw.progress);
    glProgramUniform1f(id, program.aspect, static_cast<float>(width) / static_cast<float>(std::max(height, 1)));
    glProgramUniform1f(id, program.seed, static_cast<float>(draw.generation % 97));
    glProgramUniform4fv(id, program.course, 1, course.course);
    glProgramUniform2fv(id, program.turn, 1, course.turn);
}

void GPUCanvas::mixTransition(const ShowTransitionDraw& draw, int width, int height) {
    Impl& d = *impl_;
    if (!d.holdsFrame || !d.held.id || !d.target || !d.frameOpen || !d.transitions) return;
    const GLTurn turn;
    d.mixFrame = d.frameNumber;  // the held picture stays while its programs compile
    const std::string style = draw.style;
    const CanvasProgram* program = d.transitions->program(style, Impl::transitionSourceFor(style));
    if (!program) return;  // not ready: the frame shows the incoming scene as drawn
    const std::string fieldName = Impl::fieldName(style);
    const CanvasProgram* field = fieldName.empty() ? nullptr : d.transitions->program(fieldName, Impl::transitionSourceFor(fieldName));
    if (!fieldName.empty() && !field) return;  // its body reads the field
    // Every way of mixing reads the incoming scene, drawn just now.
    d.finishQueuedWithoutTurn();
    const auto faces = GPUCanvas::transitionFaces ? GPUCanvas::transitionFaces(style, draw.progress, width, height) : std::nullopt;
    if (faces) {
        const std::string name(Impl::kFacesProgram);
        const CanvasProgram* drawn = d.transitions->program(name, Impl::transitionSourceFor(name));
        if (drawn && d.drawFaces(*drawn, *faces, width, height)) return;
        // Otherwise the body traces them.
    }
    // A style with faces has no overlay of its own.
    const std::string overlayName = faces ? std::string() : Impl::overlayName(style);
    const CanvasProgram* overlay = overlayName.empty() ? nullptr : d.transitions->program(overlayName, Impl::transitionSourceFor(overlayName));
    auto setUniforms = [&](const CanvasProgram& drawn) { Impl::setTransitionUniforms(drawn, draw, width, height); };
    // The field at the size the body is drawn at, drawn at the transition's first frame.
    auto bindField = [&](int w, int h) {
        if (!field) return true;
        setUniforms(*field);
        const Texture* made = d.fieldFor(draw, *field, w, h);
        if (made) glBindTextureUnit(2, made->id);
        return made != nullptr;
    };
    if (overlay) {
        // The outgoing picture drawn over the incoming one where it stands, through the mask, with
        // the base program's blend (the overlay gives premultiplied colour).
        if (!bindField(width, height)) return;
        d.passOpen = false;  // nothing drawn after the mix reaches this frame
        glBindFramebuffer(GL_FRAMEBUFFER, d.target->framebuffer);
        glViewport(0, 0, width, height);
        glDisable(GL_SCISSOR_TEST);
        d.bindBase();
        glEnable(GL_BLEND);
        setUniforms(*overlay);
        d.drawFull(*overlay, &d.held, nullptr);
        return;
    }
    // The two parts of the body either side of its band or ring, each none while it compiles.
    auto partsOf = [&] {
        std::array<const CanvasProgram*, 2> parts {};
        for (int i = 0; i < 2; ++i) {
            const std::string name = Impl::partName(style, i == 1);
            parts[i] = name.empty() ? nullptr : d.transitions->program(name, Impl::transitionSourceFor(name));
        }
        return parts;
    };
    if (const auto band = GPUCanvas::transitionBand ? GPUCanvas::transitionBand(style, draw.progress) : std::nullopt) {
        // At full size, into the frame itself; the whole band by the body while its parts compile.
        if (!bindField(width, height)) return;
        const auto parts = partsOf();
        for (const CanvasProgram* part : parts)
            if (part) setUniforms(*part);
        d.passOpen = false;  // nothing drawn after the mix reaches this frame
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        setUniforms(*program);
        d.drawBand(*program, parts, *band, width, height);
        glEnable(GL_BLEND);
        return;
    }
    if (!d.sizeMixTarget(width, height)) return;
    if (const auto ring = GPUCanvas::transitionRing ? GPUCanvas::transitionRing(style, draw.progress, width, height) : std::nullopt) {
        // While its parts compile, the body draws the whole frame.
        if (const auto parts = partsOf(); parts[0] && parts[1]) {
            if (!bindField(width, height)) return;
            d.passOpen = false;  // nothing drawn after the mix reaches this frame
            glDisable(GL_SCISSOR_TEST);
            glDisable(GL_BLEND);
            for (const CanvasProgram* drawn : {program, parts[0], parts[1]}) setUniforms(*drawn);
            d.drawRing(*program, parts, *ring, width, height);
            glEnable(GL_BLEND);
            std::swap(*d.target, d.mixTarget);
            return;
        }
    }
    const int divisor = transitionDivisorFor(*program, style, draw.progress, width, height);
    const int w = std::max(width / divisor, 1), h = std::max(height / divisor, 1);
    if (!bindField(w, h)) return;
    d.passOpen = false;  // nothing drawn after the mix reaches this frame
    glBindFramebuffer(GL_FRAMEBUFFER, d.mixTarget.framebuffer);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    setUniforms(*program);
    if (divisor > 1 && (!d.smallMixTarget || d.smallMixTarget.texture.width != w || d.smallMixTarget.texture.height != h)) {
        d.deleteTarget(d.smallMixTarget);
        d.smallMixTarget = d.makeTarget(w, h);
    }
    // The pictures the body reads: both as they are, or their one mix for both (one read where
    // the body would make two).
    const Texture* first = &d.held;
    const Texture* second = &d.target->texture;
    const std::optional<float> premix = GPUCanvas::transitionPremix ? GPUCanvas::transitionPremix(style, draw.progress) : std::nullopt;
    // Mixed at twice the size the body is drawn at (at that size its streaks keep the look of the
    // full-size pictures' mix), at most the frame's: there the outgoing picture is blended into the
    // incoming one where it stands, one read of a picture per pixel.
    const bool small = divisor > 1 && d.smallMixTarget;
    const int pw = small ? std::min(width, 2 * w) : width, ph = small ? std::min(height, 2 * h) : height;
    const bool inPlace = pw == width && ph == height;
    // Before a quarter of the course and after three quarters the mix is one of the pictures alone:
    // at the frame's size the body reads that one as it is, rather than a copy of it.
    const bool alone = premix && inPlace && (*premix <= 0 || *premix >= 1);
    if (alone) {
        if (*premix <= 0) second = first;
        else first = second;
    }
    if (premix && !inPlace && (!d.premixTarget || d.premixTarget.texture.width != pw || d.premixTarget.texture.height != ph)) {
        d.deleteTarget(d.premixTarget);
        d.premixTarget = d.makeTarget(pw, ph);
    }
    if (premix && !alone && (inPlace || d.premixTarget)) {
        const float weight = std::clamp(*premix, 0.0f, 1.0f);
        const float alpha = d.alpha;
        const Rect whole {0, 0, static_cast<double>(pw), static_cast<double>(ph)};
        d.bindBase();
        if (inPlace) {
            glBindFramebuffer(GL_FRAMEBUFFER, d.target->framebuffer);
            glEnable(GL_BLEND);
            d.alpha = 1 - weight;
            d.drawQuad(&d.held, whole, {0, 0, 1, 1}, 0);
            first = second = &d.target->texture;
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, d.premixTarget.framebuffer);
            glViewport(0, 0, pw, ph);
            const int frameW = d.frameWidth, frameH = d.frameHeight;
            d.frameWidth = pw;
            d.frameHeight = ph;
            // The held frame is opaque: drawn as an opaque picture is, with the code the canvas
            // built for that at its warm-up (not a blend-off variant of its own).
            d.held.opaque = true;
            glEnable(GL_BLEND);
            d.alpha = 1;
            d.drawQuad(&d.held, whole, {0, 0, 1, 1}, 0);
            d.alpha = weight;
            d.drawQuad(&d.target->texture, whole, {0, 0, 1, 1}, 0);
            d.frameWidth = frameW;
            d.frameHeight = frameH;
            first = second = &d.premixTarget.texture;
        }
        glDisable(GL_BLEND);
        d.alpha = alpha;
        glBindFramebuffer(GL_FRAMEBUFFER, d.mixTarget.framebuffer);
        glViewport(0, 0, width, height);
    }
    if (divisor > 1 && d.smallMixTarget) {
        glBindFramebuffer(GL_FRAMEBUFFER, d.smallMixTarget.framebuffer);
        glViewport(0, 0, w, h);
        d.drawFull(*program, first, second);
        glBindFramebuffer(GL_FRAMEBUFFER, d.mixTarget.framebuffer);
        glViewport(0, 0, width, height);
        // The body's result is opaque: scaled up as an opaque picture is, with the code the
        // canvas built for that at its warm-up (not a blend-off variant of its own).
        d.smallMixTarget.texture.opaque = true;
        glEnable(GL_BLEND);
        d.bindBase();
        const float alpha = d.alpha;
        d.alpha = 1;
        d.drawQuad(&d.smallMixTarget.texture, {0, 0, static_cast<double>(width), static_cast<double>(height)}, {0, 0, 1, 1}, 0);
        d.alpha = alpha;
    } else {
        d.drawFull(*program, first, second);
    }
    glEnable(GL_BLEND);
    // The mix becomes the frame's own target (read as every frame is); the picture drawn before
    // the mix, never handed to a reader, is drawn into by the next mix.
    std::swap(*d.target, d.mixTarget);
}

namespace {

// A convex quad's corners (normalized device coordinates) with each edge moved a pixel outwards;
// a corner moves at most a few pixels, however sharp.
std::array<std::array<float, 2>, 4> grownByAPixel(const std::array<std::array<float, 2>, 4>& corners, int width, int height) {
    const double halfW = width / 2.0, halfH = height / 2.0;
    double x[4], y[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = corners[i][0] * halfW;
        y[i] = corners[i][1] * halfH;
    }
    double area = 0;
    for (int i = 0; i < 4; ++i) area += x[i] * y[(i + 1) % 4] - x[(i + 1) % 4] * y[i];
    if (std::abs(area) < 1e-9) return corners;
    const double winding = area > 0 ? 1 : -1;
    // Each edge's outward normal and its line moved out: n . p = c.
    double nx[4], ny[4], c[4];
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        const double ex = x[j] - x[i], ey = y[j] - y[i], length = std::hypot(ex, ey);
        if (length < 1e-9) return corners;
        nx[i] = winding * ey / length;
        ny[i] = -winding * ex / length;
        c[i] = nx[i] * x[i] + ny[i] * y[i] + 1.0;
    }
    std::array<std::array<float, 2>, 4> out = corners;
    for (int i = 0; i < 4; ++i) {
        const int before = (i + 3) % 4;  // the edges meeting at corner i
        const double det = nx[before] * ny[i] - ny[before] * nx[i];
        double px = x[i], py = y[i];
        if (std::abs(det) > 1e-9) {
            px = (c[before] * ny[i] - ny[before] * c[i]) / det;
            py = (nx[before] * c[i] - c[before] * nx[i]) / det;
        }
        const double dx = px - x[i], dy = py - y[i], moved = std::hypot(dx, dy);
        constexpr double kMost = 6;
        if (moved > kMost) {
            px = x[i] + dx * kMost / moved;
            py = y[i] + dy * kMost / moved;
        }
        out[i] = {static_cast<float>(px / halfW), static_cast<float>(py / halfH)};
    }
    return out;
}

using Place = std::array<double, 2>;

// The part of a convex polygon where a x + b y + c >= 0.
std::vector<Place> keptWhere(const std::vector<Place>& polygon, double a, double b, double c) {
    std::vector<Place> out;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Place& p = polygon[i];
        const Place& q = polygon[(i + 1) % polygon.size()];
        const double fp = a * p[0] + b * p[1] + c, fq = a * q[0] + b * q[1] + c;
        if (fp >= 0) out.push_back(p);
        if ((fp >= 0) != (fq >= 0)) {
            const double t = fp / (fp - fq);
            out.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
        }
    }
    return out;
}

} // namespace

void GPUCanvas::Impl::drawBand(const CanvasProgram& program, std::array<const CanvasProgram*, 2> parts, const TransitionBand& band,
                               int width, int height) {
    // Into the frame itself, which holds the incoming picture: the outgoing picture's texels
    // ahead of the band, then the body over the band grown by two pixels' steps of its line. The
    // body reads the incoming picture only at its own pixel (the one read of a texel the fragment
    // writing it may make), and not at all where the copy lies under it. Where the rasteriser
    // puts the polygons' edges decides no pixel: the body, drawn last, is exact everywhere, and
    // each side shows its picture's own texels as the body does there. Where the band splits,
    // the two parts overlap by as much and each keeps only its own side's pixels.
    const double margin = 2 * (std::abs(band.a) / std::max(width, 1) + std::abs(band.b) / std::max(height, 1));
    const std::vector<Place> frame {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // A convex polygon of the body's places as a fan, two triangles a draw (a lone last one has
    // a second of no area).
    auto draw = [&](const CanvasProgram& drawn, const std::vector<Place>& polygon) {
        glUseProgram(drawn.id());
        glProgramUniform1f(drawn.id(), drawn.alpha, 1);
        // The held picture is read texel by texel where it has the frame's size.
        const bool fetch = &drawn == &opaque && held.width == width && held.height == height;
        glProgramUniform1i(drawn.id(), drawn.fetch, fetch ? 1 : 0);
        glProgramUniform2i(drawn.id(), drawn.fetchOffset, 0, 0);
        const std::size_t n = polygon.size();
        for (std::size_t k = 1; k + 1 < n; k += 2) {
            const bool pair = k + 2 < n;
            const std::size_t at[6] = {0, k, k + 1, 0, pair ? k + 1 : 0, pair ? k + 2 : 0};
            std::array<std::array<float, 4>, 6> vertices {};
            for (int i = 0; i < 6; ++i) {
                const Place& q = polygon[at[i]];
                vertices[i] = {static_cast<float>(2 * q[0] - 1), static_cast<float>(1 - 2 * q[1]), static_cast<float>(q[0]),
                               static_cast<float>(1 - q[1])};
            }
            glProgramUniform4fv(drawn.id(), drawn.vertices, 6, vertices[0].data());
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
    };
    // Where a u + b v + c lies in [from, to].
    auto between = [&](double from, double to) {
        return keptWhere(keptWhere(frame, band.a, band.b, band.c - from), -band.a, -band.b, to - band.c);
    };
    glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
    glViewport(0, 0, width, height);
    bound = {};
    // The frames are opaque, as the body's result is.
    glBindTextureUnit(0, held.id);
    draw(opaque, keptWhere(frame, band.a, band.b, band.c - band.above));
    // What was drawn into the frame before is what the body reads there.
    glTextureBarrier();
    glBindTextureUnit(1, target->texture.id);
    const bool split = parts[0] && parts[1] && band.part > band.below && band.part < band.above;
    if (split) {
        draw(*parts[0], between(band.below - margin, band.part + margin));
        glTextureBarrier();
        draw(*parts[1], between(band.part - margin, band.above + margin));
    } else {
        draw(program, between(band.below - margin, band.above + margin));
    }
    bound = {};
}

void GPUCanvas::Impl::drawRing(const CanvasProgram& program, std::array<const CanvasProgram*, 2> parts, const TransitionRing& ring,
                                int width, int height) {
    // Into the mix target, in rows of strips: over the disc inside the ring, the part that reads
    // the incoming picture alone; beyond it, the part that reads the outgoing one; then the whole
    // body over the ring. Each strip's rectangles reach a margin past the circles they bound and
    // lie on whole pixels, so every pixel is drawn by a program that keeps it, whatever the
    // rasteriser's edges, and the body, drawn last, is exact wherever it draws.
    struct Box {
        int x0, x1, y0, y1;
    };
    constexpr double kMargin = 2;  // pixels
    constexpr int kStrip = 16;     // pixels
    const double cx = width / 2.0, cy = height / 2.0;
    const double inner = ring.inner * height, outer = ring.outer * height;
    // Half the width of a circle's chord dy from its centre, or none.
    auto halfChord = [](double radius, double dy) { return radius > dy ? std::sqrt(radius * radius - dy * dy) : -1.0; };
    std::array<std::vector<Box>, 3> boxes;  // inside, outside, ring
    std::array<std::vector<std::size_t>, 3> open;  // the boxes the last strip added, to grow down
    auto add = [&](int piece, double x0, double x1, int y0, int y1, std::vector<std::size_t>& added) {
        const int left = std::clamp(static_cast<int>(std::floor(x0)), 0, width);
        const int right = std::clamp(static_cast<int>(std::ceil(x1)), 0, width);
        if (right <= left) return;
        for (std::size_t at : open[piece])
            if (boxes[piece][at].x0 == left && boxes[piece][at].x1 == right && boxes[piece][at].y1 == y0) {
                boxes[piece][at].y1 = y1;
                added.push_back(at);
                return;
            }
        added.push_back(boxes[piece].size());
        boxes[piece].push_back({left, right, y0, y1});
    };
    for (int y0 = 0; y0 < height; y0 += kStrip) {
        const int y1 = std::min(y0 + kStrip, height);
        // The strip's pixel centres nearest to and farthest from the centre's row.
        const double top = y0 + 0.5 - cy, bottom = y1 - 0.5 - cy;
        const double nearest = top <= 0 && bottom >= 0 ? 0 : std::min(std::abs(top), std::abs(bottom));
        const double farthest = std::max(std::abs(top), std::abs(bottom));
        std::array<std::vector<std::size_t>, 3> added;
        if (const double w = halfChord(inner + kMargin, nearest); w >= 0) add(0, cx - w - kMargin, cx + w + kMargin, y0, y1, added[0]);
        if (const double w = halfChord(outer - kMargin, farthest); w > kMargin) {
            add(1, 0, cx - w + kMargin, y0, y1, added[1]);
            add(1, cx + w - kMargin, width, y0, y1, added[1]);
        } else {
            add(1, 0, width, y0, y1, added[1]);
        }
        if (const double wo = halfChord(outer + kMargin, nearest); wo >= 0) {
            if (const double wi = halfChord(inner - kMargin, farthest); wi > kMargin) {
                add(2, cx - wo - kMargin, cx - wi + kMargin, y0, y1, added[2]);
                add(2, cx + wi - kMargin, cx + wo + kMargin, y0, y1, added[2]);
            } else {
                add(2, cx - wo - kMargin, cx + wo + kMargin, y0, y1, added[2]);
            }
        }
        open = std::move(added);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, mixTarget.framebuffer);
    glViewport(0, 0, width, height);
    bound = {};
    glBindTextureUnit(0, held.id);
    glBindTextureUnit(1, target->texture.id);
    const std::array<const CanvasProgram*, 3> drawn {parts[0], parts[1], &program};
    for (int piece = 0; piece < 3; ++piece) {
        const GLuint id = drawn[piece]->id();
        glUseProgram(id);
        glProgramUniform1f(id, drawn[piece]->alpha, 1);
        glProgramUniform1i(id, drawn[piece]->fetch, 0);
        for (const Box& box : boxes[piece]) {
            const float u0 = static_cast<float>(box.x0) / width, u1 = static_cast<float>(box.x1) / width;
            const float v0 = static_cast<float>(box.y0) / height, v1 = static_cast<float>(box.y1) / height;
            const std::array<std::array<float, 2>, 6> corners {{{u0, v0}, {u1, v0}, {u1, v1}, {u0, v0}, {u1, v1}, {u0, v1}}};
            std::array<std::array<float, 4>, 6> vertices {};
            for (int i = 0; i < 6; ++i) {
                const auto [u, v] = corners[i];
                vertices[i] = {2 * u - 1, 1 - 2 * v, u, 1 - v};
            }
            glProgramUniform4fv(id, drawn[piece]->vertices, 6, vertices[0].data());
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
    }
    bound = {};
}

bool GPUCanvas::Impl::sizeHeld(int width, int height) {
    if (!held.id || held.width != width || held.height != height) {
        if (held.id) glDeleteTextures(1, &held.id);
        held = makeTexture(GL_RGBA8, width, height);
        holdsFrame = false;
    }
    return held.id != 0;
}

bool GPUCanvas::Impl::sizeMixTarget(int width, int height) {
    if (!mixTarget || mixTarget.texture.width != width || mixTarget.texture.height != height) {
        deleteTarget(mixTarget);
        mixTarget = makeTarget(width, height);
    }
    return static_cast<bool>(mixTarget);
}

const GPUCanvas::Texture* GPUCanvas::Impl::fieldFor(const ShowTransitionDraw& draw, const CanvasProgram& program, int width,
                                                    int height) {
    if (!fieldTarget || fieldTarget.texture.width != width || fieldTarget.texture.height != height) {
        deleteTarget(fieldTarget);
        // Sixteen bits, so that a ragged edge drawn from it lands where the body would put it.
        fieldTarget = makeTarget(width, height, GL_R16);
        fieldStyle.clear();
        if (!fieldTarget) return nullptr;
    }
    if (fieldStyle != draw.style || fieldGeneration != draw.generation) {
        glBindFramebuffer(GL_FRAMEBUFFER, fieldTarget.framebuffer);
        glViewport(0, 0, width, height);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        drawFull(program, nullptr, nullptr);
        fieldStyle = draw.style;
        fieldGeneration = draw.generation;
    }
    return &fieldTarget.texture;
}

bool GPUCanvas::Impl::drawFaces(const CanvasProgram& program, const TransitionFaces& faces, int width, int height) {
    // Two triangles over each face's corners grown a pixel all round: the fragment keeps just the
    // pixels whose place in the picture lies inside it, as a traced ray would, so the rasteriser's
    // coarser edges never decide a pixel. Each corner carries its place in the picture and the w
    // that interpolates it in perspective.
    struct Drawn {
        std::array<std::array<float, 4>, 6> vertices {};
        std::array<float, 6> depths {};
    };
    std::vector<Drawn> drawn;
    for (const TransitionFace& face : faces.faces) {
        const auto corners = grownByAPixel(face.corners, width, height);
        const auto& m = face.mapping;
        std::array<std::array<double, 3>, 4> at {};
        double sign = 0, nearest = 0, farthest = 0;
        for (int i = 0; i < 4; ++i) {
            const double x = (corners[i][0] + 1.0) * 0.5 * width, y = (corners[i][1] + 1.0) * 0.5 * height;
            for (int row = 0; row < 3; ++row) at[i][row] = m[row] * x + m[3 + row] * y + m[6 + row];
            const double z = at[i][2];
            if (i == 0) sign = z > 0 ? 1 : -1;
            // A face seen edge-on has its horizon at its corners: the body traces it.
            if (z * sign <= 0) return false;
            nearest = i == 0 ? z * sign : std::min(nearest, z * sign);
            farthest = std::max(farthest, z * sign);
        }
        if (nearest < farthest * 1e-4) return false;
        Drawn out;
        const int order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) {
            const auto& q = at[order[i]];
            out.vertices[i] = {corners[order[i]][0], corners[order[i]][1], static_cast<float>(q[0] / q[2]),
                               static_cast<float>(q[1] / q[2])};
            out.depths[i] = static_cast<float>(nearest / (q[2] * sign));
        }
        drawn.push_back(out);
    }
    if (!sizeMixTarget(width, height)) return false;
    passOpen = false;  // nothing drawn after the mix reaches this frame
    glBindFramebuffer(GL_FRAMEBUFFER, mixTarget.framebuffer);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const GLuint id = program.id();
    glUseProgram(id);
    bound = {};
    glProgramUniform2f(id, program.frame, static_cast<float>(width), static_cast<float>(height));
    glProgramUniform1f(id, program.vignette, faces.vignette);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        glProgramUniform4fv(id, program.vertices, 6, drawn[i].vertices[0].data());
        glProgramUniform1fv(id, program.depths, 6, drawn[i].depths.data());
        glProgramUniform1f(id, program.shade, faces.faces[i].shade);
        glBindTextureUnit(0, faces.faces[i].incoming ? target->texture.id : held.id);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    bound = {};
    glEnable(GL_BLEND);
    std::swap(*target, mixTarget);
    return true;
}

} // namespace korvessa
