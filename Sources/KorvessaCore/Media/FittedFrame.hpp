#pragma once
// The newest frame handed in and its picture, scaled on a worker to the size it was last
// painted at and drawn fitted (aspect fit, centred) over black. It holds one frame only, so it
// never backs up behind a slow view, and painting only draws what is ready.

#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/PixelBuffer.hpp"

#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <mutex>

class QPainter;

namespace korvessa {

class FittedFrame {
public:
    // `repaint(queued)` asks the view to paint again: on the main queue when a scaled picture is
    // ready (`queued` false), from the enqueuing thread when a frame comes before any painted
    // size is known (`queued` true: the view's paint must be posted to its own thread).
    explicit FittedFrame(std::function<void(bool queued)> repaint);
    ~FittedFrame();
    FittedFrame(const FittedFrame&) = delete;
    FittedFrame& operator=(const FittedFrame&) = delete;

    // Any thread.
    void enqueue(const PixelBuffer& frame);
    bool hasImage() const;
    PixelBuffer currentFrame() const;
    // The frame and its picture go.
    void clear();
    // Main thread: the frame fitted into `rect` over black; nothing without a frame.
    void paint(QPainter& painter, const QRect& rect);

private:
    mutable std::mutex mutex_;
    PixelBuffer frame_;
    QSize wanted_;  // the painted size, under the mutex
    std::function<void(bool)> repaint_;
    std::unique_ptr<PreviewScaler> scaler_;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
