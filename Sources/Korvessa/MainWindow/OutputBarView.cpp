/*
 * Translates recording, streaming, preview and on-air states into visibility, enabled state, text
 * and colour on the bar's widgets. These are held through guarded pointers that read null once a
 * widget is destroyed, hence the null tests before direct calls. A running reading goes from
 * setMeter through meterText, which cuts the detail to the width fitMeter gave the label, so
 * localize must have run for the cut to suit the current language. Besides the widgets, the
 * preview's hidden flag is the only state that changes here; localize reads it to choose an icon
 * and tip.
 */
#include "Korvessa/MainWindow/OutputBarView.hpp"

#include "Korvessa/Recordings/RecordStateDot.hpp"
#include "Korvessa/StudioKit/LiveBadge.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace korvessa {

namespace {

QString barText(const char* key) { return QString::fromStdString(L10n::t(key)); }

} // namespace

OutputBarView::OutputBarView(Widgets widgets, bool animated) : widgets_(std::move(widgets)), animated_(animated) {}

namespace {

// The detail line's font, on a copy, so the label's own font stays as it is. Its size must match
// the 10.5pt in meterText's markup, or both the fitted width and the cut would be measured against
// the wrong text size.
QFont detailFont(const QLabel* label) {
    QFont small = label->font();
    small.setPointSizeF(10.5);
    return small;
}

} // namespace

void OutputBarView::fitMeter(QLabel* meter) {
    if (!meter) return;
    // The widest resting line, and the detail of a long show in this language: the dropped
    // count is the figure an operator reads there, so it must fit.
    const QFontMetrics own(meter->font());
    const QFontMetrics small(detailFont(meter));
    const std::string bytes = "999.9 MB";
    const std::string dropped = L10n::t("toolbar.info.dropped", 99999);
    // 132 is the floor, so short texts never shrink the meter below it. The resting line is
    // measured in the label's own font, the details below in the smaller one.
    int width = std::max(132, own.horizontalAdvance(QString::fromUtf8("3840×2160 · 60 fps")) + 12);
    // Each sample is a whole detail line with large figures. If the widest measures 210 pixels,
    // the meter becomes 218 wide; meterText then has 214 to fill, so that line is shown uncut.
    for (const std::string& detail : {L10n::t("toolbar.info.sent", bytes) + " · " + dropped,
                                      L10n::t("toolbar.info.paused") + " · " + bytes + " · " + dropped,
                                      L10n::t("toolbar.info.behind", 60, 60)})
        width = std::max(width, small.horizontalAdvance(QString::fromStdString(detail)) + 8);
    meter->setFixedWidth(width);
}

QString OutputBarView::meterText(const QLabel* label, const std::string& clock, const ThemedColor& clockColour,
                                 const std::string& detail, const ThemedColor& detailColour) {
    // Only the family is taken from this font; the markup below states size and weight itself.
    const QString family = AppChrome::monospacedDigitFont(13, QFont::DemiBold).family();
    // The detail stays on its one line under the clock, cut to the meter's width when it is
    // longer (the tool tip holds it whole): wrapped, it pushed a third line under the clock.
    // What gives way is its start: its last part, the dropped count, stays whole.
    const QFontMetrics metrics(detailFont(label));
    const int room = label->width() - 4;
    QString line = QString::fromStdString(detail);
    if (metrics.horizontalAdvance(line) > room) {
        const QString separator = QStringLiteral(" · ");
        const qsizetype last = line.lastIndexOf(separator);
        // The tail starts at the last separator and includes it: "A · B · C" gives " · C". Without
        // a separator the index is -1 and the tail stays empty.
        const QString tail = last > 0 ? line.mid(last) : QString();
        const int headRoom = room - metrics.horizontalAdvance(tail);
        // With a room of 200 and a tail of 70, the head is elided to 130 and the tail is appended
        // whole. When there is no separator, or the head would get no more than two ellipses'
        // width, the whole line is elided at its right end instead.
        line = last > 0 && headRoom > metrics.horizontalAdvance(QStringLiteral("……"))
                   ? metrics.elidedText(line.left(last), Qt::ElideRight, headRoom) + tail
                   : metrics.elidedText(line, Qt::ElideRight, room);
    }
    // All five values go into one arg call, so a percent sign within the clock or detail is not
    // taken for a placeholder. Both texts are escaped because the label renders this as rich text.
    return QStringLiteral("<div style=\"line-height:100%\"><span style=\"font-family:'%1'; font-size:13pt; "
                          "font-weight:600; color:%2\">%3</span><br><span style=\"font-size:10.5pt; color:%4; "
                          "white-space:pre\">%5</span></div>")
        .arg(family, clockColour.resolve(label).name(QColor::HexArgb), QString::fromStdString(clock).toHtmlEscaped(),
             detailColour.resolve(label).name(QColor::HexArgb), line.toHtmlEscaped());
}

TransportButton* OutputBarView::button(TransportButton::Role role) const {
    using Role = TransportButton::Role;
    // A role with no button in this bar gives null, as does one whose widget is gone; showPressed
    // then does nothing.
    switch (role) {
    case Role::record: return widgets_.record;
    case Role::live: return widgets_.live;
    case Role::pause: return widgets_.pause;
    case Role::resume: return widgets_.resume;
    case Role::stop: return widgets_.stop;
    case Role::stream: return widgets_.stream;
    case Role::end: return widgets_.end;
    default: return nullptr;
    }
}

// ---- The transport --------------------------------------------------------------------------------

