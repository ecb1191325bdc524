/*
 * Draws the crop box over the camera picture and turns mouse drags into a new crop. crop_ is the
 * chosen rectangle and shown_ the part of the picture in view, both as fractions of the picture
 * with y pointing up. A press picks the kind of drag, each move clamps the new crop and emits
 * onCrop, and the release starts a wait, after which the view glides into the crop and reports
 * each step through onLook. Changing the crop brings the whole picture back first. A separate
 * timer repaints the corner marks while they are animated.
 */
#include "Korvessa/Capture/CameraCropOverlay.hpp"

#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "Platform/HostClock.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace korvessa {
namespace {

constexpr Rect kFull {0, 0, 1, 1};
constexpr double kFocusSeconds = 0.55;

bool containsPoint(const Rect& r, const Point& p) {
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

Rect grown(const Rect& r, double by) { return {r.minX() - by, r.minY() - by, r.width + 2 * by, r.height + 2 * by}; }

// Turns fractions into view coordinates: {0.25, 0, 0.5, 1} on a 400x200 picture at the origin
// becomes {100, 0, 200, 200}.
Rect mapped(const Rect& unit, const Rect& onto) {
    return {onto.minX() + unit.x * onto.width, onto.minY() + unit.y * onto.height, unit.width * onto.width,
            unit.height * onto.height};
}

// Written as a negated comparison so that NaN counts as too small too. Callers use it before
// dividing by the size.
bool tooSmall(const Rect& r) { return !(r.width > 2) || !(r.height > 2); }

} // namespace

CameraCropOverlay::CameraCropOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    settleTimer_.setSingleShot(true);
    connect(&settleTimer_, &QTimer::timeout, this, [this] { fillPanel(); });
    lookTimer_.setInterval(1000 / 30);
    connect(&lookTimer_, &QTimer::timeout, this, [this] { lookTick(); });
    pulse_.setInterval(1000 / 30);
    connect(&pulse_, &QTimer::timeout, this, [this] { pulseTick(); });
}

void CameraCropOverlay::setAspect(double aspect) {
    aspect_ = aspect;
    update();
}

// Emits nothing and leaves the zoom alone. A caller that changes the crop calls pictureChanged()
// itself.
void CameraCropOverlay::setCrop(const Rect& crop) {
    crop_ = crop;
    update();
}

void CameraCropOverlay::setFillsBounds(bool fills) {
    fillsBounds_ = fills;
    update();
}

// Qt counts y downwards from the top, the crop upwards from the bottom. In a widget 200 high, y 50
// becomes 150.
Point CameraCropOverlay::viewPoint(const QPointF& position) const { return {position.x(), height() - position.y()}; }

QPointF CameraCropOverlay::widgetPoint(const Point& point) const { return {point.x, height() - point.y}; }

QRectF CameraCropOverlay::widgetRect(const Rect& r) const {
    // Qt wants the top edge, which is the largest y on this side of the flip.
    return QRectF(r.minX(), height() - r.maxY(), r.width, r.height);
}

// Where the full picture lies when not zoomed in. Drags can measure against it because press()
// starts them only while shown_ is full.
Rect CameraCropOverlay::wholePicture() const {
    return CameraFraming::videoRect(aspect_, {0, 0, double(width()), double(height())});
}

Rect CameraCropOverlay::visiblePicture() const {
    const Rect bounds {0, 0, double(width()), double(height())};
    if (fillsBounds_ || tooSmall(bounds)) return bounds;
    if (CameraFraming::isFull(shown_)) return CameraFraming::videoRect(aspect_, bounds);
    return CameraFraming::placement(shown_, aspect_, bounds).picture;
}

// Places the crop relative to the part in view. With the full picture shown, this is simply the
// crop scaled to it. Once shown_ has reached the crop, the box covers the whole visible picture.
Rect CameraCropOverlay::currentBox() const {
    const Rect c = CameraFraming::clamp(crop_), s = CameraFraming::clamp(shown_);
    const Rect p = visiblePicture();
    return {p.minX() + (c.minX() - s.minX()) / s.width * p.width, p.minY() + (c.minY() - s.minY()) / s.height * p.height,
            c.width / s.width * p.width, c.height / s.height * p.height};
}

