#include "Korvessa/Capture/ScreenPicture.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Korvessa/Capture/FrameDisplayLayer.hpp"

#include "Korvessa/Capture/ViewGeometry.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace korvessa {

ScreenPicture::ScreenPicture(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    label_ = statusLabel(QString::fromStdString(L10n::t("screen.waiting")), 16, QFont::Medium, this);
}

void ScreenPicture::show(const PixelBuffer& surface) {
    if (!surface) return;
    const double ratio = double(surface.width()) / std::max(surface.height(), 1);
    if (std::abs(ratio - contentAspect_) > 0.01) {
        contentAspect_ = ratio;
        onAspect(ratio);
    }
    lastSurface_ = surface;
    contents_ = surface;
    label_->hide();
    update();
}

void ScreenPicture::showPictureState() {
    label_->hide();
    layoutContents();
}

void ScreenPicture::showMessage(const QString& text, bool dropSurface) {
    label_->setText(text);
    label_->show();
    contents_ = {};
    if (dropSurface) lastSurface_ = {};
    layoutContents();
}

void ScreenPicture::applyLook(const Rect& crop) {
    outputCrop = crop;
    layoutContents();
}

void ScreenPicture::setCornerRadius(double radius) {
    radius = std::max(0.0, radius);
    if (radius == cornerRadius_) return;
    cornerRadius_ = radius;
    // Square, the picture covers itself; rounded, the parent paints the corners first.
    setAttribute(Qt::WA_OpaquePaintEvent, radius == 0);
    update();
}

void ScreenPicture::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContents();
}

void ScreenPicture::layoutContents() {
    const Rect bounds = ViewGeometry::bounds(*this);
    const bool whole = std::abs(outputCrop.x) < 0.0001 && std::abs(outputCrop.y) < 0.0001 &&
                       std::abs(outputCrop.width - 1) < 0.0001 && std::abs(outputCrop.height - 1) < 0.0001;
    if (whole) {
        layerFrame_ = rect();
        pictureFrame_ = bounds;
    } else {
        const auto placed = CameraFraming::placement(outputCrop, contentAspect_, bounds);
        layerFrame_ = ViewGeometry::widgetPixels(placed.layer, height());
        pictureFrame_ = placed.picture;
    }
    centreStatusLabel(*label_, true);
    update();
}

void ScreenPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (cornerRadius_ > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipPath(clip);
    }
    painter.fillRect(rect(), Qt::black);
    if (!contents_ || contents_.format() != PixelFormat::bgra || layerFrame_.isEmpty()) return;
    // The frame is drawn straight from its memory, fitted inside the layer keeping its shape.
    const QImage image(contents_.plane(0).data(), contents_.width(), contents_.height(),
                       static_cast<qsizetype>(contents_.bytesPerRow(0)), QImage::Format_RGB32);
    const double aspect = double(contents_.width()) / std::max(contents_.height(), 1);
    QRectF target = layerFrame_;
    if (aspect > target.width() / std::max(target.height(), 1.0)) {
        const double h = target.width() / aspect;
        target = QRectF(target.x(), target.y() + (target.height() - h) / 2, target.width(), h);
    } else {
        const double w = target.height() * aspect;
        target = QRectF(target.x() + (target.width() - w) / 2, target.y(), w, target.height());
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.width() * 2 >= contents_.width());
    painter.drawImage(target, image);
}

} // namespace korvessa
