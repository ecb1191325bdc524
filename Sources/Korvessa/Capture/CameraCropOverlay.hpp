#pragma once
// The crop frame drawn over a live picture: the operator drags the part of the picture the
// program shows; after a pause the panel zooms into it, a click shows the whole picture
// again, a double-click resets it. Rectangles are unit rectangles of the picture with y up
// (0 at the picture's bottom), the same crops the scene model stores.

#include "KorvessaCore/Scene/Geometry.hpp"
#include "Platform/Signal.hpp"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>

namespace korvessa {

class CameraCropOverlay : public QWidget {
public:
    enum class Edge { minX, maxX, minY, maxY };
    struct Drag {
        enum class Kind { move, resize, create } kind = Kind::move;
        Rect startCrop;
        Point start;  // view point (y up) where the gesture began
        std::set<Edge> edges;
    };

    explicit CameraCropOverlay(QWidget* parent = nullptr);

    double aspect() const { return aspect_; }
    void setAspect(double aspect);
    const Rect& crop() const { return crop_; }
    // Sets the crop without telling onCrop (hosts apply stored or programmatic crops).
    void setCrop(const Rect& crop);
    const Rect& shown() const { return shown_; }
    bool passesClicks() const { return passesClicks_; }
    void setPassesClicks(bool passes) { passesClicks_ = passes; }
    bool fillsBounds() const { return fillsBounds_; }
    void setFillsBounds(bool fills);
    // Off: the overlay leaves what its host widget painted beneath it (hosts that draw the picture
    // themselves); on (the default) it clears its area for a picture shown by a layer below.
    void setClearsBeneath(bool clears) { clearsBeneath_ = clears; }
    // Off: the panel keeps showing the whole picture after a pause (a host that cannot zoom its
    // own view into the crop).
    void setZoomsIntoCrop(bool zooms) { zoomsIntoCrop_ = zooms; }

    // The operator chose a crop; and the part of the picture the panel shows changed.
    Signal<const Rect&> onCrop;
    Signal<const Rect&> onLook;

    void pictureChanged();
    void showWholePicture();
    void setBreathes(bool breathes);
    bool breathes() const { return breathesIdle_; }
    // The crop box in view coordinates (y up).
    Rect currentBox() const;
    // The picture's rectangle in view coordinates (y up).
    Rect visiblePicture() const;

    bool focusing() const { return focusing_; }
    bool settling() const { return settleTimer_.isActive(); }
    bool zooming() const { return lookTimer_.isActive(); }
    bool pulsing() const { return pulse_.isActive(); }
    const std::optional<Drag>& drag() const { return drag_; }

    // The view point (y up) of a widget position, and back.
    Point viewPoint(const QPointF& position) const;
    QPointF widgetPoint(const Point& point) const;
    // Whether a press at this widget position belongs to the overlay.
    bool hits(const QPointF& position) const;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void press(QMouseEvent* event, int clickCount);
    void reset();
    void scheduleSettle();
    void fillPanel();
    void lookTick();
    void startPulse();
    void stopPulse();
    void pulseTick();
    void forwardClick(QMouseEvent* event);
    Rect wholePicture() const;  // the picture fitted in the bounds, ignoring `shown`
    std::set<Edge> edgesAt(const Point& point, const Rect& box) const;
    void strokeFocus(class QPainter& painter, const Rect& box);
    QRectF widgetRect(const Rect& rect) const;

    double aspect_ = 16.0 / 9.0;
    Rect crop_ {0, 0, 1, 1};
    Rect shown_ {0, 0, 1, 1};
    bool passesClicks_ = false;
    bool fillsBounds_ = false;
    bool clearsBeneath_ = true;
    bool zoomsIntoCrop_ = true;
    std::optional<Drag> drag_;
    QPointF downPoint_;  // window coordinates
    bool dragMoved_ = false;
    Rect cropAtDown_ {0, 0, 1, 1};
    double focusBegan_ = 0;
    bool focusing_ = false;
    QTimer pulse_;
    int pulseTick_ = 0;
    bool breathesIdle_ = false;
    QTimer settleTimer_;
    QTimer lookTimer_;
    Rect lookFrom_ {0, 0, 1, 1};
    double lookStart_ = 0;
};

} // namespace korvessa