void OutputBarView::setRecordPhase(RecordPhase phase) {
    // Idle shows only the record button. Recording shows live, pause and stop, with live and pause
    // pulsing; paused shows live without its pulse, resume and stop.
    const bool idle = phase == RecordPhase::idle;
    const bool recording = phase == RecordPhase::recording;
    TransportMotion::reveal(widgets_.record, idle, animated_);
    if (widgets_.live) {
        TransportMotion::reveal(widgets_.live, !idle, animated_);
        widgets_.live->setPulsing(recording);
    }
    if (widgets_.recordDot)
        widgets_.recordDot->set(recording ? RecordBadge::recording : idle ? RecordBadge::none : RecordBadge::paused);
    if (widgets_.pause) {
        TransportMotion::reveal(widgets_.pause, recording, animated_);
        widgets_.pause->setPulsing(recording);
    }
    TransportMotion::reveal(widgets_.resume, phase == RecordPhase::paused, animated_);
    TransportMotion::reveal(widgets_.stop, !idle, animated_);
}

void OutputBarView::setRecordSaving(bool saving) {
    // Only the enabled state changes here; which of the three is visible remains setRecordPhase's
    // choice.
    for (TransportButton* held : {widgets_.pause.data(), widgets_.resume.data(), widgets_.stop.data()})
        if (held) held->setEnabled(!saving);
}

void OutputBarView::setStreamLive(bool live) {
    // The start and end buttons swap places: exactly one is meant to be visible, and only the end
    // button pulses.
    TransportMotion::reveal(widgets_.stream, !live, animated_);
    if (widgets_.end) {
        TransportMotion::reveal(widgets_.end, live, animated_);
        widgets_.end->setPulsing(live);
    }
}

void OutputBarView::setStreamConnecting(bool connecting) {
    if (widgets_.stream) widgets_.stream->setEnabled(!connecting);
}

void OutputBarView::showPressed(TransportButton::Role role) {
    if (TransportButton* pressed = button(role)) pressed->commitPress({});
}

// ---- Meters and badges ------------------------------------------------------------------------------

void OutputBarView::setMeter(Output which, const MeterReading& reading) {
    QLabel* meter = which == Output::record ? widgets_.recordMeter : widgets_.streamMeter;
    if (!meter) return;
    // Set before the text, so that the markup from meterText is rendered as such.
    meter->setTextFormat(Qt::RichText);
    meter->setText(meterText(meter, reading.clock, reading.clockColour, reading.detail, reading.detailColour));
    meter->setToolTip(QString::fromStdString(reading.tip));
}

void OutputBarView::setBadge(Output which, const std::optional<BadgeReading>& badge) {
    LiveBadge* shown = which == Output::record ? widgets_.recordBadge : widgets_.streamBadge;
    if (!shown) return;
    // An empty reading means no badge, so the old one is hidden rather than left with its last
    // text.
    if (!badge) return shown->hide();
    shown->show(QString::fromStdString(badge->text), badge->tint, badge->pulsing);
}

void OutputBarView::setIdleMeter(Output which, const std::string& first, const std::string& second, const std::string& tip) {
    QLabel* meter = which == Output::record ? widgets_.recordMeter : widgets_.streamMeter;
    // Not in the bar yet: the window fills it once it is placed.
    if (!meter || !meter->parentWidget()) return;
    AppChrome::setTwoLines(meter, QString::fromStdString(first), QString::fromStdString(second));
    meter->setToolTip(QString::fromStdString(tip));
}

// ---- Around the previews ------------------------------------------------------------------------------

void OutputBarView::setPreviewHidden(bool hidden) {
    // Stored before localize() runs, since that picks the icon and tip from it. Hiding the preview
    // also hides the program meters and lets the record dot appear in their stead.
    previewHidden_ = hidden;
    if (widgets_.programMeters) widgets_.programMeters->setHidden(hidden);
    if (widgets_.recordDot) widgets_.recordDot->setHidden(!hidden);
    localize();
}

void OutputBarView::localize() {
    // Text widths differ between languages, so both meters are measured again on each call.
    fitMeter(widgets_.recordMeter);
    fitMeter(widgets_.streamMeter);
    if (QPushButton* hide = widgets_.previewHide) {
        const QString tip = barText(previewHidden_ ? "toolbar.preview.show.tip" : "toolbar.preview.hide.tip");
        AppChrome::styleIcon(hide, previewHidden_ ? "eye" : "eye.slash", tip);
        hide->setAccessibleDescription(tip);
    }
    if (widgets_.previewLarge) widgets_.previewLarge->setToolTip(barText("toolbar.preview.large.tip"));
    if (widgets_.verticalLarge) widgets_.verticalLarge->setToolTip(barText("toolbar.preview.vertical.tip"));
}

void OutputBarView::setVerticalPreview(bool docked, bool offered) {
    if (widgets_.verticalDivider) widgets_.verticalDivider->setVisible(docked);
    if (widgets_.verticalLarge) widgets_.verticalLarge->setVisible(offered);
}

void OutputBarView::setAirState(std::size_t tab, const AirState& state) {
    // An index past the list, or a tab without a toggle, is ignored.
    if (tab >= widgets_.air.size()) return;
    QPushButton* button = widgets_.air[tab];
    if (!button) return;
    // Live wins over waiting: a tab reported as both is green, not orange.
    const ThemedColor tint = state.live      ? SystemColors::green()
                             : state.waiting ? SystemColors::orange()
                                             : SystemColors::tertiaryLabel();
    button->setText(QString());
    setThemedInk(button, tint);
    button->setProperty("airLive", state.live);
    button->setToolTip(QString::fromStdString(state.tip));
}

} // namespace korvessa
