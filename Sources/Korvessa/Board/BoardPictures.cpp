/*
 * Turns the newest frame of a source into a small card picture and keeps the result per source
 * token. Both public lookups end in picture(), which asks the registry for the frame, judges
 * whether its pixels are new, gives new ones to that token's scaler and wraps the scaler's latest
 * result. The wrapped picture is rebuilt only when the scaler hands back another image, so callers
 * can tell an unchanged card by its pointer.
 */
#include "Korvessa/Board/BoardPictures.hpp"

#include <algorithm>

#include "Korvessa/Board/BoardSpace.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Compositor/ShowJob.hpp"
#include "KorvessaCore/Scene/WebElementScene.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "Platform/PixelBuffer.hpp"

namespace korvessa {

BoardPictures::BoardPictures(std::shared_ptr<PictureSources> sources) : sources_(std::move(sources)) {}
BoardPictures::~BoardPictures() = default;

void BoardPictures::settle() { PreviewScaler::settle(); }

PreviewScaler::Insets previewInsets(const SourceFrame& frame) {
    PreviewScaler::Insets insets;
    // The y of an inset is turned over here: with y 0.1 and height 0.2 it starts 1 - 0.1 - 0.2 =
    // 0.7 from the top.
    for (const auto& inset : frame.insets)
        insets.push_back({inset.buffer, QRectF(inset.rect.x, 1 - inset.rect.y - inset.rect.height, inset.rect.width, inset.rect.height)});
    return insets;
}

std::optional<SourcePicture> BoardPictures::operator()(const StageFill& fill) { return picture(fill.token()); }

std::optional<SourcePicture> BoardPictures::element(const std::string& id, const std::optional<Rect>& crop) {
    if (auto own = picture(elementKey(id, 0))) return own;
    if (!crop) return std::nullopt;
    auto page = picture(StageFill::web().token());
    if (page) page->look = ShowCompositor::composed(page->look, *crop);
    return page;
}

std::optional<SourcePicture> BoardPictures::picture(const std::string& token) {
    auto frame = sources_->picture(token);
    if (!frame || !frame->buffer) {
        // The scaler goes with the entry, so a source that comes back is scaled at once again and
        // does not flash its old picture.
        cache_.erase(token);
        return std::nullopt;
    }
    Entry& entry = cache_[token];
    if (!entry.scaler) entry.scaler = std::make_unique<PreviewScaler>();
    // What the worker finished before this ask: a picture offered now shows from the next one.
    auto done = entry.scaler->latest();
    const void* key = frame->buffer.plane(0).data();
    // A surface is drawn into in place: its pixels are taken afresh every time.
    std::vector<const void*> insets;
    for (const auto& inset : frame->insets) insets.push_back(inset.buffer.plane(0).data());
    const bool fresh = frame->style == SourceFrame::Style::surface || key != entry.offered || frame->captureTime != entry.time ||
                       insets != entry.insets;
    if (fresh) {
        const int w = frame->buffer.width(), h = frame->buffer.height();
        // Frames are only made smaller: 1920x1080 gets scale 0.2 and becomes 384x216, a 200 pixel
        // wide one keeps its size. The lower limits of 1 keep a very flat frame from losing a
        // whole side.
        const double scale = std::min(1.0, double(maxWidth) / std::max(w, 1));
        const QSize size(std::max(1, int(w * scale)), std::max(1, int(h * scale)));
        const auto over = previewInsets(*frame);
        // A source's first picture at once; later ones on the worker while the card keeps the last.
        if (!done) done = entry.scaler->scaleNow(frame->buffer, size, frame->captureTime, over);
        else entry.scaler->offer(frame->buffer, size, frame->captureTime, over);
        entry.offered = key;
        entry.insets = std::move(insets);
        entry.time = frame->captureTime;
    }
    if (!done) return std::nullopt;
    if (!entry.picture || done->image != entry.shown) {
        entry.shown = done->image;
        entry.picture = BoardSpace::boardPicture(done->image, frame->crop);
    }
    // Set on each ask, because the crop can change while the image stays the same.
    entry.picture->look = frame->crop;
    return entry.picture;
}

} // namespace korvessa
