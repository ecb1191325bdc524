#include "Korvessa/AudioDesk/PeakMeterView.hpp"

#include "Korvessa/AudioDesk/MeterMath.hpp"
#include "Korvessa/AudioDesk/PanelStyle.hpp"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace korvessa {

namespace {

// The -20 and -9 dBFS points of the scale, as fractions of the bar.
constexpr std::array<double, 4> zoneEdges {0.0, 2.0 / 3.0, 0.85, 1.0};

std::array<ThemedColor, 3> zoneColours() { return {PanelStyle::green(), PanelStyle::yellow(), PanelStyle::red()}; }

} // namespace

PeakMeterView::PeakMeterView(bool vertical, QSizeF inset, QWidget* parent)
    : QWidget(parent), vertical_(vertical), inset_(inset) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PeakMeterView::setLevel(float level) {
    level_ = level;
    displayLinear_ = MeterMath::nextDisplay(displayLinear_, level);
    place();
}

void PeakMeterView::setMuted(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    reach_ = -1;
    update();  // the veil
    place();
}

QRectF PeakMeterView::track() const {
    return QRectF(rect()).adjusted(inset_.width(), inset_.height(), -inset_.width(), -inset_.height());
}

void PeakMeterView::place() {
    // A hidden meter keeps its value and catches up when it is shown again.
    if (!isVisible() || window()->isMinimized()) return;
    const QRectF r = track();
    const double length = vertical_ ? r.height() : r.width();
    const double d = MeterMath::drawnLength(displayLinear_, length, muted_);
    if (d == reach_) return;
    reach_ = d;
    // Qt's y grows downward: an upright bar starts at the track's bottom edge.
    fill_ = vertical_ ? QRectF(r.left(), r.bottom() - d, r.width(), d) : QRectF(r.left(), r.top(), d, r.height());
    update();
}

void PeakMeterView::layoutZones() {
    const QRectF r = track();
    const double length = vertical_ ? r.height() : r.width();
    for (std::size_t k = 0; k < zones_.size(); ++k) {
        const double a = length * zoneEdges[k], b = length * zoneEdges[k + 1];
        zones_[k] = vertical_ ? QRectF(r.left(), r.bottom() - b, r.width(), b - a) : QRectF(r.left() + a, r.top(), b - a, r.height());
    }
}

void PeakMeterView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutZones();
    reach_ = -1;
    place();
}

void PeakMeterView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layoutZones();
    reach_ = -1;
    place();
}

void PeakMeterView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
}

void PeakMeterView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkAppearance(this);
    const auto colours = zoneColours();
    for (std::size_t k = 0; k < zones_.size(); ++k)
        p.fillRect(zones_[k], PanelStyle::withAlpha(colours[k].resolve(dark), 0.18));
    if (fill_.width() > 0 && fill_.height() > 0) {
        p.save();
        p.setClipRect(fill_);
        for (std::size_t k = 0; k < zones_.size(); ++k) p.fillRect(zones_[k], colours[k].resolve(dark));
        p.restore();
    }
    const QRectF r = track();
    QPainterPath rounded;
    rounded.addRoundedRect(r, 2, 2);
    if (muted_) p.fillPath(rounded, PanelStyle::withAlpha(PanelStyle::red().resolve(dark), 0.35));
    p.setPen(QPen(PanelStyle::separator().resolve(dark), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
}

} // namespace korvessa
