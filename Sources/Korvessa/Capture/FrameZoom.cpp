#include "Korvessa/Capture/FrameZoom.hpp"

#include "Korvessa/Capture/CameraMonitor.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"

#include <QEvent>

namespace korvessa {

namespace {
// The program-mute overlays of the audio desk stay above the crop frame.
bool isMuteOverlay(const QWidget* view) {
    return view->objectName() == QLatin1String("ProgramMuteOverlay") ||
           QByteArray(view->metaObject()->className()).endsWith("ProgramMuteOverlay");
}
} // namespace

FrameZoom::FrameZoom(std::string key, bool passesClicks) : defaultsKey_(std::move(key)) {
    overlay_ = new CameraCropOverlay();
    crop_ = CameraFraming::load(defaultsKey_);
    const Rect previous = overlay_->crop();
    overlay_->setCrop(crop_);
    if (previous != crop_) overlay_->pictureChanged();
    overlay_->setPassesClicks(passesClicks);
    overlay_->setToolTip(CameraMonitor::frameTip);
    overlayLinks_ += overlay_->onCrop.connect([this](const Rect& rect) { update(rect); });
    overlay_->hide();
}

FrameZoom::~FrameZoom() {
    if (host_) host_->removeEventFilter(this);
    delete overlay_.data();
}

Connection FrameZoom::watchLook(std::function<void(const Rect&)> slot) {
    slot(overlay_->shown());
    return overlay_->onLook.connect(std::move(slot));
}

void FrameZoom::attach(QWidget* view) {
    if (!view) return;
    if (host_ && host_ != view) host_->removeEventFilter(this);
    host_ = view;
    view->installEventFilter(this);
    const bool wasHidden = overlay_->isHidden();
    const auto siblings = view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    const bool topmost = overlay_->parentWidget() == view && !siblings.isEmpty() && siblings.last() == overlay_.data();
    if (!topmost) {
        overlay_->setParent(view);
        overlay_->raise();
        overlay_->setVisible(!wasHidden);
    }
    overlay_->setGeometry(view->rect());
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (isMuteOverlay(child)) child->raise();
}

bool FrameZoom::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize && overlay_) overlay_->setGeometry(host_->rect());
    return false;
}

void FrameZoom::update(const Rect& rect) {
    crop_ = CameraFraming::clamp(rect);
    const Rect previous = overlay_->crop();
    overlay_->setCrop(crop_);
    if (previous != crop_) overlay_->pictureChanged();
    CameraFraming::store(crop_, defaultsKey_);
    if (CameraFraming::isFull(crop_)) {
        if (!overlay_->isHidden()) {
            overlay_->hide();
            overlay_->setBreathes(false);
            onVisibility(false);
        }
    } else if (overlay_->isHidden() && overlay_->parentWidget()) {
        // Without a view to frame the overlay would be a window of its own.
        overlay_->show();
        overlay_->setBreathes(breathes);
        onVisibility(true);
    }
    onChange(crop_);
}

} // namespace korvessa
