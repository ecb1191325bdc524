#pragma once
// Small opaque pictures of source frames (BGRA or NV12) for the studio's views, scaled on a
// shared worker so the main thread only shows what is ready. A frame offered while the worker
// is busy replaces the one waiting; the newest finished picture is kept until a newer one is
// done, so a view shows the previous picture for the few milliseconds a scale takes.
//
// Threads: every call from any thread; `onReady` runs on the main queue after each finished
// picture and must not outlive what it reaches (guard it). The worker never touches the
// scaler's owner: it holds the shared state only.

#include "Platform/PixelBuffer.hpp"

#include <QImage>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvessa {

class PreviewScaler {
public:
    enum class Quality : std::uint8_t { fast, smooth };
    explicit PreviewScaler(Quality quality = Quality::fast);
    ~PreviewScaler();
    PreviewScaler(const PreviewScaler&) = delete;
    PreviewScaler& operator=(const PreviewScaler&) = delete;

    struct Picture {
        std::shared_ptr<const QImage> image;  // RGB32
        const void* key = nullptr;            // the first plane of the frame it was made from
        double time = 0;                      // the time offered with that frame
    };

    // A picture drawn over the frame at its place (a clip its source hands apart from a still).
    struct Inset {
        PixelBuffer frame;
        QRectF rect;  // unit, origin top left
    };
    using Insets = std::vector<Inset>;

    // Scales `frame` to `size` on the worker, with `insets` over it; returns at once.
    void offer(const PixelBuffer& frame, QSize size, double time = 0, Insets insets = {});
    // Scales `frame` on the calling thread, as the worker would, and keeps it as the newest
    // picture (a view's first picture, which has nothing to show meanwhile). None while the
    // worker holds this scaler, or for a frame it cannot read.
    std::optional<Picture> scaleNow(const PixelBuffer& frame, QSize size, double time = 0, const Insets& insets = {});
    std::optional<Picture> latest() const;
    // Forgets the finished picture and the frame waiting.
    void clear();
    // True while a frame is being scaled or waits for the worker.
    bool busy() const;
    // Called on the main queue when a new picture is ready.
    void setOnReady(std::function<void()> ready);
    // Tests and benchmarks: waits until every scaler's offered frames are scaled.
    static void settle();

    // The scale itself, on the calling thread: a null picture for a format it cannot read.
    // NV12 is read with the matrix its frame is tagged with (BT.601 or BT.709), else BT.709
    // from 720 rows up, BT.601 below.
    static QImage scaled(const PixelBuffer& frame, QSize size, Quality quality = Quality::fast, const Insets& insets = {});

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace korvessa
