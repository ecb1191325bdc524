#include "Korvessa/Guests/LivePulse.hpp"

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace korvessa {

namespace {

constexpr int kPeriodMs = 1400;

QVariantAnimation* loop(QObject* owner, const QEasingCurve& curve) {
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(kPeriodMs);
    animation->setLoopCount(-1);
    animation->setEasingCurve(curve);
    return animation;
}

} // namespace

LivePulseView::LivePulseView(QWidget* parent) : QWidget(parent) {
    setObjectName(pulseID);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    ring_ = loop(this, QEasingCurve::OutQuad);
    dot_ = loop(this, QEasingCurve::Linear);
    for (auto* animation : {ring_, dot_})
        connect(animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setGeometry(parent->rect());
    parent->installEventFilter(this);
    hide();
}

bool LivePulseView::eventFilter(QObject* watched, QEvent* event) {
    // Pinned to the wearer's edges.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

QRectF LivePulseView::ringRect() const { return QRectF(rect()).adjusted(0.8, 0.8, -0.8, -0.8); }

double LivePulseView::ringRadius() const {
    // Never more than half the outline's own height: low widgets still get a valid shape.
    const double wanted = std::min(height() / 2.0, 8.0);
    return std::max(0.0, std::min(wanted, std::min(ringRect().height(), ringRect().width()) / 2));
}

QRectF LivePulseView::dotRect() const { return QRectF(width() - 8, 1, 7, 7); }

int LivePulseView::ringTime() const { return ring_->currentTime(); }
int LivePulseView::dotTime() const { return dot_->currentTime(); }

void LivePulseView::begin() {
    ++starts_;
    for (auto* animation : {ring_, dot_}) {
        animation->stop();
        animation->start();
    }
    show();
    raise();
    update();
}

void LivePulseView::set(bool on, const QColor& color) {
    color_ = color;
    update();
    if (running_ == on) {
        if (on) begin();
        return;
    }
    running_ = on;
    if (on) {
        begin();
    } else {
        ring_->stop();
        dot_->stop();
        hide();
    }
}

void LivePulseView::paintEvent(QPaintEvent*) {
    if (!running_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = ring_->currentValue().toDouble();
    // The outline swells around its centre from 1 to 1.35 and fades from 0.9 to nothing.
    const double scale = 1 + 0.35 * t;
    const QPointF centre = QRectF(rect()).center();
    painter.save();
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    painter.setOpacity(0.9 * (1 - t));
    QPen pen(color_, 1.6);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ringRect(), ringRadius(), ringRadius());
    painter.restore();
    // The dot blinks 1 -> 0.25 -> 1.
    const double d = dot_->currentValue().toDouble();
    painter.setOpacity(d < 0.5 ? 1 - 1.5 * d : 0.25 + 1.5 * (d - 0.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(dotRect());
}

LivePulseView* livePulseOf(QWidget* view) {
    for (QObject* child : view->children())
        if (auto* badge = qobject_cast<LivePulseView*>(child); badge && badge->objectName() == LivePulseView::pulseID) return badge;
    return nullptr;
}

void setLivePulse(QWidget* view, bool on, const QColor& color) {
    if (!view) return;
    if (auto* badge = livePulseOf(view)) {
        badge->set(on, color);
        return;
    }
    if (!on) return;
    auto* badge = new LivePulseView(view);
    badge->set(true, color);
}

} // namespace korvessa
