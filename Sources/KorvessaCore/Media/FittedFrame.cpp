/*
 * Keeps the latest frame and the size it was last painted at, and lets a scaler make the picture
 * in between. A frame goes to the scaler at once when a size is known; otherwise a repaint is
 * asked for, and paint works out the size and offers the frame itself. The mutex guards the frame
 * and the size, and is released before the scaler or the callback is called.
 */
#include "KorvessaCore/Media/FittedFrame.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace korvessa {

FittedFrame::FittedFrame(std::function<void(bool)> repaint)
    : repaint_(std::move(repaint)), scaler_(std::make_unique<PreviewScaler>(PreviewScaler::Quality::smooth)) {
    // The token is tested before repaint_ is touched, for a callback that runs after this object
    // is gone.
    scaler_->setOnReady([this, alive = lifetime_.token()] {
        if (alive && repaint_) repaint_(false);
    });
}

FittedFrame::~FittedFrame() { scaler_->setOnReady(nullptr); }

void FittedFrame::enqueue(const PixelBuffer& frame) {
    QSize size;
    {
        std::lock_guard lock(mutex_);
        frame_ = frame;
        size = wanted_;
    }
    if (size.isValid() && !size.isEmpty())
        scaler_->offer(frame, size);
    else if (repaint_)
        repaint_(true);  // paint finds the size
}

bool FittedFrame::hasImage() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(frame_);
}

PixelBuffer FittedFrame::currentFrame() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

// The wanted size stays, so the next frame can go to the scaler without waiting for a paint.
void FittedFrame::clear() {
    {
        std::lock_guard lock(mutex_);
        frame_ = {};
    }
    scaler_->clear();
}

void FittedFrame::paint(QPainter& painter, const QRect& rect) {
    if (rect.isEmpty()) return;
    const PixelBuffer frame = currentFrame();
    if (!frame) return;
    painter.fillRect(rect, Qt::black);
    const double aspect = double(frame.width()) / std::max(frame.height(), 1);
    QRect target = rect;
    // A frame wider than the rect takes its full width: 1920x1080 in 800x800 gives a height of
    // 450, placed 175 down.
    if (aspect > double(rect.width()) / std::max(rect.height(), 1)) {
        const int h = int(std::lround(rect.width() / aspect));
        target = QRect(rect.x(), rect.y() + (rect.height() - h) / 2, rect.width(), h);
    } else {
        const int w = int(std::lround(rect.height() * aspect));
        target = QRect(rect.x() + (rect.width() - w) / 2, rect.y(), w, rect.height());
    }
    // Converting to the painted size keeps large frames cheap in small views.
    const QSize size = target.size().boundedTo(QSize(frame.width(), frame.height())).expandedTo(QSize(1, 1));
    bool resized = false;
    {
        std::lock_guard lock(mutex_);
        resized = wanted_ != size;
        wanted_ = size;
    }
    if (resized) scaler_->offer(frame, size);
    // After a resize this may still be the picture of the former size; it is stretched into the
    // target until the new one is ready.
    if (const auto done = scaler_->latest()) painter.drawImage(target, *done->image);
}

} // namespace korvessa
