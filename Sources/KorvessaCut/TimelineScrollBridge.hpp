#pragma once
// Wheel and trackpad scrolling for the timeline, through an application event filter: over the
// timeline a scroll pans it by its dominant direction, or zooms it while Alt (Option) is held;
// over the video the forwarder passes the scroll on as "KorvessaCut.timelineScroll", which the
// timeline follows while its window is the active one. Handled scrolls are swallowed, so the
// scroll area and the player never see them; clicks are never touched. Ctrl with "-" or "="
// (Command on the original keyboards) zooms out and in while the timeline's window is active.

#include "Platform/NotificationCenter.hpp"

#include <QObject>
#include <QPointer>

#include <functional>

class QWheelEvent;
class QWidget;

namespace korvessa {

struct TimelineScroll {
    double dx = 0;
    double dy = 0;
    bool option = false;

    // Precise deltas as they come; a notched wheel moves 10 points per step.
    static TimelineScroll from(const QWheelEvent& event);
};

class TimelineScrollBridge : public QObject {
public:
    struct Actions {
        std::function<void(double delta)> zoomBy;
        std::function<void(double delta)> pan;
        std::function<void()> zoomIn;
        std::function<void()> zoomOut;
    };

    // Watches scrolls over `area` (the timeline's track) from now until destruction.
    TimelineScrollBridge(QWidget* area, Actions actions);
    ~TimelineScrollBridge() override;

    // Option: zoom by dy (dx when dy is 0); otherwise pan by the larger of dx and dy (dy on ties).
    void apply(const TimelineScroll& scroll);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> area_;
    Actions actions_;
    NotificationObserver observer_;
};

class VideoScrollForwarder : public QObject {
public:
    // Forwards scrolls over `video` from now until destruction.
    explicit VideoScrollForwarder(QWidget* video);
    ~VideoScrollForwarder() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> video_;
};

// Whether a wheel event delivered to `receiver` falls inside `area` of the same window.
bool scrollIsOver(const QWidget* area, QObject* receiver, const QWheelEvent& event);

} // namespace korvessa
