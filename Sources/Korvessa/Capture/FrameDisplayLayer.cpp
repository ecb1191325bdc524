#include "Korvessa/Capture/FrameDisplayLayer.hpp"

#include <QLabel>
#include <QMetaObject>
#include <QPainter>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>

namespace korvessa {

void FrameDisplayLayer::enqueue(const PixelBuffer& frame) {
    std::lock_guard lock(mutex_);
    frame_ = frame;
    if (host_) QMetaObject::invokeMethod(host_, [view = host_] { view->update(); }, Qt::QueuedConnection);
}

void FrameDisplayLayer::flush(bool removeImage) {
    {
        std::lock_guard lock(mutex_);
        if (!removeImage) return;  // nothing waits: only the newest frame is ever kept
        frame_ = {};
    }
    image_ = {};
    imageSource_ = {};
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
    if (imageSource_.avFrame() != frame.avFrame() || image_.size() != size) {
        image_ = imageOf(frame, size);
        imageSource_ = frame;
    }
    if (!image_.isNull()) painter.drawImage(target, image_);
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

QImage imageOf(const PixelBuffer& frame, QSize size) {
    if (!frame || size.isEmpty()) return {};
    QImage image(size, QImage::Format_RGB32);
    const bool nv12 = frame.format() == PixelFormat::nv12Video || frame.format() == PixelFormat::nv12Full;
    if (!nv12 && frame.format() != PixelFormat::bgra) return {};
    SwsContext* sws = sws_getContext(frame.width(), frame.height(), nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA,
                                     size.width(), size.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                     nullptr);
    if (!sws) return {};
    if (nv12) {
        int* inv = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, b = 0, c = 0, s = 0;
        if (sws_getColorspaceDetails(sws, &inv, &srcRange, &table, &dstRange, &b, &c, &s) >= 0) {
            const int* coefficients = sws_getCoefficients(frame.height() >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601);
            sws_setColorspaceDetails(sws, coefficients, frame.format() == PixelFormat::nv12Full ? 1 : 0, coefficients,
                                     1, b, c, s);
        }
    }
    const std::uint8_t* src[4] = {frame.plane(0).data(), frame.planeCount() > 1 ? frame.plane(1).data() : nullptr,
                                  nullptr, nullptr};
    const int srcStride[4] = {int(frame.bytesPerRow(0)), frame.planeCount() > 1 ? int(frame.bytesPerRow(1)) : 0, 0, 0};
    std::uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, frame.height(), dst, dstStride);
    sws_freeContext(sws);
    return image;
}

} // namespace korvessa