// An edge is caught up to 16 points to either side of it. Near a corner two edges are caught, and
// the drag then moves both.
std::set<CameraCropOverlay::Edge> CameraCropOverlay::edgesAt(const Point& p, const Rect& box) const {
    std::set<Edge> edges;
    if (!containsPoint(grown(box, 16), p)) return edges;
    if (std::abs(p.x - box.minX()) <= 16) edges.insert(Edge::minX);
    if (std::abs(p.x - box.maxX()) <= 16) edges.insert(Edge::maxX);
    if (std::abs(p.y - box.minY()) <= 16) edges.insert(Edge::minY);
    if (std::abs(p.y - box.maxY()) <= 16) edges.insert(Edge::maxY);
    return edges;
}

bool CameraCropOverlay::hits(const QPointF& position) const {
    if (!rect().contains(position.toPoint())) return false;
    if (!passesClicks_) return true;
    const Point p = viewPoint(position);
    const Rect box = currentBox();
    // With passesClicks_ set, only a band around the border takes the mouse, from 18 points
    // outside to 16 inside. A 200x100 box leaves its inner 168x68 to the view beneath.
    if (!containsPoint(grown(box, 18), p)) return false;
    const Rect inner = grown(box, -16);
    // If less than 8 points would remain inside, the whole box takes the mouse. A box 36 wide has
    // an inner width of 4 and is such a case.
    if (inner.width >= 8 && inner.height >= 8 && containsPoint(inner, p)) return false;
    return true;
}

// Only presses are filtered, since Qt sends the moves and the release to the widget that accepted
// the press.
bool CameraCropOverlay::event(QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!hits(mouse->position())) {
            event->ignore();  // the view beneath (the host) takes it
            return false;
        }
    }
    return QWidget::event(event);
}

void CameraCropOverlay::mousePressEvent(QMouseEvent* event) { press(event, 1); }

void CameraCropOverlay::mouseDoubleClickEvent(QMouseEvent* event) { press(event, 2); }

void CameraCropOverlay::press(QMouseEvent* event, int clickCount) {
    event->accept();
    downPoint_ = event->scenePosition();
    dragMoved_ = false;
    cropAtDown_ = crop_;
    drag_.reset();
    const Point p = viewPoint(event->position());
    // While zoomed in, a press never starts a drag. It brings back the whole picture, or drops the
    // crop on a double click.
    if (!CameraFraming::isFull(shown_)) {
        if (clickCount >= 2) reset();
        else showWholePicture();
        return;
    }
    const Rect v = wholePicture();
    const Rect box = mapped(CameraFraming::clamp(crop_), v);
    if (clickCount >= 2 && containsPoint(box, p)) {
        reset();
        return;
    }
    // Edges are tested first because their band reaches both into and out of the box. What remains
    // inside moves it, what remains outside but on the picture draws a new one, and a press beyond
    // the picture starts nothing.
    if (auto edges = edgesAt(p, box); !edges.empty()) {
        drag_ = Drag {Drag::Kind::resize, crop_, p, edges};
    } else if (containsPoint(box, p)) {
        drag_ = Drag {Drag::Kind::move, crop_, p, {}};
    } else if (containsPoint(v, p)) {
        drag_ = Drag {Drag::Kind::create, crop_, p, {}};
    }
    if (drag_) update();
}

void CameraCropOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (passesClicks_ && !dragMoved_) {
        const QPointF delta = event->scenePosition() - downPoint_;
        // Movement of up to 3 points still counts as a click: (2, 2) gives 8 and is ignored, (3,
        // 1) gives 10 and starts the drag.
        if (delta.x() * delta.x() + delta.y() * delta.y() <= 9) return;
        dragMoved_ = true;
    }
    if (!drag_) return;
    const Point p = viewPoint(event->position());
    const Rect v = wholePicture();
    // Moving and resizing work from the crop at the press, not from the last step, so clamping on
    // the way does not add up.
    const Rect s = drag_->startCrop;
    Rect next = crop_;
    switch (drag_->kind) {
    case Drag::Kind::create: {
        const Point a = drag_->start;
        // Minimum and absolute difference make the rectangle valid whichever way the mouse is
        // dragged.
        const Rect r {std::min(a.x, p.x), std::min(a.y, p.y), std::abs(p.x - a.x), std::abs(p.y - a.y)};
        next = tooSmall(v) ? kFull
                           : Rect {(r.minX() - v.minX()) / v.width, (r.minY() - v.minY()) / v.height, r.width / v.width,
                                   r.height / v.height};
        break;
    }
    case Drag::Kind::resize: {
        next = s;
        if (tooSmall(v)) break;
        const double px = (p.x - v.minX()) / v.width, py = (p.y - v.minY()) / v.height;
        if (drag_->edges.count(Edge::minX)) {
            // The opposite edge stays put and at least 0.08 remains. For a crop from 0.2 to 0.8
            // with the pointer at 0.9, x stops at 0.72 and the width is 0.08.
            next.x = std::min(s.maxX() - 0.08, px);
            next.width = s.maxX() - next.x;
        }
        if (drag_->edges.count(Edge::maxX)) next.width = std::max(px - s.minX(), 0.08);
        if (drag_->edges.count(Edge::minY)) {
            next.y = std::min(s.maxY() - 0.08, py);
            next.height = s.maxY() - next.y;
        }
        if (drag_->edges.count(Edge::maxY)) next.height = std::max(py - s.minY(), 0.08);
        break;
    }
    case Drag::Kind::move:
        if (tooSmall(v)) return;
        // The distance is turned into a fraction of the picture: 40 points to the right on a
        // picture 400 wide add 0.1 to x.
        next = {s.x + (p.x - drag_->start.x) / v.width, s.y + (p.y - drag_->start.y) / v.height, s.width, s.height};
        break;
    }
    const Rect previous = crop_;
    crop_ = CameraFraming::clamp(next);
    update();
    if (crop_ != previous) pictureChanged();
    // Emitted for each move handled, even if clamping left the crop as it was.
    onCrop(crop_);
}

void CameraCropOverlay::mouseReleaseEvent(QMouseEvent* event) {
    // Copied before the reset, because the click test at the end still needs the kind of drag.
    const std::optional<Drag> ended = drag_;
    drag_.reset();
    // Compared with the crop at the press. Changes up to 0.002, one point on a picture 500 wide,
    // do not start the wait for zooming in.
    const bool moved = std::abs(crop_.x - cropAtDown_.x) > 0.002 || std::abs(crop_.y - cropAtDown_.y) > 0.002 ||
                       std::abs(crop_.width - cropAtDown_.width) > 0.002 ||
                       std::abs(crop_.height - cropAtDown_.height) > 0.002;
    if (moved) scheduleSettle();
    update();
    // A press inside the box that never became a drag was meant for the view beneath, so it is
    // passed on as a click.
    if (passesClicks_ && !dragMoved_ && ended && ended->kind == Drag::Kind::move) forwardClick(event);
}

void CameraCropOverlay::forwardClick(QMouseEvent* event) {
    QWidget* top = window();
    if (!top || top == this) return;
    const QPointF global = event->globalPosition();
    // Hidden first, as childAt() skips hidden widgets and would otherwise find this overlay again.
    // The press and release are sent synchronously, so the overlay can be shown again right after
    // them.
    hide();
    QWidget* target = top->childAt(top->mapFromGlobal(global.toPoint()));
    if (!target) target = top;
    const QPointF local = target->mapFromGlobal(global);
    QMouseEvent down(QEvent::MouseButtonPress, local, event->scenePosition(), global, Qt::LeftButton, Qt::LeftButton,
                     event->modifiers());
    QApplication::sendEvent(target, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, local, event->scenePosition(), global, Qt::LeftButton, Qt::NoButton,
                   event->modifiers());
    QApplication::sendEvent(target, &up);
    show();
}

