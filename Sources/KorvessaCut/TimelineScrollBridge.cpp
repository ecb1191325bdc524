/*
 * Turns wheel movement over the timeline or the video, and the zoom shortcuts, into zoom and pan
 * actions. Both classes filter the events of the whole application and use scrollIsOver() to pick
 * out their own wheels. The bridge handles those over its area itself; the forwarder posts those
 * over the video as a notification, which the bridge observes and sends through the same apply().
 * The keys dx, dy and option must therefore match on both sides.
 */
#include "KorvessaCut/TimelineScrollBridge.hpp"

#include "KorvessaCut/CutRange.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>

namespace korvessa {

TimelineScroll TimelineScroll::from(const QWheelEvent& event) {
    TimelineScroll scroll;
    // Pixel distances are used as they come. A device that reports only angles gives 10 for a full
    // notch of 120 and 2.5 for a fine step of 30.
    if (!event.pixelDelta().isNull()) {
        scroll.dx = event.pixelDelta().x();
        scroll.dy = event.pixelDelta().y();
    } else {
        // One notch is 120 eighths of a degree.
        scroll.dx = event.angleDelta().x() / 120.0 * 10;
        scroll.dy = event.angleDelta().y() / 120.0 * 10;
    }
    scroll.option = event.modifiers().testFlag(Qt::AltModifier);
    return scroll;
}

bool scrollIsOver(const QWidget* area, QObject* receiver, const QWheelEvent& event) {
    auto* widget = qobject_cast<QWidget*>(receiver);
    // An application-wide filter also sees events sent to objects that are not widgets; those are
    // left alone.
    if (!area || !widget || !area->isVisible() || widget->window() != area->window()) return false;
    // The pointer's position decides, not the receiver, so a wheel sent to a child or to a widget
    // lying over the area counts too.
    const QPoint local = area->mapFromGlobal(event.globalPosition().toPoint());
    return area->rect().contains(local);
}

TimelineScrollBridge::TimelineScrollBridge(QWidget* area, Actions actions) : area_(area), actions_(std::move(actions)) {
    qApp->installEventFilter(this);
    observer_ = NotificationCenter::defaultCenter().addObserver(
        std::string(CutNotifications::timelineScroll), nullptr, nullptr, [this](const Notification& note) {
            // A notification names no window, so only a bridge in the active window acts on it.
            if (!area_ || !area_->window()->isActiveWindow()) return;
            const auto number = [&](const char* key) {
                const auto it = note.userInfo.find(key);
                // A missing or non-numeric value counts as 0 instead of failing in the conversion.
                return it != note.userInfo.end() && it->is_number() ? it->get<double>() : 0.0;
            };
            const auto option = note.userInfo.find("option");
            apply({number("dx"), number("dy"), option != note.userInfo.end() && option->is_boolean() && option->get<bool>()});
        });
}

TimelineScrollBridge::~TimelineScrollBridge() {
    // The application object may already be gone when widgets are torn down late.
    if (qApp) qApp->removeEventFilter(this);
}

void TimelineScrollBridge::apply(const TimelineScroll& scroll) {
    if (scroll.option) {
        // Some platforms report a vertical wheel as horizontal while Alt is held, so dx stands in
        // when dy is 0.
        if (actions_.zoomBy) actions_.zoomBy(scroll.dy != 0 ? scroll.dy : scroll.dx);
        return;
    }
    // Only the stronger axis pans: dx 6 with dy -2 pans by 6, and a tie takes dy.
    if (actions_.pan) actions_.pan(std::fabs(scroll.dy) < std::fabs(scroll.dx) ? scroll.dx : scroll.dy);
}

bool TimelineScrollBridge::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        const auto& wheel = static_cast<const QWheelEvent&>(*event);
        if (!scrollIsOver(area_, watched, wheel)) return false;
        // Acted on after the current event, like every other input of the editor.
        QTimer::singleShot(0, this, [this, scroll = TimelineScroll::from(wheel)] { apply(scroll); });
        // Consumed, so that nothing under the pointer scrolls as well.
        return true;
    }
    if (event->type() == QEvent::KeyPress && area_ && area_->isVisible()) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != area_->window() || !area_->window()->isActiveWindow()) return false;
        // Qt reports the Command key as this modifier on macOS by default. Other modifiers may be
        // held too, as many keyboards need Shift for plus.
        if (!(key.modifiers() & Qt::ControlModifier)) return false;
        if (key.key() == Qt::Key_Minus && actions_.zoomOut) {
            actions_.zoomOut();
            return true;
        }
        // Both keys count, because plus often shares its key with the equals sign. Without a
        // handler the key goes on to its receiver.
        if ((key.key() == Qt::Key_Equal || key.key() == Qt::Key_Plus) && actions_.zoomIn) {
            actions_.zoomIn();
            return true;
        }
    }
    return false;
}

VideoScrollForwarder::VideoScrollForwarder(QWidget* video) : video_(video) { qApp->installEventFilter(this); }

VideoScrollForwarder::~VideoScrollForwarder() {
    if (qApp) qApp->removeEventFilter(this);
}

bool VideoScrollForwarder::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) return false;
    const auto& wheel = static_cast<const QWheelEvent&>(*event);
    if (!scrollIsOver(video_, watched, wheel)) return false;
    const TimelineScroll scroll = TimelineScroll::from(wheel);
    // Sends values already converted by from(), so a video scroll moves the timeline by the same
    // amount as one made over it.
    NotificationCenter::defaultCenter().post(std::string(CutNotifications::timelineScroll), nullptr,
                                             {{"dx", scroll.dx}, {"dy", scroll.dy}, {"option", scroll.option}});
    return true;
}

} // namespace korvessa
