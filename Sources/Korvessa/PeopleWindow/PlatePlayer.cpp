/*
 * Replays a nameplate's entrance against a clock and draws the clickable design tiles. A run
 * exists while playStart holds a time: the owner sets it and calls startPulse, whose timer only
 * asks for redraws, and each drawing works out the elapsed time afresh. When the painter reports
 * the end, the player either moves playStart ahead for another loop or stops. Tiles have no clock;
 * they draw the person in their own design and signal a left click.
 */
#include "Korvessa/PeopleWindow/PlatePlayer.hpp"

#include <algorithm>
#include <chrono>

#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/People/PlatePaint.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"

namespace korvessa {

namespace {

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

PlatePlayer::PlatePlayer(QWidget* parent, std::function<double()> clock)
    : QWidget(parent), person(makeUUIDString()), clock_(clock ? std::move(clock) : monotonicSeconds) {}

PlatePlayer::~PlatePlayer() { delete timer_; }

// A gap of 2.5 stays 2.5, 10 is cut to 4, and exactly 0.04 gives 0.9.
double PlatePlayer::loopPause(double gapSeconds) { return gapSeconds > 0.04 ? std::min(gapSeconds, 4.0) : 0.9; }

void PlatePlayer::startPulse() {
    // playStart must be set before this call; a repeated call keeps the running timer.
    if (!playStart || timer_) return;
    timer_ = new QTimer(this);
    timer_->setInterval(1000 / 60);
    connect(timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    timer_->start();
}

void PlatePlayer::stopPlaying() {
    // The timer goes even without a run, but onPlayState fires only if one was set, so repeated
    // calls signal once.
    delete timer_;
    timer_ = nullptr;
    if (!playStart) return;
    playStart.reset();
    onPlayState(false);
    update();
}

void PlatePlayer::finished() {
    if (loops && playStart) {
        // The next start lies ahead while the timer keeps running: at 10 s with a gap of 2.5 it is
        // 12.5, and until then paintEvent passes no elapsed time.
        playStart = now() + loopPause(person.gapSeconds);
        return;
    }
    // Never stop inside the drawing.
    QTimer::singleShot(0, this, [this] { stopPlaying(); });
}

void PlatePlayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = PlatePaint::fitted(QRectF(rect()), tall);
    std::optional<double> elapsed;
    if (playStart)
        if (double e = now() - *playStart; e >= 0) elapsed = e;
    // The callback holds a guarded pointer, so a call after the widget is gone does nothing.
    QPointer<PlatePlayer> self(this);
    PlatePaint::paint(painter, person.resolved(group, tall), frame, tall, "nameplate.player." + std::string(rawValue(group)), elapsed,
                      [self] {
                          if (self) self->finished();
                      });
    QPainterPath outline;
    outline.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.strokePath(outline, QPen(palette().color(QPalette::Mid), 1));
}

void PlatePlayer::hideEvent(QHideEvent* event) {
    // Closing the window ends a run and its pulse.
    if (!event->spontaneous()) stopPlaying();
    QWidget::hideEvent(event);
}

StyleTile::StyleTile(NameplateTemplate templ, QWidget* parent) : QWidget(parent), person(makeUUIDString()), templ_(templ) {
    setToolTip(QString::fromStdString(L10n::t("nameplate.tpl." + std::string(rawValue(templ)))));
    setFixedSize(138, 100);
    setCursor(Qt::PointingHandCursor);
}

void StyleTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Person shown = person.resolved(group, false);
    // Set after resolving, so the tile's own design replaces whichever one the person carries.
    shown.templ = templ_;
    const QRectF area = QRectF(0, 0, width(), height() - 18);
    PlatePaint::paint(painter, shown, area.adjusted(2, 2, -2, -2), false,
                      "nameplate.tile." + std::string(rawValue(group)) + "." + std::string(rawValue(templ_)));
    ++paints_;
    if (picked) {
        QPainterPath ring;
        ring.addRoundedRect(area.adjusted(1.5, 1.5, -1.5, -1.5), 7, 7);
        painter.strokePath(ring, QPen(palette().color(QPalette::Highlight), 3));
    }
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setWeight(picked ? QFont::DemiBold : QFont::Normal);
    painter.setFont(font);
    QColor ink = palette().color(QPalette::WindowText);
    if (!picked) ink.setAlphaF(0.6f);
    painter.setPen(ink);
    painter.drawText(QRectF(0, height() - 16, width(), 15), Qt::AlignCenter, toolTip());
}

void StyleTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) onPick(templ_);
}

} // namespace korvessa