void CameraCropOverlay::reset() {
    const Rect previous = crop_;
    crop_ = kFull;
    update();
    if (previous != crop_) pictureChanged();
    // Sent even if the crop was already full, whereas pictureChanged() runs only on a real change.
    onCrop(kFull);
}

// Brings the whole picture back so that the new box can be seen on it. During a drag the wait is
// not started, as the release does that.
void CameraCropOverlay::pictureChanged() {
    lookTimer_.stop();
    settleTimer_.stop();
    if (!CameraFraming::isFull(shown_)) {
        shown_ = kFull;
        update();
        onLook(kFull);
    }
    if (!drag_) scheduleSettle();
}

void CameraCropOverlay::scheduleSettle() {
    settleTimer_.stop();
    // A full crop leaves nothing to zoom into. Otherwise the wait starts over from 3 seconds.
    if (CameraFraming::isFull(crop_) || !zoomsIntoCrop_) return;
    settleTimer_.start(3000);
}

void CameraCropOverlay::fillPanel() {
    lookFrom_ = shown_;
    lookStart_ = HostClock::nowSeconds();
    lookTimer_.start();
}

void CameraCropOverlay::lookTick() {
    const double t = std::min((HostClock::nowSeconds() - lookStart_) / kFocusSeconds, 1.0);
    // Starts fast and slows towards the end: halfway through the time, e is already 0.875. As t
    // stops at 1, the last step lands on the crop.
    const double e = 1 - std::pow(1 - t, 3);
    shown_ = {lookFrom_.x + (crop_.x - lookFrom_.x) * e, lookFrom_.y + (crop_.y - lookFrom_.y) * e,
              lookFrom_.width + (crop_.width - lookFrom_.width) * e,
              lookFrom_.height + (crop_.height - lookFrom_.height) * e};
    update();
    onLook(shown_);
    if (t >= 1) {
        lookTimer_.stop();
        // The arrival starts the focus animation, which strokeFocus() draws from this time.
        focusBegan_ = HostClock::nowSeconds();
        focusing_ = true;
        startPulse();
        update();
    }
}

// The wait is not restarted here, so after a single press the whole picture stays in view until
// the crop changes.
void CameraCropOverlay::showWholePicture() {
    lookTimer_.stop();
    settleTimer_.stop();
    shown_ = kFull;
    update();
    onLook(kFull);
}

void CameraCropOverlay::setBreathes(bool breathes) {
    if (breathes == breathesIdle_) return;
    breathesIdle_ = breathes;
    if (breathes) startPulse();
    else if (!focusing_ && !drag_) stopPulse();
}

void CameraCropOverlay::startPulse() {
    if (pulse_.isActive() || !window()->isVisible()) return;
    pulse_.start();
}

void CameraCropOverlay::stopPulse() { pulse_.stop(); }

void CameraCropOverlay::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopPulse();
}

void CameraCropOverlay::pulseTick() {
    if (!window()->isVisible() || !isVisible() || width() <= 2) return;
    const double now = HostClock::nowSeconds();
    if (focusing_) {
        // Slightly longer than the 0.55 second animation, so that its final state is painted too.
        if (now - focusBegan_ <= 0.6) {
            update();
            return;
        }
        focusing_ = false;
    }
    if (drag_) {
        update();
        return;
    }
    if (!breathesIdle_) {
        stopPulse();
        update();
        return;
    }
    // Idle breathing uses every second tick only, about 15 repaints a second.
    if (++pulseTick_ % 2) return;
    if (window()->isMinimized()) return;
    const Rect box = grown(currentBox(), 34);
    for (const Point corner : {Point {box.minX(), box.minY()}, Point {box.maxX(), box.minY()}, Point {box.minX(), box.maxY()},
                               Point {box.maxX(), box.maxY()}}) {
        const QRectF square = widgetRect({corner.x - 40, corner.y - 40, 80, 80}).intersected(QRectF(rect()));
        if (!square.isEmpty()) update(square.toAlignedRect());
    }
}

void CameraCropOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // When the picture fills the widget, its aspect follows the widget's shape. The size test also
    // rules out a division by zero, and differences up to 0.001 are ignored.
    if (fillsBounds_ && width() > 2 && height() > 2) {
        const double bounds = double(width()) / height();
        if (std::abs(bounds - aspect_) > 0.001) {
            aspect_ = bounds;
            update();
        }
    }
}

void CameraCropOverlay::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (clearsBeneath_) {
        // Source mode replaces what is there with transparency. Painting a transparent colour in
        // the normal mode would change nothing.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(event->rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    const Rect p = visiblePicture();
    const Rect box = currentBox();
    if (tooSmall(p)) return;
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath dim;
    // The box lies within the picture rectangle and is thus covered twice, which this rule leaves
    // unfilled. Only the surroundings are darkened.
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(widgetRect(p));
    dim.addRoundedRect(widgetRect(box), 2, 2);
    painter.fillPath(dim, QColor(0, 0, 0, 128));

    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(widgetRect(box), 2, 2);

    const double xs[] = {box.minX(), box.midX(), box.maxX()};
    const double ys[] = {box.minY(), box.midY(), box.maxY()};
    for (double x : xs)
        for (double y : ys) {
            // Three by three points without the centre leave eight handles. The exact comparison
            // works because both sides hold the same computed value.
            if (x == box.midX() && y == box.midY()) continue;
            const QPointF centre = widgetPoint({x, y});
            painter.setPen(QPen(QColor(0, 0, 0, 115), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(centre, 11, 11);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawEllipse(centre, 9.5, 9.5);
        }
    strokeFocus(painter, box);
}

void CameraCropOverlay::strokeFocus(QPainter& painter, const Rect& box) {
    const double now = HostClock::nowSeconds();
    double outset = 0, lineWidth = 2, alpha = 1;
    if (drag_) {
        outset = 0;
        lineWidth = 2;
    } else if (focusing_) {
        // As h goes from 0 to 1, the corners close in from 18 points outside to the box and the
        // line thins from 2.6 to 2. A wide outline fades out during the first 40 percent.
        const double h = std::min((now - focusBegan_) / kFocusSeconds, 1.0);
        const double o = std::pow(1 - h, 3);
        outset = 18 * o;
        lineWidth = 2.6 - 0.6 * (1 - o);
        if (h < 0.4) {
            painter.setPen(QPen(QColor(255, 255, 255, int(std::lround((1 - h / 0.4) * 0.45 * 255))), 7));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(widgetRect(grown(box, outset)), 3, 3);
        }
    } else {
        // s swings between 0 and 1 in a little under 3 seconds, moving the corners from 1 to 3.5
        // points outside the box and the opacity from half to full.
        const double s = (std::sin(2.2 * now) + 1) / 2;
        outset = 1 + 2.5 * s;
        alpha = 0.5 + 0.5 * s;
    }
    const Rect b = grown(box, outset);
    // A fifth of the shorter side, kept between 14 and 32: a side of 100 gives 20, 50 gives 14 and
    // 300 gives 32.
    const double arm = std::min(32.0, std::max(14.0, 0.2 * std::min(box.width, box.height)));
    QPen pen(QColor(255, 255, 255, int(std::lround(alpha * 255))), lineWidth);
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    struct Corner {
        double x, y, dx, dy;
    };
    // dx and dy point from each corner into the box, so one pair of lines draws all four marks.
    for (const Corner c : {Corner {b.minX(), b.minY(), 1, 1}, Corner {b.maxX(), b.minY(), -1, 1},
                           Corner {b.minX(), b.maxY(), 1, -1}, Corner {b.maxX(), b.maxY(), -1, -1}}) {
        const QPointF at = widgetPoint({c.x, c.y});
        painter.drawLine(at, widgetPoint({c.x + c.dx * arm, c.y}));
        painter.drawLine(at, widgetPoint({c.x, c.y + c.dy * arm}));
    }
}

} // namespace korvessa
