#include "Korvessa/Capture/CameraStage.hpp"

#include "Korvessa/Capture/ViewGeometry.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"

#include <QPainter>

#include <algorithm>

namespace korvessa {

CameraStage::CameraStage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    layers_.addSublayer(&preview_);
    preview_.setHidden(true);
    label_ = new QLabel(this);
    QFont font = label_->font();
    font.setPointSizeF(42);
    font.setWeight(QFont::DemiBold);
    label_->setFont(font);
    label_->setAlignment(Qt::AlignCenter);
    label_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label_->hide();
}

bool CameraStage::hasDisplayLayer() const {
    return std::any_of(layers_.sublayers().begin(), layers_.sublayers().end(),
                       [this](const FrameDisplayLayer* layer) { return layer != &preview_; });
}

void CameraStage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContents();
}

void CameraStage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    layers_.paint(painter);
}

void CameraStage::layoutContents() {
    const Rect bounds = ViewGeometry::bounds(*this);
    const auto placed = CameraFraming::placement(crop, videoAspect, bounds);
    FrameDisplayLayer* display = nullptr;
    for (FrameDisplayLayer* layer : layers_.sublayers())
        if (layer != &preview_) {
            display = layer;
            break;
        }
    if (display) {
        display->setFrame(ViewGeometry::widgetPixels(placed.layer, height()));
        pictureFrame_ = placed.picture;
    } else if (preview_.isHidden()) {
        preview_.setFrame(rect());
        pictureFrame_ = {};
    } else {
        preview_.setFrame(ViewGeometry::widgetPixels(placed.layer, height()));
        pictureFrame_ = placed.picture;
    }
    // Nothing meaningful shows in a collapsed view.
    if (!(bounds.width > 2) || !(bounds.height > 2)) pictureFrame_ = {};
    label_->adjustSize();
    label_->move((width() - label_->width()) / 2, (height() - label_->height()) / 2);
    update();
}

void CameraStage::refreshPicture() { layoutContents(); }

void CameraStage::showMessage(const std::optional<QString>& text) {
    if (text) {
        label_->setText(*text);
        label_->show();
        preview_.setHidden(true);
    } else {
        label_->hide();
        preview_.setHidden(hasDisplayLayer());
    }
    refreshPicture();
}

std::optional<QString> CameraStage::message() const {
    if (label_->isHidden()) return std::nullopt;
    return label_->text();
}

void CameraStage::applyLook(const Rect& rect) {
    crop = rect;
    refreshPicture();
}

} // namespace korvessa
