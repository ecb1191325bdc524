#include "Korvessa/Capture/FrameDisplayLayer.hpp"

#include <QLabel>
#include <QMetaObject>
#include <QPainter>

#include <algorithm>

namespace korvessa {

FrameDisplayLayer::FrameDisplayLayer()
    : picture_([this](bool queued) {
          QWidget* view = host();
          if (!view) return;
          if (queued) QMetaObject::invokeMethod(view, [view] { view->update(); }, Qt::QueuedConnection);
          else view->update();
      }) {}

FrameDisplayLayer::~FrameDisplayLayer() = default;

void FrameDisplayLayer::enqueue(const PixelBuffer& frame) { picture_.enqueue(frame); }

void FrameDisplayLayer::flush(bool removeImage) {
    if (removeImage) picture_.clear();  // nothing waits: only the newest frame is ever kept
}

bool FrameDisplayLayer::hasImage() const { return picture_.hasImage(); }

PixelBuffer FrameDisplayLayer::currentFrame() const { return picture_.currentFrame(); }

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
    picture_.paint(painter, rect_);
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
