#include "Korvessa/Board/BoardPictures.hpp"

#include <algorithm>

#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/Capture/FrameDisplayLayer.hpp"

namespace korvessa {

std::optional<SourcePicture> BoardPictures::operator()(const StageFill& fill) {
    auto frame = sources_->picture(fill.token());
    if (!frame || !frame->buffer) {
        cache_.erase(fill.token());
        return std::nullopt;
    }
    Entry& entry = cache_[fill.token()];
    const void* key = frame->buffer.plane(0).data();
    // A surface is drawn into in place: its pixels are taken afresh every time.
    const bool fresh = frame->style == SourceFrame::Style::surface || key != entry.key || frame->captureTime != entry.time ||
                       !entry.picture;
    if (fresh) {
        const int w = frame->buffer.width(), h = frame->buffer.height();
        const double scale = std::min(1.0, double(maxWidth) / std::max(w, 1));
        QImage image = imageOf(frame->buffer, QSize(std::max(1, int(w * scale)), std::max(1, int(h * scale))));
        if (image.isNull()) return std::nullopt;
        entry.key = key;
        entry.time = frame->captureTime;
        entry.picture = BoardSpace::boardPicture(std::make_shared<const QImage>(std::move(image)), frame->crop);
    }
    entry.picture->look = frame->crop;
    return entry.picture;
}

} // namespace korvessa
