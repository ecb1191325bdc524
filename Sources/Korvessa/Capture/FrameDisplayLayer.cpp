#include "Korvessa/Capture/FrameDisplayLayer.hpp"

#include <QLabel>
#include <QMetaObject>
#include <QPainter>

#include <algorithm>

namespace korvessa {

FrameDisplayLayer::FrameDisplayLayer() : scaler_(std::make_unique<PreviewScaler>(PreviewScaler::Quality::smooth)) {
    scaler_->setOnReady([this, alive = lifetime_.token()] {
        if (!alive) return;
        if (QWidget* view = host()) view->update();
    });
}

FrameDisplayLayer::~FrameDisplayLayer() { scaler_->setOnReady(nullptr); }

void FrameDisplayLayer::enqueue(const PixelBuffer& frame) {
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

void FrameDisplayLayer::flush(bool removeImage) {
    {
        std::lock_guard lock(mutex_);
        if (!removeImage) return;  // nothing waits: only the newest frame is ever kept
        frame_ = {};
    }
    scaler_->clear();
}

bool FrameDisplayLayer::hasImage() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(frame_);
}

PixelBuffer FrameDisplayLayer::currentFrame() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

QWidget* FrameDisplayLayer::host() const {
    std::lock_guard lock(mutex_);
    return host_;
}

void FrameDisplayLayer::setHost(QWidget* host) {
    std::lock_guard lock(mutex_);
    host_ = host;
}

QRect FrameDisplayLayer::frame() const { return rect_; }

void FrameDisplayLayer::setFrame(const QRect& rect) {
    if (rect_ == rect) return;
    rect_ = rect;
    if (QWidget* view = host()) view->update();
}

bool FrameDisplayLayer::isHidden() const { return hidden_; }

void FrameDisplayLayer::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    if (QWidget* view = host()) view->update();
}

void FrameDisplayLayer::paint(QPainter& painter) {
    if (hidden_ || rect_.isEmpty()) return;
    const PixelBuffer frame = currentFrame();
    if (!frame) return;
    painter.fillRect(rect_, Qt::black);
    const double aspect = double(frame.width()) / std::max(frame.height(), 1);
    QRect target = rect_;
    if (aspect > double(rect_.width()) / std::max(rect_.height(), 1)) {
        const int h = int(std::lround(rect_.width() / aspect));
        target = QRect(rect_.x(), rect_.y() + (rect_.height() - h) / 2, rect_.width(), h);
    } else {
        const int w = int(std::lround(rect_.height() * aspect));
        target = QRect(rect_.x() + (rect_.width() - w) / 2, rect_.y(), w, rect_.height());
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
    if (const auto done = scaler_->latest()) painter.drawImage(target, *done->image);
}

FrameLayerHost::~FrameLayerHost() {
    for (auto* layer : layers_) layer->setHost(nullptr);
}

void FrameLayerHost::addSublayer(FrameDisplayLayer* layer) {
    if (!layer || contains(layer)) return;
    if (QWidget* old = layer->host(); old && old != view_) return;  // in another view: remove it there first
    layers_.push_back(layer);
    layer->setHost(view_);
    view_->update();
}

void FrameLayerHost::removeSublayer(FrameDisplayLayer* layer) {
    auto found = std::find(layers_.begin(), layers_.end(), layer);
    if (found == layers_.end()) return;
    layers_.erase(found);
    layer->setHost(nullptr);
    view_->update();
}

bool FrameLayerHost::contains(const FrameDisplayLayer* layer) const {
    return std::find(layers_.begin(), layers_.end(), layer) != layers_.end();
}

FrameDisplayLayer* FrameLayerHost::firstOtherThan(const FrameDisplayLayer* except) const {
    for (auto* layer : layers_)
        if (layer != except) return layer;
    return nullptr;
}

QLabel* statusLabel(const QString& text, double points, int weight, QWidget* view) {
    auto* label = new QLabel(text, view);
    QFont font = label->font();
    font.setPointSizeF(points);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return label;
}

void centreStatusLabel(QLabel& label, bool wraps) {
    const QWidget* view = label.parentWidget();
    if (!view) return;
    if (wraps) {
        // One line while it fits: a wrapping label's own size hint would break a short
        // message into a narrow block.
        label.setWordWrap(true);
        const int available = std::max(40, view->width() - 12);
        label.setMaximumWidth(available);
        const int natural = label.fontMetrics().horizontalAdvance(label.text()) + 2 * label.margin() + 4;
        const int width = std::min(available, natural);
        label.resize(width, label.heightForWidth(width));
    } else {
        label.adjustSize();
    }
    label.move((view->width() - label.width()) / 2, (view->height() - label.height()) / 2);
}

void FrameLayerHost::paint(QPainter& painter) {
    for (auto* layer : layers_) layer->paint(painter);
}

QImage imageOf(const PixelBuffer& frame, QSize size) { return PreviewScaler::scaled(frame, size, PreviewScaler::Quality::smooth); }

} // namespace korvessa
