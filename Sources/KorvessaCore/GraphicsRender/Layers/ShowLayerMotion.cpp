/*
 * Turns the progress of an entrance or exit into the pose a layer's picture is drawn with. motion
 * maps the progress to a box, a cut of the picture, two opacities and, for some kinds, a text
 * reveal or a sweep; it cuts the picture only when the caller passes plain, which isPlain decides.
 * aabb gives the upright bounds of a turned box. No state is kept here between calls.
 */
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerMotion.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa::ShowGraphicRaster {

namespace {

Rect scaled(const Rect& r, double s) {
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    return {cx - s * r.width / 2, cy - s * r.height / 2, s * r.width, s * r.height};
}

} // namespace

bool isPlain(const ShowGraphic& layer) {
    // fmod drops full turns, so 720 degrees counts as upright, and a tilt of up to 0.4 degrees
    // either way does too.
    const double turn = std::fmod(layer.rotation, 360.0);
    return layer.flow == ShowTextFlow::none && !(layer.kind == ShowGraphicKind::widget && layer.widget == ShowWidgetKind::ticker) &&
           std::abs(turn) <= 0.4;
}

Pose motion(const ShowGraphic& layer, const Rect& box, double progress, bool plain, bool exiting) {
    const ShowGraphicMotion kind = exiting ? layer.exitMotion() : layer.animation;
    Pose pose;
    pose.box = box;
    // From 0.999 on the layer is at rest, with its box uncut and fully opaque.
    if (kind == ShowGraphicMotion::none || progress >= 0.999) return pose;
    const double P = std::clamp(progress, 0.0, 1.0);
    double M = P, N = 1;
    if (layer.textLag && layer.kind == ShowGraphicKind::text && layer.textLook.box != ShowTextBox::none) {
        // The box finishes at 65 % of the progress while its text starts at 40 %. At P = 0.5, M is
        // 0.77 and N is 0.17: the box is nearly in place as the text begins to show.
        M = std::min(1.0, P / 0.65);
        N = std::clamp((P - 0.4) / 0.6, 0.0, 1.0);
    }
    // e and q are capped at 1 because they serve as opacities or cuts. E goes uncapped into
    // positions and scales, so an easing that overshoots carries the box past its place.
    const double E = easeValue(layer.ease, M), e = std::min(1.0, E), q = std::min(1.0, 1.8 * M);
    pose.opacity = e;
    pose.ink = N;
    const double x = box.x, y = box.y, w = box.width, h = box.height;
    const double m1 = M - 1;
    // Box and cut shrink by the same share, so the picture is uncovered, not squeezed: at e = 0.25
    // a box 400 wide is drawn 100 wide with the left quarter of the picture. The floors keep both
    // above zero width. A layer that must not be cut only fades.
    auto wipe = [&] {
        if (plain) {
            const double f = std::max(e, 0.0005);
            pose.box = {x, y, std::max(1.0, f * w), h};
            pose.look = {0, 0, f, 1};
            pose.opacity = 1;
        } else {
            pose.opacity = e;
        }
    };
    auto glide = [&] {
        pose.box.y = y - (1 - E) * std::max(10.0, 0.22 * h);
        pose.opacity = e;
    };
    const bool plainText = layer.kind == ShowGraphicKind::text && plain && layer.flow == ShowTextFlow::none;
    switch (kind) {
    case ShowGraphicMotion::fade: break;
    // With y up, slide starts below its place and drop above it. The minimum travel keeps the
    // movement visible on a flat layer.
    case ShowGraphicMotion::slide: pose.box.y = y - (1 - E) * std::max(24.0, 0.6 * h); pose.opacity = q; break;
    case ShowGraphicMotion::drop: pose.box.y = y + (1 - E) * std::max(24.0, 0.6 * h); pose.opacity = q; break;
    case ShowGraphicMotion::left: pose.box.x = x - (1 - E) * std::max(40.0, 0.35 * w); pose.opacity = q; break;
    case ShowGraphicMotion::right: pose.box.x = x + (1 - E) * std::max(40.0, 0.35 * w); pose.opacity = q; break;
    case ShowGraphicMotion::wipe: wipe(); break;
    case ShowGraphicMotion::pop:
        // The cubic is 0 at M = 0 and 1 at M = 1, with a peak of 1.09 near M = 0.59, so the scale
        // goes from 0.8 to about 1.02 and back to 1.
        pose.box = scaled(box, 0.8 + 0.2 * (1 + 2.6 * m1 * m1 * m1 + 1.6 * m1 * m1));
        pose.opacity = std::min(1.0, 2.2 * M);
        break;
    case ShowGraphicMotion::zoom: pose.box = scaled(box, 0.6 + 0.4 * E); pose.opacity = q; break;
    case ShowGraphicMotion::bounce: {
        const double b = 1 + 2.9 * m1 * m1 * m1 + 1.9 * m1 * m1;
        pose.box.y = y - (1 - b) * std::max(32.0, 0.8 * h);
        pose.opacity = std::min(1.0, 3 * M);
        break;
    }
    case ShowGraphicMotion::rise:
        if (plain) {
            const double f = std::max(e, 0.0005);
            // The lower edge stays at y while the height grows, and the cut takes the same share f
            // of the picture.
            pose.box = {x, y, w, std::max(1.0, f * h)};
            pose.look = {0, 1 - f, 1, f};
            pose.opacity = 1;
        } else {
            pose.box.y = y - (1 - E) * std::max(24.0, 0.6 * h);
        }
        break;
    case ShowGraphicMotion::flip: {
        const double f = std::max(e, 0.02);
        // The cut stays whole here, so the picture itself is squeezed towards its vertical centre
        // line.
        pose.box = {x + w / 2 - std::max(1.0, f * w) / 2, y, std::max(1.0, f * w), h};
        pose.opacity = std::min(1.0, 2.5 * M);
        break;
    }
    case ShowGraphicMotion::glide: glide(); break;
    case ShowGraphicMotion::settle: pose.box = scaled(box, 1.18 - 0.18 * E); break;
    case ShowGraphicMotion::elastic: {
        // At M = 0 the sine is -1 and v is 0, which gives a scale of 0.7525. M = 1 is handled
        // apart so the swing ends exactly at full size.
        const double v = M < 1 ? std::pow(2.0, -10 * M) * std::sin((10 * M - 0.75) * 2 * M_PI / 3) + 1 : 1;
        pose.box = scaled(box, 0.55 + 0.45 * (1 + 0.55 * (v - 1)));
        pose.opacity = std::min(1.0, 3 * M);
        break;
    }
    case ShowGraphicMotion::unfold:
        if (plain) {
            const double f = std::max(e, 0.0005);
            pose.box = {x + w / 2 - std::max(1.0, f * w) / 2, y, std::max(1.0, f * w), h};
            pose.look = {0.5 - f / 2, 0, f, 1};
            pose.opacity = 1;
        } else {
            pose.box = scaled(box, 0.9 + 0.1 * E);
        }
        break;
    case ShowGraphicMotion::blur:
        pose.opacity = std::min(1.0, 2 * P);
        pose.sweep = ShowSweep {ShowSweep::Kind::blur, e, "FFFFFF"};
        break;
    case ShowGraphicMotion::flicker: {
        static constexpr double table[] = {0, 0.85, 0.1, 0.6, 0.05, 1, 0.35, 1, 0.8, 1};
        pose.opacity = table[std::min(static_cast<int>(std::floor(10 * P)), 9)];
        break;
    }
    case ShowGraphicMotion::typewriter:
    case ShowGraphicMotion::words:
    case ShowGraphicMotion::cascade:
        if (plainText) {
            // The reveal hides the letters by itself, so ink goes back to 1 and a lagging text is
            // not faded twice.
            pose.opacity = std::min(1.0, 8 * P);
            pose.reveal = ShowTextReveal {P, kind == ShowGraphicMotion::words, kind == ShowGraphicMotion::cascade};
            pose.ink = 1;
        } else if (kind == ShowGraphicMotion::cascade) {
            glide();
        } else {
            wipe();
        }
        break;
    case ShowGraphicMotion::build:
    case ShowGraphicMotion::scan:
    case ShowGraphicMotion::block: {
        pose.opacity = 1;
        const auto sweep = kind == ShowGraphicMotion::build ? ShowSweep::Kind::build
                           : kind == ShowGraphicMotion::scan ? ShowSweep::Kind::scan
                                                             : ShowSweep::Kind::block;
        const std::string accent = layer.kind == ShowGraphicKind::text
                                       ? (layer.textLook.box != ShowTextBox::none ? layer.textLook.boxHex : layer.colorHex)
                                   : layer.kind == ShowGraphicKind::image ? (layer.border > 0.01 ? layer.borderHex : "FFFFFF")
                                                                          : layer.barHex;
        // The sweep runs on P, not M, and ink is reset: box and text are swept as one picture,
        // without the lag.
        pose.sweep = ShowSweep {sweep, easeValue(layer.ease, P), accent};
        pose.ink = 1;
        break;
    }
    case ShowGraphicMotion::none: break;
    }
    return pose;
}

Rect aabb(const Rect& rect, double degrees) {
    const double d = std::fmod(degrees, 360.0);
    if (std::abs(d) < 0.4) return rect;
    const double a = d * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    // A 100 by 50 rectangle at the origin turned by 90 degrees about (50, 25) spans x 25 ... 75
    // and y -25 ... 75, so the result is 50 by 100 about the same centre.
    for (const auto& [px, py] : {std::pair {rect.x, rect.y}, std::pair {rect.x + rect.width, rect.y},
                                 std::pair {rect.x, rect.y + rect.height}, std::pair {rect.x + rect.width, rect.y + rect.height}}) {
        const double x = cx + c * (px - cx) - s * (py - cy), y = cy + s * (px - cx) + c * (py - cy);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

} // namespace korvessa::ShowGraphicRaster
