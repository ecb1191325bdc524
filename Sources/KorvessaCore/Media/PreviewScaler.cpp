#include "KorvessaCore/Media/PreviewScaler.hpp"

#include "Platform/DispatchQueue.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace korvessa {

namespace {

// One worker for every preview: scaling is short and the views need no more than one core.
DispatchQueue& previewQueue() {
    static DispatchQueue queue("korvessa.previews", QoS::utility);
    return queue;
}

bool isNV12(PixelFormat format) { return format == PixelFormat::nv12Video || format == PixelFormat::nv12Full; }

int matrixOf(const PixelBuffer& frame) {
    const AVFrame* f = frame.avFrame();
    if (f && f->colorspace == AVCOL_SPC_BT709) return SWS_CS_ITU709;
    if (f && (f->colorspace == AVCOL_SPC_SMPTE170M || f->colorspace == AVCOL_SPC_BT470BG)) return SWS_CS_ITU601;
    return frame.height() >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
}

QImage scaleWith(SwsContext*& context, const PixelBuffer& frame, QSize size, PreviewScaler::Quality quality) {
    const bool nv12 = isNV12(frame.format());
    if (!frame || (!nv12 && frame.format() != PixelFormat::bgra) || size.width() < 1 || size.height() < 1) return {};
    // A packed picture averaged down: the scaler's own path for packed sources converts the
    // whole source first and costs about six times as much (8 ms for a thumbnail of 1080p).
    if (!nv12 && quality == PreviewScaler::Quality::smooth) {
        const QImage source(frame.plane(0).data(), frame.width(), frame.height(), qsizetype(frame.bytesPerRow(0)),
                            QImage::Format_RGB32);
        QImage image = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Never a view of the frame's own memory: the picture outlives the frame.
        if (image.constBits() == source.constBits()) image = source.copy();
        return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    }
    const int flags = quality == PreviewScaler::Quality::fast ? SWS_FAST_BILINEAR : SWS_AREA;
    // The scaler's fast paths write pixel pairs: to an odd width it takes a plain path that costs
    // it four times as much (7 ms instead of 1.6 for a 1080p movie in the media view). It scales
    // to the even width, and the picture leaves out the last column.
    const int width = (size.width() + 1) & ~1;
    context = sws_getCachedContext(context, frame.width(), frame.height(), nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA, width,
                                   size.height(), AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    if (!context) return {};
    if (nv12) {
        int* inverse = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(context, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >= 0) {
            const int* coefficients = sws_getCoefficients(matrixOf(frame));
            sws_setColorspaceDetails(context, coefficients, frame.format() == PixelFormat::nv12Full ? 1 : 0, coefficients, 1,
                                     brightness, contrast, saturation);
        }
    }
    const qsizetype rowBytes = qsizetype(width) * 4;
    auto* pixels = static_cast<uchar*>(std::malloc(std::size_t(rowBytes) * std::size_t(size.height())));
    if (!pixels) return {};
    QImage image(pixels, size.width(), size.height(), rowBytes, QImage::Format_RGB32, [](void* p) { std::free(p); }, pixels);
    if (image.isNull()) {
        std::free(pixels);
        return {};
    }
    const std::uint8_t* src[4] = {frame.plane(0).data(), frame.planeCount() > 1 ? frame.plane(1).data() : nullptr, nullptr, nullptr};
    const int srcStride[4] = {int(frame.bytesPerRow(0)), frame.planeCount() > 1 ? int(frame.bytesPerRow(1)) : 0, 0, 0};
    std::uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(context, src, srcStride, 0, frame.height(), dst, dstStride) <= 0) return {};
    return image;
}

// The frame scaled, then each inset scaled to its own place and drawn over it.
QImage scaleWith(SwsContext*& context, const PixelBuffer& frame, QSize size, PreviewScaler::Quality quality,
                 const PreviewScaler::Insets& insets) {
    QImage image = scaleWith(context, frame, size, quality);
    if (image.isNull() || insets.empty()) return image;
    QPainter painter(&image);
    for (const auto& inset : insets) {
        const QRectF r(inset.rect.x() * size.width(), inset.rect.y() * size.height(), inset.rect.width() * size.width(),
                       inset.rect.height() * size.height());
        const QRect place(QPoint(int(std::lround(r.left())), int(std::lround(r.top()))),
                          QPoint(int(std::lround(r.right())) - 1, int(std::lround(r.bottom())) - 1));
        if (place.width() < 1 || place.height() < 1) continue;
        SwsContext* own = nullptr;
        const QImage part = scaleWith(own, inset.frame, place.size(), quality);
        sws_freeContext(own);
        if (!part.isNull()) painter.drawImage(place.topLeft(), part);
    }
    return image;
}

} // namespace

