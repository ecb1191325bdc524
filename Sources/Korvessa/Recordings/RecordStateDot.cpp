#include "Korvessa/Recordings/RecordStateDot.hpp"

#include "Platform/SystemMotion.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace korvessa {

namespace {

// Down and back up, each half eased in and out on its own: the dot slows to rest at its
// dimmest, as at its brightest, instead of bouncing off it.
qreal easedEachWay(qreal progress) {
    const auto inOut = [](qreal t) { return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t); };
    return progress < 0.5 ? 0.5 * inOut(2 * progress) : 0.5 + 0.5 * inOut(2 * progress - 1);
}

} // namespace

RecordStateDot::RecordStateDot(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleDescription(QStringLiteral("image"));
}

bool RecordStateDot::pulsing() const { return pulse_ && pulse_->state() == QAbstractAnimation::Running; }

void RecordStateDot::set(RecordBadge state) {
    if (state == state_) return;
    state_ = state;
    update();
    QString text;
    if (state == RecordBadge::recording) text = QString::fromStdString(L10n::t("record.dot.recording"));
    if (state == RecordBadge::paused) text = QString::fromStdString(L10n::t("record.dot.paused"));
    setToolTip(text);
    setAccessibleName(text);

    if (pulse_) {
        pulse_->stop();
        delete pulse_;
        pulse_ = nullptr;
    }
    opacity_ = 1.0;
    // Desktops that turn effects off are asking for less motion: the dot then stays steady.
    if (state == RecordBadge::recording && QApplication::isEffectEnabled(Qt::UI_General) && !SystemMotion::reduced()) {
        pulse_ = new QVariantAnimation(this);
        pulse_->setDuration(1800);  // 0.9 s down to 35 % and 0.9 s back up
        pulse_->setKeyValueAt(0.0, 1.0);
        pulse_->setKeyValueAt(0.5, 0.35);
        pulse_->setKeyValueAt(1.0, 1.0);
        QEasingCurve eased;
        eased.setCustomType(easedEachWay);
        pulse_->setEasingCurve(eased);
        pulse_->setLoopCount(-1);
        connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            opacity_ = value.toReal();
            update();
        });
        pulse_->start();
    }
}

void RecordStateDot::paintEvent(QPaintEvent*) {
    if (state_ == RecordBadge::none) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    const QRectF mark(rect().center().x() + 0.5 - side / 2, rect().center().y() + 0.5 - side / 2, side, side);
    QPainterPath path;
    if (state_ == RecordBadge::recording) {
        path.addEllipse(mark);
        painter.fillPath(path, QColor::fromRgbF(1.0f, 0.18f, 0.16f));
    } else {
        path.addRoundedRect(mark, 2.5, 2.5);
        painter.fillPath(path, QColor::fromRgbF(1.0f, 0.62f, 0.04f));
    }
}

} // namespace korvessa
