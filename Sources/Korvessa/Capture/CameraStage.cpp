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
    label_ = statusLabel({}, 42, QFont::DemiBold, this);
    label_->hide();
}

bool CameraStage::hasDisplayLayer() const { return layers_.firstOtherThan(&preview_) != nullptr; }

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
    if (FrameDisplayLayer* display = layers_.firstOtherThan(&preview_)) {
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
    centreStatusLabel(*label_, false);
    update();
}

void CameraStage::refreshPicture() { layoutContents(); }

void CameraStage::showMessage(const std::optional<QString>& text) {
    if (text) {
        label_->setText(*text);
        centreStatusLabel(*label_, false);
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
