#include "Korvessa/Guests/LivePulse.hpp"

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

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
        connect(animation, &QVariantAnimation::valueChanged, this, [this] {
            update();
            if (halo_) halo_->update();
        });
    setGeometry(parent->rect());
    parent->installEventFilter(this);
    hide();
}

// Draws the outline of its badge over the badge's wearer, with room to swell.
class LivePulseHalo : public QWidget {
public:
    LivePulseHalo(LivePulseView* badge, QWidget* parent) : QWidget(parent), badge_(badge) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    QPoint offset;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!badge_ || !badge_->running()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        badge_->paintRing(painter, offset);
    }

private:
    QPointer<LivePulseView> badge_;
};

LivePulseView::~LivePulseView() { delete halo_.data(); }

bool LivePulseView::eventFilter(QObject* watched, QEvent* event) {
    // Pinned to the wearer's edges; the halo follows it around.
    if (watched == parentWidget()) {
        switch (event->type()) {
        case QEvent::Resize:
            setGeometry(parentWidget()->rect());
            placeHalo();
            break;
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Hide: placeHalo(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LivePulseView::placeHalo() {
    if (!halo_) return;
    QWidget* wearer = parentWidget();
    const int margin = static_cast<int>(std::ceil(0.175 * std::max(wearer->width(), wearer->height()))) + 2;
    auto* halo = static_cast<LivePulseHalo*>(halo_.data());
    halo->offset = QPoint(margin, margin);
    halo->setGeometry(wearer->geometry().adjusted(-margin, -margin, margin, margin));
    halo->setVisible(running_ && wearer->isVisible());
    halo->raise();
    halo->update();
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
    if (!halo_ && parentWidget() && parentWidget()->parentWidget())
        halo_ = new LivePulseHalo(this, parentWidget()->parentWidget());
    placeHalo();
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
        if (halo_) halo_->hide();
    }
}

void LivePulseView::paintEvent(QPaintEvent*) {
    if (!running_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!halo_) paintRing(painter, {});
    // The dot blinks 1 -> 0.25 -> 1.
    const double d = dot_->currentValue().toDouble();
    painter.setOpacity(d < 0.5 ? 1 - 1.5 * d : 0.25 + 1.5 * (d - 0.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(dotRect());
}

void LivePulseView::paintRing(QPainter& painter, QPointF offset) const {
    const double t = ring_->currentValue().toDouble();
    // The outline swells around its centre from 1 to 1.35 and fades from 0.9 to nothing.
    const double scale = 1 + 0.35 * t;
    const QPointF centre = QRectF(rect()).center() + offset;
    painter.save();
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    painter.setOpacity(0.9 * (1 - t));
    QPen pen(color_, 1.6);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ringRect().translated(offset), ringRadius(), ringRadius());
    painter.restore();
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
