#include "Korvessa/StudioKit/LiveBadge.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

namespace korvessa {

LiveBadge::LiveBadge(QWidget* parent) : QWidget(parent), label_(new QLabel) {
    label_->setFont(AppChrome::monospacedDigitFont(11, QFont::Bold));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 8, 0);
    layout->addWidget(label_, 0, Qt::AlignVCenter);
    setFixedHeight(18);
    setAttribute(Qt::WA_TransparentForMouseEvents);  // a drag on the badge moves the window
    setHidden(true);
}

void LiveBadge::show(const QString& text, const ThemedColor& tint, bool pulse) {
    setHidden(false);
    if (label_->text() != text) label_->setText(text);
    tint_ = tint;
    setThemedInk(label_, tint);
    update();
    if (pulse == pulsing_) return;
    pulsing_ = pulse;
    if (pulse_) {
        pulse_->stop();
        pulse_->deleteLater();
        pulse_ = nullptr;
    }
    dotOpacity_ = 1;
    if (!pulse) return;
    ++pulseStarts_;
    pulse_ = new QVariantAnimation(this);
    pulse_->setKeyValueAt(0, 1.0);
    pulse_->setKeyValueAt(0.5, 0.25);
    pulse_->setKeyValueAt(1, 1.0);
    pulse_->setDuration(1600);  // 0.8 s there and 0.8 s back
    pulse_->setLoopCount(-1);
    pulse_->setEasingCurve(QEasingCurve::InOutSine);
    connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        dotOpacity_ = value.toDouble();
        // The dot alone: a whole repaint would draw the label over it again at every step.
        update(dotArea());
    });
    pulse_->start();
}

void LiveBadge::hide() {
    setHidden(true);
    if (!pulsing_) return;
    pulsing_ = false;
    if (pulse_) {
        pulse_->stop();
        pulse_->deleteLater();
        pulse_ = nullptr;
    }
    dotOpacity_ = 1;
}

QRectF LiveBadge::dotRect() const { return QRectF(8, height() / 2.0 - 3.5, 7, 7); }

QRect LiveBadge::dotArea() const { return dotRect().adjusted(-1, -1, 1, 1).toAlignedRect(); }

void LiveBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = tint_.resolve(this);
    QColor fill = tint, border = tint;
    fill.setAlphaF(0.16f);
    border.setAlphaF(0.35f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    QColor dot = tint;
    dot.setAlphaF(static_cast<float>(dotOpacity_));
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    painter.drawEllipse(dotRect());
}

} // namespace korvessa