struct PreviewScaler::State {
    mutable std::mutex lock;
    Quality quality;
    SwsContext* context = nullptr;  // the worker's only
    struct Wanted {
        PixelBuffer frame;
        QSize size;
        double time = 0;
        Insets insets;
    };
    std::optional<Wanted> waiting;
    bool running = false;
    std::optional<Picture> done;
    std::function<void()> ready;
    std::uint64_t cleared = 0;  // moves on at each clear: a picture scaled across one is dropped

    explicit State(Quality q) : quality(q) {}
    ~State() { sws_freeContext(context); }

    // On the worker: scales what waits until nothing does.
    static void work(const std::shared_ptr<State>& self) {
        for (;;) {
            Wanted next;
            std::uint64_t generation = 0;
            {
                std::lock_guard guard(self->lock);
                if (!self->waiting) {
                    self->running = false;
                    return;
                }
                next = std::move(*self->waiting);
                self->waiting.reset();
                generation = self->cleared;
            }
            QImage image = scaleWith(self->context, next.frame, next.size, self->quality, next.insets);
            std::function<void()> ready;
            {
                std::lock_guard guard(self->lock);
                if (!image.isNull() && generation == self->cleared)
                    self->done = Picture {std::make_shared<const QImage>(std::move(image)), next.frame.plane(0).data(), next.time};
                ready = self->ready;
            }
            if (ready) DispatchQueue::main().async(ready);
        }
    }
};

PreviewScaler::PreviewScaler(Quality quality) : state_(std::make_shared<State>(quality)) {}

PreviewScaler::~PreviewScaler() {
    std::lock_guard guard(state_->lock);
    state_->waiting.reset();
    state_->ready = nullptr;
}

void PreviewScaler::offer(const PixelBuffer& frame, QSize size, double time, Insets insets) {
    if (!frame || size.width() < 1 || size.height() < 1) return;
    bool start = false;
    {
        std::lock_guard guard(state_->lock);
        state_->waiting = State::Wanted {frame, size, time, std::move(insets)};
        start = !state_->running;
        state_->running = true;
    }
    if (start) previewQueue().async([state = state_] { State::work(state); });
}

std::optional<PreviewScaler::Picture> PreviewScaler::scaleNow(const PixelBuffer& frame, QSize size, double time, const Insets& insets) {
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(state_->lock);
        if (state_->running) return std::nullopt;
        // Held like the worker holds it: an offer meanwhile waits for the worker.
        state_->running = true;
        generation = state_->cleared;
    }
    QImage image = scaleWith(state_->context, frame, size, state_->quality, insets);
    std::optional<Picture> made;
    bool start = false;
    {
        std::lock_guard guard(state_->lock);
        if (!image.isNull() && generation == state_->cleared) {
            made = Picture {std::make_shared<const QImage>(std::move(image)), frame.plane(0).data(), time};
            state_->done = made;
        }
        start = state_->waiting.has_value();
        state_->running = start;
    }
    if (start) previewQueue().async([state = state_] { State::work(state); });
    return made;
}

void PreviewScaler::settle() { previewQueue().sync([] {}); }

std::optional<PreviewScaler::Picture> PreviewScaler::latest() const {
    std::lock_guard guard(state_->lock);
    return state_->done;
}

void PreviewScaler::clear() {
    std::lock_guard guard(state_->lock);
    state_->waiting.reset();
    state_->done.reset();
    state_->cleared += 1;
}

bool PreviewScaler::busy() const {
    std::lock_guard guard(state_->lock);
    return state_->running;
}

void PreviewScaler::setOnReady(std::function<void()> ready) {
    std::lock_guard guard(state_->lock);
    state_->ready = std::move(ready);
}

QImage PreviewScaler::scaled(const PixelBuffer& frame, QSize size, Quality quality, const Insets& insets) {
    SwsContext* context = nullptr;
    QImage image = scaleWith(context, frame, size, quality, insets);
    sws_freeContext(context);
    return image;
}

} // namespace korvessa
