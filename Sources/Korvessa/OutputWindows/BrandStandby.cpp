/*
 * Paints a maker's name centred over a flat dark fill and can let its colour drift between white
 * and a pale blue. The show event starts the animation, whose value callback stores the tint and
 * asks for a repaint; the paint event just draws with the tint it finds. The hide event stops the
 * animation, so a hidden widget causes no repaints.
 */
#include "Korvessa/OutputWindows/BrandStandby.hpp"

#include <cmath>

#include <QPainter>
#include <QVariantAnimation>

namespace korvessa {

namespace {
const QColor background = QColor::fromRgbF(0.04f, 0.06f, 0.11f);
const QString maker = QStringLiteral("Quillamer");
QFont brandFont() {
    QFont font;
    font.setPixelSize(120);
    font.setWeight(QFont::Bold);
    return font;
}
} // namespace

BrandStandby::BrandStandby(bool showsOpenApp, QWidget* parent) : QWidget(parent), showsOpenApp_(showsOpenApp) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool BrandStandby::shimmering() const { return shimmer_ && shimmer_->state() == QAbstractAnimation::Running; }

void BrandStandby::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background);
    const QFont font = brandFont();
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const double w = std::ceil(metrics.horizontalAdvance(maker)) + 8, h = std::ceil(metrics.height());
    const QRectF text(std::round((width() - w) / 2), std::round((height() - h) / 2), w, h);
    p.setPen(tint_);
    p.drawText(text, Qt::AlignCenter, maker);
}

void BrandStandby::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!showsOpenApp_ || shimmering()) return;
    if (!shimmer_) {
        shimmer_ = new QVariantAnimation(this);
        // White towards a light sky blue, there and back, without end.
        const QColor sky = QColor::fromRgbF(0.55f, 0.78f, 1.0f);
        // Goes 72 % of the way from white to the sky colour: red is 1 - 0.72 * (1 - 0.55) = 0.676,
        // green 1 - 0.72 * (1 - 0.78) = 0.8416.
        const QColor target = QColor::fromRgbF(float(1 - 0.72 * (1 - sky.redF())), float(1 - 0.72 * (1 - sky.greenF())), 1.0f);
        shimmer_->setKeyValueAt(0, QColor(Qt::white));
        shimmer_->setKeyValueAt(0.5, target);
        shimmer_->setKeyValueAt(1, QColor(Qt::white));
        shimmer_->setDuration(3600);
        shimmer_->setLoopCount(-1);
        shimmer_->setEasingCurve(QEasingCurve::InOutSine);
        connect(shimmer_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            tint_ = v.value<QColor>();
            update();
        });
    }
    shimmer_->start();
}

void BrandStandby::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (shimmer_) shimmer_->stop();
    // Stopping leaves the last tint in place, so it is reset here; the next show then begins at
    // white.
    tint_ = Qt::white;
}

} // namespace korvessa
