#include "Korvessa/Capture/CameraMonitor.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Korvessa/Capture/ViewGeometry.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"

#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace korvessa {

CameraMonitor::CameraMonitor(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    layers_.addSublayer(&preview_);
    preview_.setHidden(true);

    framing_ = new CameraCropOverlay(this);
    framing_->setToolTip(frameTip);
    framing_->hide();
    framingLinks_ += framing_->onLook.connect([this](const Rect&) { layoutContents(); });
    framingLinks_ += framing_->onCrop.connect([this](const Rect& crop) { onCrop(crop); });

    label_ = statusLabel(QString::fromStdString(L10n::t("camera.waiting")), 16, QFont::Medium, this);
}

void CameraMonitor::setVideoAspect(double aspect) {
    videoAspect_ = aspect;
    framing_->setAspect(aspect);
    framing_->update();
    layoutContents();
}

void CameraMonitor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContents();
}

void CameraMonitor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    layers_.paint(painter);
}

bool CameraMonitor::hasDisplayLayer() const { return layers_.firstOtherThan(&preview_) != nullptr; }

void CameraMonitor::layoutContents() {
    const Rect bounds = ViewGeometry::bounds(*this);
    const Rect shown = framing_->shown();
    const Rect frame =
        CameraFraming::isFull(shown) ? bounds : CameraFraming::placement(shown, videoAspect_, bounds).layer;
    for (FrameDisplayLayer* layer : layers_.sublayers()) layer->setFrame(ViewGeometry::widgetPixels(frame, height()));
    framing_->setGeometry(rect());
    framing_->setAspect(videoAspect_);
    framing_->update();
    centreStatusLabel(*label_, true);
    update();
}

void CameraMonitor::showMessage(const std::optional<QString>& text) {
    if (text) {
        label_->setText(*text);
        label_->show();
        preview_.setHidden(true);
        framing_->hide();
    } else {
        label_->hide();
        preview_.setHidden(hasDisplayLayer());
        framing_->setVisible(showsFrame);
    }
    layoutContents();
}

std::optional<QString> CameraMonitor::message() const {
    if (label_->isHidden()) return std::nullopt;
    return label_->text();
}

Rect CameraMonitor::visiblePicture() const {
    const Rect bounds = ViewGeometry::bounds(*this);
    if (!(bounds.width > 2) || !(bounds.height > 2)) return bounds;
    const Rect shown = framing_->shown();
    if (CameraFraming::isFull(shown)) return CameraFraming::videoRect(videoAspect_, bounds);
    return CameraFraming::placement(shown, videoAspect_, bounds).picture;
}

Rect CameraMonitor::cropFrame() const {
    const Rect c = CameraFraming::clamp(framing_->crop()), s = CameraFraming::clamp(framing_->shown());
    const Rect p = visiblePicture();
    return {p.minX() + (c.minX() - s.minX()) / s.width * p.width, p.minY() + (c.minY() - s.minY()) / s.height * p.height,
            c.width / s.width * p.width, c.height / s.height * p.height};
}

std::optional<QRect> CameraMonitor::frameLayerFrame() const {
    for (const FrameDisplayLayer* layer : layers_.sublayers())
        if (layer != &preview_ && !layer->isHidden()) return layer->frame();  // the first shown frame display
    return std::nullopt;
}

} // namespace korvessa
