#include "Guest/Sources/ProgramScreen.hpp"

#include <QMetaObject>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace korvessa {

ProgramPicture::ProgramPicture() : scaler_(std::make_unique<PreviewScaler>(PreviewScaler::Quality::smooth)) {
    scaler_->setOnReady([this, alive = lifetime_.token()] {
        if (!alive) return;
        if (QWidget* view = host()) view->update();
    });
}

ProgramPicture::~ProgramPicture() { scaler_->setOnReady(nullptr); }

void ProgramPicture::enqueue(const PixelBuffer& frame) {
    QSize size;
    QWidget* view = nullptr;
    {
        std::lock_guard lock(mutex_);
        frame_ = frame;
        size = wanted_;
        view = host_;
    }
    if (size.isValid() && !size.isEmpty())
        scaler_->offer(frame, size);
    else if (view)
        QMetaObject::invokeMethod(view, [view] { view->update(); }, Qt::QueuedConnection);  // paint finds the size
}

PixelBuffer ProgramPicture::currentFrame() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

bool ProgramPicture::hasImage() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(frame_);
}

void ProgramPicture::flush(bool removeImage) {
    {
        std::lock_guard lock(mutex_);
        if (!removeImage) return;
        frame_ = {};
    }
    scaler_->clear();
}

QWidget* ProgramPicture::host() const {
    std::lock_guard lock(mutex_);
    return host_;
}

void ProgramPicture::setHost(QWidget* view) {
    std::lock_guard lock(mutex_);
    host_ = view;
}

void ProgramPicture::paint(QPainter& painter, const QRect& rect) {
    if (rect.isEmpty()) return;
    const PixelBuffer frame = currentFrame();
    if (!frame) return;
    painter.fillRect(rect, Qt::black);
    const double aspect = double(frame.width()) / std::max(frame.height(), 1);
    QRect target = rect;
    if (aspect > double(rect.width()) / std::max(rect.height(), 1)) {
        const int h = int(std::lround(rect.width() / aspect));
        target = QRect(rect.x(), rect.y() + (rect.height() - h) / 2, rect.width(), h);
    } else {
        const int w = int(std::lround(rect.height() * aspect));
        target = QRect(rect.x() + (rect.width() - w) / 2, rect.y(), w, rect.height());
    }
    // Scaling to the painted size keeps large pictures cheap in the small mini panel.
    const QSize size = target.size().boundedTo(QSize(frame.width(), frame.height())).expandedTo(QSize(1, 1));
    bool resized = false;
    {
        std::lock_guard lock(mutex_);
        resized = wanted_ != size;
        wanted_ = size;
    }
    if (resized) scaler_->offer(frame, size);
    if (const auto done = scaler_->latest()) painter.drawImage(target, *done->image);
}

void ProgramScreen::show(const PixelBuffer& picture, std::uint32_t) {
    if (!picture) return;
    layer_.enqueue(picture);
    shown_.fetch_add(1);
}

void ProgramScreen::reset() {
    layer_.flush(true);
    if (QWidget* view = layer_.host()) view->update();
}

} // namespace korvessa
