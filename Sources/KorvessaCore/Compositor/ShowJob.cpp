/*
 * Decides whether two jobs draw the same picture, and whether one job's picture moves without a
 * new job. sameLook goes through the job's fields and matches pictures by identity, so its cost
 * does not grow with their pixels. movesByItself answers the other half: a job can equal the one
 * before it and still need another draw, because its content runs on the clock.
 */
#include "KorvessaCore/Compositor/ShowJob.hpp"

#include <algorithm>

namespace korvessa {

bool PackedPixels::isComplete() const {
    if (width < 1 || height < 1 || rowBytes() < width * 4) return false;
    // The last row needs no padding after its pixels: width 2, height 3 and 12 bytes a row need 12
    // x 2 + 8 = 32 bytes, not 36.
    const qsizetype needed = static_cast<qsizetype>(rowBytes()) * (height - 1) + static_cast<qsizetype>(width) * 4;
    return bytes.size() >= needed;
}

namespace {

// Copies that share one QImage match; equal pixels loaded twice do not and count as a change.
bool sameImage(const QImage& a, const QImage& b) { return a.cacheKey() == b.cacheKey(); }

bool sameLens(const ProgramLens& a, const ProgramLens& b) {
    return a.source == b.source && a.point == b.point && a.shape == b.shape && a.size == b.size && a.zoom == b.zoom;
}

bool samePointer(const ProgramPointer& a, const ProgramPointer& b) {
    return a.source == b.source && a.point == b.point && a.look == b.look;
}

bool sameCaption(const CaptionPicture& a, const CaptionPicture& b) {
    return sameImage(a.image, b.image) && a.rect == b.rect;
}

bool sameOverlay(const ShowOverlayDraw& a, const ShowOverlayDraw& b) {
    return a.key == b.key && sameImage(a.image, b.image) && a.rect == b.rect && a.look == b.look && a.travel == b.travel &&
           a.alpha == b.alpha && a.blend == b.blend && a.frostRadius == b.frostRadius && a.frostInset == b.frostInset &&
           a.frostCorner == b.frostCorner && a.degrees == b.degrees && a.turnRect == b.turnRect &&
           sharesPixels(a.video, b.video) && a.fit == b.fit && a.picture == b.picture && a.crop == b.crop &&
           a.radius == b.radius && a.mask == b.mask;
}

template <typename T, typename Same>
bool sameOptional(const std::optional<T>& a, const std::optional<T>& b, Same same) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

} // namespace

bool sharesPixels(const PixelBuffer& a, const PixelBuffer& b) {
    if (!a || !b) return !a && !b;
    // Two frames may refer to the same memory. Size and format must then agree too, since one
    // address can be read as different pictures.
    return a.avFrame() == b.avFrame() ||
           (a.plane(0).data() == b.plane(0).data() && a.width() == b.width() && a.height() == b.height() &&
            a.format() == b.format());
}

// A motion background counts by its presence alone, not by its values; movesByItself reports such
// a job as moving anyway. The four-iterator std::equal makes overlay lists of different length
// unequal.
bool sameLook(const ShowJob& a, const ShowJob& b) {
    return sameOptional(a.pointer, b.pointer, samePointer) && a.pointerless == b.pointerless &&
           sameOptional(a.lens, b.lens, sameLens) && a.width == b.width && a.height == b.height && a.fps == b.fps &&
           a.aspect == b.aspect && a.pieces == b.pieces && a.sceneKey == b.sceneKey && a.regions == b.regions &&
           sameImage(a.awayCard, b.awayCard) && sameOptional(a.caption, b.caption, sameCaption) &&
           sameImage(a.backgroundImage, b.backgroundImage) && a.backgroundMotion.has_value() == b.backgroundMotion.has_value() &&
           sharesPixels(a.backgroundVideo, b.backgroundVideo) && a.backgroundCrop == b.backgroundCrop &&
           a.backgroundSize == b.backgroundSize && a.backgroundFit == b.backgroundFit &&
           a.backgroundOpacity == b.backgroundOpacity &&
           std::equal(a.overlays.begin(), a.overlays.end(), b.overlays.begin(), b.overlays.end(), sameOverlay) &&
           sharesPixels(a.stinger, b.stinger) && sharesPixels(a.jingle, b.jingle) && a.transition == b.transition &&
           sameImage(a.brand, b.brand) && a.brandOpacity == b.brandOpacity;
}

bool movesByItself(const ShowJob& job) {
    if (job.backgroundMotion || job.transition || job.stinger || job.jingle) return true;
    // The frame's shader runs on the clock for every style.
    return std::any_of(job.pieces.begin(), job.pieces.end(),
                       [](const LayoutPiece& piece) { return piece.overChrome && piece.frame.shows(); });
}

} // namespace korvessa
