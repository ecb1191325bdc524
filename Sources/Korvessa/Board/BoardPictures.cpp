#include "Korvessa/Board/BoardPictures.hpp"

#include <algorithm>

extern "C" {
#include <libswscale/swscale.h>
}

#include "Korvessa/Board/BoardSpace.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Compositor/ShowJob.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/PixelBuffer.hpp"

namespace korvessa {

struct BoardPictures::Scaler {
    SwsContext* context = nullptr;
    ~Scaler() { sws_freeContext(context); }

    // The frame scaled to `size` as an opaque picture; null for a format it cannot read.
    QImage scale(const PixelBuffer& frame, QSize size) {
        const bool nv12 = frame.format() == PixelFormat::nv12Video || frame.format() == PixelFormat::nv12Full;
        if (!nv12 && frame.format() != PixelFormat::bgra) return {};
        context = sws_getCachedContext(context, frame.width(), frame.height(), nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA,
                                       size.width(), size.height(), AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!context) return {};
        if (nv12) {
            int* inv = nullptr;
            int* table = nullptr;
            int srcRange = 0, dstRange = 0, b = 0, c = 0, s = 0;
            if (sws_getColorspaceDetails(context, &inv, &srcRange, &table, &dstRange, &b, &c, &s) >= 0) {
                const int* coefficients = sws_getCoefficients(frame.height() >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601);
                sws_setColorspaceDetails(context, coefficients, frame.format() == PixelFormat::nv12Full ? 1 : 0, coefficients, 1,
                                         b, c, s);
            }
        }
        QImage image(size, QImage::Format_RGB32);
        const std::uint8_t* src[4] = {frame.plane(0).data(), frame.planeCount() > 1 ? frame.plane(1).data() : nullptr, nullptr,
                                      nullptr};
        const int srcStride[4] = {int(frame.bytesPerRow(0)), frame.planeCount() > 1 ? int(frame.bytesPerRow(1)) : 0, 0, 0};
        std::uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(context, src, srcStride, 0, frame.height(), dst, dstStride);
        return image;
    }
};

BoardPictures::BoardPictures(std::shared_ptr<PictureSources> sources)
    : sources_(std::move(sources)), worker_(std::make_unique<DispatchQueue>("korvessa.board.pictures", QoS::utility)) {}
BoardPictures::~BoardPictures() = default;

void BoardPictures::settle() { worker_->sync([] {}); }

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
        cache_.erase(token);
        return std::nullopt;
    }
    Entry& entry = cache_[token];
    if (!entry.scaler) entry.scaler = std::make_shared<Scaler>();
    Scaling& scaling = *entry.scaling;
    bool busy;
    {
        std::lock_guard lock(scaling.lock);
        if (scaling.ready) {
            scaling.ready = false;
            entry.key = scaling.key;
            entry.time = scaling.time;
            entry.picture = BoardSpace::boardPicture(std::make_shared<const QImage>(std::move(scaling.image)), scaling.crop);
            scaling.image = {};
        }
        busy = scaling.busy;
    }
    const void* key = frame->buffer.plane(0).data();
    // A surface is drawn into in place: its pixels are taken afresh every time.
    const bool fresh = frame->style == SourceFrame::Style::surface || key != entry.key || frame->captureTime != entry.time ||
                       !entry.picture;
    const int w = frame->buffer.width(), h = frame->buffer.height();
    const double scale = std::min(1.0, double(maxWidth) / std::max(w, 1));
    const QSize size(std::max(1, int(w * scale)), std::max(1, int(h * scale)));
    if (fresh && !entry.picture && !busy) {
        QImage image = entry.scaler->scale(frame->buffer, size);
        if (image.isNull()) return std::nullopt;
        entry.key = key;
        entry.time = frame->captureTime;
        entry.picture = BoardSpace::boardPicture(std::make_shared<const QImage>(std::move(image)), frame->crop);
    } else if (fresh && !busy) {
        {
            std::lock_guard lock(scaling.lock);
            scaling.busy = true;
        }
        worker_->async([state = entry.scaling, scaler = entry.scaler, buffer = frame->buffer, crop = frame->crop,
                        time = frame->captureTime, key, size] {
            QImage image = scaler->scale(buffer, size);
            std::lock_guard lock(state->lock);
            state->busy = false;
            // A frame it cannot read leaves the last picture.
            if (image.isNull()) return;
            state->ready = true;
            state->key = key;
            state->time = time;
            state->crop = crop;
            state->image = std::move(image);
        });
    }
    if (!entry.picture) return std::nullopt;
    entry.picture->look = frame->crop;
    return entry.picture;
}

} // namespace korvessa
