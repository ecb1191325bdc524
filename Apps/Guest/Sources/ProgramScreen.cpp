/*
 * Passes decoded pictures to a FittedFrame, whose callback repaints the attached widget, if there
 * is one: through Qt's event queue when `queued` is set, since widgets belong to the GUI thread,
 * and directly otherwise.
 */
#include "Guest/Sources/ProgramScreen.hpp"

#include <QMetaObject>
#include <QWidget>

namespace korvessa {

ProgramPicture::ProgramPicture()
    : picture_([this](bool queued) {
          QWidget* view = host();
          if (!view) return;
          if (queued) QMetaObject::invokeMethod(view, [view] { view->update(); }, Qt::QueuedConnection);
          else view->update();
      }) {}

void ProgramPicture::flush(bool removeImage) {
    if (removeImage) picture_.clear();
}

QWidget* ProgramPicture::host() const {
    std::lock_guard lock(mutex_);
    return host_;
}

void ProgramPicture::setHost(QWidget* view) {
    std::lock_guard lock(mutex_);
    host_ = view;
}

void ProgramScreen::show(const PixelBuffer& picture, std::uint32_t) {
    // An empty picture is neither shown nor counted; the previous one stays.
    if (!picture) return;
    layer_.enqueue(picture);
    shown_.fetch_add(1);
}

void ProgramScreen::reset() {
    layer_.flush(true);
    if (QWidget* view = layer_.host()) view->update();
}

} // namespace korvessa
