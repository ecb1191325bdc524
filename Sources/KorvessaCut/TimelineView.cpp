/*
 * Draws the timeline strip and turns scrolls, button clicks and pointer drags into zoom, pan and
 * model operations. TimelineView owns the zoom factor and derives the track's pixel width from it
 * and the viewport's width. TimelineTrack builds its time-to-pixel layout from that width, and
 * painting, dragging and playhead updates share this one mapping. A zoom change therefore runs in
 * a fixed order: the new width, the header, then a recentring on the playhead queued for the next
 * turn of the event loop. Nothing here listens to the model, so its changes show once refresh or
 * refreshTime is called.
 */
#include "KorvessaCut/TimelineView.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCut/CutSectionLabel.hpp"
#include "KorvessaCut/CutSymbols.hpp"
#include "KorvessaCut/CutTheme.hpp"
#include "KorvessaCut/EditorButtons.hpp"
#include "KorvessaCut/TimelineGesture.hpp"
#include "KorvessaCut/TimelineModel.hpp"
#include "KorvessaCut/TimelineScrollBridge.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

namespace TG = TimelineGeometry;

// The track area's outline: a hairline inside its rounded edge, over the content, taking no
// pointer events.
class TrackOutline : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(CutTheme::hairline(palette()), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the 1 px pen inside the widget, so no part of the stroke is
        // cut off at the edge. The radius of 5.5 is that of the scroll area's 6 px mask less the
        // same half pixel, which keeps the two curves parallel.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    }
};

QString timelineText(const char* key) { return QString::fromStdString(L10n::t(key)); }

// A short text on a capsule of its colour at low opacity, with an optional symbol before it.
class CapsuleBadge : public QWidget {
public:
    // Takes a function rather than a colour, so that each paint resolves it against the current
    // palette and a theme change needs no call here. The Fixed policy makes the layout give the
    // badge exactly its sizeHint.
    CapsuleBadge(QColor (*colour)(const QPalette&), QWidget* parent) : QWidget(parent), colour_(colour) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Replaces all three settings together: leaving out the symbol or the elision resets them to
    // none. As the badge's width comes from its text, updateGeometry is needed for the layout to
    // ask for the new size.
    void setContent(const QString& text, const char* symbol = nullptr, bool elideMiddle = false) {
        text_ = text;
        symbol_ = symbol;
        elideMiddle_ = elideMiddle;
        updateGeometry();
        update();
    }
    void setColour(QColor (*colour)(const QPalette&)) {
        colour_ = colour;
        update();
    }
    const QString& content() const { return text_; }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // Only a text elided in the middle is capped, at 220 px; 1e6 stands for no cap. The 12 is
        // the 6 px padding on both sides, and a symbol adds its 8 px and a 4 px gap. A file name
        // 300 px wide with a symbol gives 220 + 12 + 12 = 244.
        qreal width = std::min(metrics.horizontalAdvance(text_), elideMiddle_ ? 220.0 : 1e6) + 12;
        if (symbol_) width += 8 + 4;
        return {int(std::ceil(width)), int(std::ceil(metrics.height())) + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = colour_(palette());
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(CutTheme::withOpacity(colour, 0.14));
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        QRectF content = QRectF(rect()).adjusted(6, 2, -6, -2);
        if (symbol_) {
            CutSymbols::paint(painter, QRectF(content.left(), content.center().y() - 4, 8, 8), symbol_, colour);
            // The same 8 + 4 px that sizeHint adds for a symbol; the two must change together, or
            // the text loses room or gains a gap.
            content.setLeft(content.left() + 12);
        }
        painter.setPen(colour);
        painter.setFont(font());
        const QString shown = QFontMetricsF(font()).elidedText(text_, elideMiddle_ ? Qt::ElideMiddle : Qt::ElideNone,
                                                               content.width());
        painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft, shown);
    }

private:
    QColor (*colour_)(const QPalette&);
    QString text_;
    // Kept as a bare pointer without a copy, so the string must outlive the badge; a literal does.
    const char* symbol_ = nullptr;
    bool elideMiddle_ = false;
};

} // namespace

// Builds the header, the scroll area and the bridge, in that order, because the bridge needs the
// viewport and the final refresh touches nearly every widget made before it.
TimelineView::TimelineView(TimelineModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    sectionLabel_ = new CutSectionLabel(timelineText("cut.timeline"));
    sectionLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    header->addWidget(sectionLabel_);

    auto* ranges = new CapsuleBadge(CutTheme::removed, this);
    ranges->setFont(CutTheme::font(9.5, QFont::Medium, true));
    rangesBadge_ = ranges;
    auto* preview = new CapsuleBadge(CutTheme::accent, this);
    preview->setFont(CutTheme::font(9.5, QFont::DemiBold));
    previewBadge_ = preview;
    auto* pill = new CapsuleBadge(CutTheme::markIn, this);
    pill->setFont(CutTheme::font(9.5, QFont::DemiBold));
    edgePill_ = pill;
    header->addWidget(rangesBadge_);
    header->addWidget(previewBadge_);
    header->addWidget(edgePill_);
    header->addStretch(1);

    auto* zoomRow = new QHBoxLayout;
    zoomRow->setSpacing(3);
    zoomOutButton_ = new CutIconButton(QStringLiteral("minus.magnifyingglass"), timelineText("cut.zoom.out"), std::nullopt, false, false);
    zoomInButton_ = new CutIconButton(QStringLiteral("plus.magnifyingglass"), timelineText("cut.zoom.in"), std::nullopt, false, false);
    zoomLabel_ = new QLabel;
    zoomLabel_->setFont(CutTheme::font(9.5, QFont::DemiBold, true));
    zoomLabel_->setMinimumWidth(34);
    zoomLabel_->setAlignment(Qt::AlignCenter);
    auto* fit = new CutTextButton(timelineText("cut.zoom.fit"), timelineText("cut.zoom.fit"), true);
    fitButton_ = fit;
    connect(zoomOutButton_, &QAbstractButton::clicked, this, [this] { zoomOut(); });
    connect(zoomInButton_, &QAbstractButton::clicked, this, [this] { zoomIn(); });
    connect(fit, &QAbstractButton::clicked, this, [this] { zoomToFit(); });
    zoomRow->addWidget(zoomOutButton_);
    zoomRow->addWidget(zoomLabel_);
    zoomRow->addWidget(zoomInButton_);
    zoomRow->addWidget(fitButton_);
    header->addLayout(zoomRow);
    column->addLayout(header);

    scrollArea_ = new QScrollArea;
    scrollArea_->setFrameShape(QFrame::NoFrame);
    // The bars are hidden but still hold the range and position, which pan and centrePlayheadLater
    // read and set.
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The track keeps the width that applyContentWidth gives it; a resizable widget would be
    // stretched to the viewport instead.
    scrollArea_->setWidgetResizable(false);
    scrollArea_->setFixedHeight(int(TG::rulerHeight + TG::trackHeight));
    track_ = new TimelineTrack(model_);
    scrollArea_->setWidget(track_);
    column->addWidget(scrollArea_);
    scrollArea_->viewport()->installEventFilter(this);
    // Clipped to a rounded rectangle and outlined inside it.
    trackOutline_ = new TrackOutline(scrollArea_);
    trackOutline_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Installed after the outline exists, since the filter's resize branch for the scroll area
    // moves it.
    scrollArea_->installEventFilter(this);

    bridge_ = std::make_unique<TimelineScrollBridge>(
        scrollArea_->viewport(), TimelineScrollBridge::Actions {[this](double d) { zoomByDelta(d); },
                                                                [this](double d) { pan(d); }, [this] { zoomIn(); },
                                                                [this] { zoomOut(); }});
    // lastDuration_ starts at -1, so a duration of 0 or more counts as new in this first call and
    // the track gets its real width.
    refresh();
}

TimelineView::~TimelineView() = default;

TimelineLayout TimelineView::layout() const { return track_->layout(); }

std::optional<double> TimelineView::hoverX() const { return track_->hoverX(); }

// Depends on the frame rate, the duration and the visible width, so it is worked out at each use
// and not stored.
double TimelineView::zoomLimit() const {
    return TG::zoomLimit(model_.frameRate(), model_.duration(), scrollArea_->viewport()->width());
}

void TimelineView::setZoom(double zoom, bool clamp) {
    // The upper limit is applied last and so wins if it ever falls below minZoom. std::clamp would
    // not do here, as its behaviour is undefined when the bounds are reversed.
    if (clamp) zoom = std::min(std::max(zoom, TG::minZoom), zoomLimit());
    // A step against a bound ends here, so pressing zoom in at the limit does not pull the view
    // back to the playhead.
    if (zoom == zoom_) return;
    zoom_ = zoom;
    applyContentWidth();
    refreshHeader();
    centrePlayheadLater();
}

// Multiplying and dividing by the same factor makes a step in and a step out cancel, apart from
// rounding, as long as no bound is hit: 1 goes to 1.35 and back to 1.
void TimelineView::zoomIn() { setZoom(zoom_ * 1.35, true); }
void TimelineView::zoomOut() { setZoom(zoom_ / 1.35, true); }
void TimelineView::zoomToFit() { setZoom(1, false); }

// Only the sign of the delta counts beyond the threshold: 0.5 and 30 both zoom by 1.12. Speed
// comes from the number of events, three of them giving about 1.4.
void TimelineView::zoomByDelta(double delta) {
    if (std::fabs(delta) <= 0.1) return;
    setZoom(delta > 0 ? zoom_ * 1.12 : zoom_ / 1.12, true);
}

void TimelineView::pan(double delta) {
    if (std::fabs(delta) <= 0.01) return;
    QScrollBar* bar = scrollArea_->horizontalScrollBar();
    if (bar->maximum() <= 0) return;  // the content fits
    // The delta is subtracted, so a positive one shows earlier content: from 100, a delta of 30
    // goes to 70 and a delta of 130 stops at 0.
    bar->setValue(std::clamp(int(std::lround(bar->value() - delta)), 0, bar->maximum()));
}

void TimelineView::applyContentWidth() {
    const double width = TG::contentWidth(zoom_, scrollArea_->viewport()->width());
    track_->setLayoutWidth(width);
}

void TimelineView::centrePlayheadLater() {
    // After the new width has been laid out.
    QTimer::singleShot(0, this, [self = QPointer<TimelineView>(this)] {
        if (!self) return;
        const double x = self->layout().x(self->model_.currentTime());
        QScrollBar* bar = self->scrollArea_->horizontalScrollBar();
        // Puts the playhead in the middle unless an end is nearer. With a viewport of 800, a
        // playhead at x 1000 scrolls to 600, while one at x 200 would give -200 and is held at 0.
        bar->setValue(std::clamp(int(std::lround(x - self->scrollArea_->viewport()->width() / 2.0)), 0, bar->maximum()));
    });
}

void TimelineView::refresh() {
    const double duration = model_.duration();
    if (duration != lastDuration_) {
        lastDuration_ = duration;
        if (zoom_ != 1) {
            // Set directly, not through setZoom, because the width and the header are brought up
            // to date below in any case. The recentring may be queued first, since it runs only
            // after this method has returned.
            zoom_ = 1;
            centrePlayheadLater();
        }
        applyContentWidth();
    }
    refreshHeader();
    track_->update();
}

void TimelineView::refreshTime() { track_->playheadMoved(); }

// Looks up all texts again and sets every badge's content, visibility and button state from the
// model, so it can be called at any time and in any order with other header changes.
void TimelineView::refreshHeader() {
    const double duration = model_.duration();
    sectionLabel_->setTitle(timelineText("cut.timeline"));
    sectionLabel_->setDetail(duration > 0 ? std::optional(CutRange::format(duration)) : std::nullopt);

    // The header declares the badges as plain QWidget because CapsuleBadge is local to this file.
    // These casts hold only while the constructor stores a CapsuleBadge in each of the three
    // fields.
    auto* ranges = static_cast<CapsuleBadge*>(rangesBadge_);
    const auto count = static_cast<long long>(model_.cuts().size());
    ranges->setContent(QString::fromStdString(L10n::t(countedKey("cut.summary.ranges", count), count)));
    ranges->setToolTip(timelineText("cut.summary.ranges.help"));
    ranges->setVisible(count > 0);

    auto* preview = static_cast<CapsuleBadge*>(previewBadge_);
    const auto name = model_.previewingFileName();
    preview->setContent(name.value_or(QString()), "film", true);
    preview->setToolTip(timelineText("cut.preview.badge.help"));
    preview->setVisible(name.has_value());

    auto* pill = static_cast<CapsuleBadge*>(edgePill_);
    const auto edge = model_.editingEdge();
    if (edge) {
        const bool start = *edge == CutEditEdge::start;
        pill->setContent(timelineText(start ? "cut.in.selected" : "cut.out.selected"));
        pill->setColour(start ? CutTheme::markIn : CutTheme::markOut);
    }
    // Without an edge the pill keeps its last text and colour and is just hidden.
    pill->setVisible(edge.has_value());

    zoomLabel_->setText(zoomLabel());
    zoomOutButton_->setToolTip(timelineText("cut.zoom.out"));
    zoomInButton_->setToolTip(timelineText("cut.zoom.in"));
    // The 0.001 margin absorbs rounding from the repeated factors, so a zoom within that distance
    // of a bound counts as being at it and the button is disabled.
    zoomOutButton_->setEnabled(zoom_ > TG::minZoom + 0.001);
    zoomInButton_->setEnabled(zoom_ < zoomLimit() - 0.001);
    fitButton_->setEnabled(zoom_ > TG::minZoom + 0.001);
    fitButton_->setToolTip(timelineText("cut.zoom.fit"));
}

bool TimelineView::eventFilter(QObject* watched, QEvent* event) {
    // The content follows the width of the visible part; the zoom limit too.
    if (watched == scrollArea_ && event->type() == QEvent::Resize) {
        // A mask has to be rebuilt for each size, and the outline is in no layout, so it is
        // resized by hand. It is raised to stay above the viewport, its sibling.
        QPainterPath corners;
        corners.addRoundedRect(QRectF(scrollArea_->rect()), 6, 6);
        scrollArea_->setMask(QRegion(corners.toFillPolygon().toPolygon()));
        trackOutline_->setGeometry(scrollArea_->rect());
        trackOutline_->raise();
    }
    if (watched == scrollArea_->viewport() && event->type() == QEvent::Resize) {
        applyContentWidth();
        // The visible width enters zoomLimit, so the zoom-in button may have to change state;
        // zoom_ itself is left as it is.
        refreshHeader();
    }
    return QWidget::eventFilter(watched, event);
}

void TimelineView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The label carries a colour of its own, which must be derived again from the new palette.
        // Setting it sends the change event to the label and not to this view, so this does not
        // recurse.
        QPalette p = zoomLabel_->palette();
        p.setColor(QPalette::WindowText, CutTheme::inkMuted(palette()));
        zoomLabel_->setPalette(p);
    }
}

TimelineTrack::TimelineTrack(TimelineModel& model, QWidget* parent)
    : QWidget(parent), model_(model), gesture_(std::make_unique<TimelineGesture>(model)) {
    // Without tracking, Qt sends moves only while a button is held, and the hover line would not
    // follow a free pointer.
    setMouseTracking(true);
    // The width of 200 is provisional, until the view calls setLayoutWidth.
    setFixedSize(200, int(TG::rulerHeight + TG::trackHeight));
}

TimelineTrack::~TimelineTrack() = default;

void TimelineTrack::setLayoutWidth(double width) {
    setFixedSize(int(std::lround(width)), int(TG::rulerHeight + TG::trackHeight));
    update();
}

// Uses the widget's actual width, which setLayoutWidth has rounded to whole pixels, so drawn
// positions and pointer positions agree exactly.
TimelineLayout TimelineTrack::layout() const { return TimelineLayout(model_.duration(), width()); }

void TimelineTrack::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // A set pressedAt_ is what marks a drag as running: moves go to the gesture only while it
    // holds a value. The first call passes the same point as start and current position.
    pressedAt_ = event->position();
    gesture_->changed(*pressedAt_, event->position(), layout());
    update();
}

void TimelineTrack::mouseMoveEvent(QMouseEvent* event) {
    // Also follows the pointer during a drag, when Qt keeps sending moves from beyond the edge, so
    // the value can lie outside 0 to width().
    hoverX_ = event->position().x();
    if (pressedAt_) gesture_->changed(*pressedAt_, event->position(), layout());
    update();
}

void TimelineTrack::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressedAt_) return;
    // Cleared before the gesture is told, so anything its model changes set off already finds no
    // press running.
    const QPointF start = *std::exchange(pressedAt_, std::nullopt);
    gesture_->released(start, event->position(), layout());
    update();
}

void TimelineTrack::leaveEvent(QEvent* event) {
    hoverX_.reset();
    update();
    QWidget::leaveEvent(event);
}

void TimelineTrack::playheadMoved() {
    const TimelineLayout l = layout();
    // Written as a negation so that NaN is turned away along with zero and negative durations.
    if (!(l.duration > 0)) return;
    const double x = l.x(model_.currentTime());
    // Compares with the place last painted, not with the last call. The stored value changes only
    // in paintEvent, so several moves before one paint still clear the head that is really on
    // screen.
    if (playheadX_ && std::abs(*playheadX_ - x) < 0.01) return;
    // The head is 11 px wide and the glow 4.5 px; a strip of 16 px around each place covers both.
    const auto strip = [this](double at) { return QRect(int(std::floor(at)) - 8, 0, 17, height()); };
    if (playheadX_) update(strip(*playheadX_));
    update(strip(x));
}

// Paints from back to front, so the order of the blocks is the stacking order: ruler and track,
// cuts, selection, hover line, playhead, edge handles. After playheadMoved, Qt clips the whole
// pass to the invalidated strips.
void TimelineTrack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    const TimelineLayout l = layout();
    const double rh = TG::rulerHeight, th = TG::trackHeight, w = l.width, d = l.duration;

    painter.fillRect(QRectF(0, 0, w, rh + th), CutTheme::track(p));

    if (d > 0) {
        // Ruler.
        painter.fillRect(QRectF(0, 0, w, rh), CutTheme::trackRail(p));
        painter.fillRect(QRectF(0, rh - 1, w, 1), CutTheme::hairlineStrong(p));
        if (TG::showsFrameTicks(l, model_.frameRate())) {
            const double f = model_.frameRate();
            // Both ends get a tick: 2 seconds at 25 frames give n = 50 and so 51 ticks. The loop
            // covers the whole duration and not just the visible part, which is why
            // showsFrameTicks is asked first.
            const int n = int(std::floor(d * f));
            const QColor tick = CutTheme::withOpacity(CutTheme::ink(p), 0.18);
            for (int i = 0; i <= n; ++i) painter.fillRect(QRectF(l.x(i / f), rh - 4, 1, 4), tick);
        }
        painter.setFont(CutTheme::font(9, QFont::Medium, true));
        const QFontMetricsF metrics(painter.font());
        for (double t : TG::tickTimes(l)) {
            const double x = l.x(t);
            painter.fillRect(QRectF(x, 4, 1, rh - 4), CutTheme::withOpacity(CutTheme::ink(p), 0.28));
            painter.setPen(CutTheme::inkMuted(p));
            painter.drawText(QPointF(x + 3, 4 + metrics.ascent()), TG::shortTime(t));
        }
        // Track.
        QLinearGradient shade(0, rh, 0, rh + th);
        shade.setColorAt(0, CutTheme::withOpacity(CutTheme::trackRail(p), 0.55));
        shade.setColorAt(1, CutTheme::withOpacity(CutTheme::track(p), 0.9));
        painter.fillRect(QRectF(0, rh, w, th), shade);
        const QColor keyLine = CutTheme::withOpacity(CutTheme::keyframe(p), 0.22);
        for (double x : TG::keyframeMarks(l, model_.keyframeTimes(), 3)) painter.fillRect(QRectF(x, rh, 1, th), keyLine);
        painter.fillRect(QRectF(0, rh + th - 1, w, 1), CutTheme::hairline(p));
        // Keyframe marks under the ruler, over the top of the track.
        const QColor keyMark = CutTheme::withOpacity(CutTheme::keyframe(p), 0.85);
        for (double x : TG::keyframeMarks(l, model_.keyframeTimes(), 4)) painter.fillRect(QRectF(x, rh, 1.5, 5), keyMark);
    }

    // Cuts.
    const auto selectedID = model_.selectedCutID();
    const QColor removed = CutTheme::removed(p);
    for (const auto& cut : model_.cuts()) {
        const auto span = l.span(cut.start, cut.end);
        // Cuts and the selection below share the same 5 px inset at top and bottom, so they line
        // up.
        const QRectF box(span.x, rh + 5, span.width, th - 10);
        const bool selected = selectedID == cut.id;
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, CutTheme::withOpacity(removed, selected ? 0.55 : 0.34));
        fill.setColorAt(1, CutTheme::withOpacity(removed, selected ? 0.32 : 0.20));
        QPainterPath shape;
        shape.addRoundedRect(box, 4, 4);
        painter.fillPath(shape, fill);
        const double line = selected ? 1.5 : 1;
        painter.setPen(QPen(selected ? removed : CutTheme::withOpacity(removed, 0.65), line));
        painter.setBrush(Qt::NoBrush);
        // Insetting by half the line width keeps the stroke inside the box: a selected cut's 1.5
        // px line moves in by 0.75 on each side, and its outer edge still marks the exact span.
        painter.drawRoundedRect(box.adjusted(line / 2, line / 2, -line / 2, -line / 2), 4, 4);
    }

    const auto inTime = TG::displayInTime(model_), outTime = TG::displayOutTime(model_);
    // The band needs both marks; a single one shows only its handle, drawn at the end.
    if (inTime && outTime && d > 0) {
        const auto span = l.span(*inTime, *outTime);
        const QRectF box(span.x, rh + 5, span.width, th - 10);
        const QColor key = CutTheme::keyframe(p);
        painter.setBrush(CutTheme::withOpacity(key, 0.16));
        painter.setPen(QPen(CutTheme::withOpacity(key, 0.55), 1));
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    if (hoverX_ && d > 0) painter.fillRect(QRectF(*hoverX_, rh, 1, th), CutTheme::withOpacity(CutTheme::ink(p), 0.28));

    if (d > 0) {
        // Playhead: a line over the track and a head pointing down onto it.
        const QColor colour = CutTheme::playhead(p);
        const double x = l.x(model_.currentTime());
        // Remembered so that playheadMoved knows which strip to clear.
        playheadX_ = x;
        // The glow extends 1.5 px beyond the line on each side: at x = 100 the line runs from
        // 99.25 to 100.75 and the glow from 97.75 to 102.25.
        painter.fillRect(QRectF(x - 0.75 - 1.5, rh, 4.5, th), CutTheme::withOpacity(colour, 0.15));  // soft glow
        painter.fillRect(QRectF(x - 0.75, rh, 1.5, th), colour);
        QPainterPath head;
        head.moveTo(x - 5.5, rh - 7);
        head.lineTo(x + 5.5, rh - 7);
        head.lineTo(x, rh);
        head.closeSubpath();
        painter.fillPath(head, colour);
    }

    // Edge handles.
    const auto editing = model_.editingEdge();
    // Draws one edge over the full height, ruler included. Without a duration there is no scale,
    // so the handle stands at 0. An active edge at x = 100 has a line from 98.5 to 101.5 and a
    // glow from 96.5 to 103.5.
    const auto handle = [&](double t, const QString& letter, const QColor& colour, bool active) {
        const double x = d > 0 ? l.x(t) : 0;
        const double lineWidth = active ? 3 : 2;
        if (active) painter.fillRect(QRectF(x - lineWidth / 2 - 2, 0, lineWidth + 4, rh + th), CutTheme::withOpacity(colour, 0.25));
        painter.fillRect(QRectF(x - lineWidth / 2, 0, lineWidth, rh + th), colour);
        EdgeMarkBadge::paint(painter, QPointF(x, 1), letter, colour, active);
    };
    // The editing edge is optional, and an empty one equals neither value, so both handles are
    // then drawn inactive.
    if (inTime) handle(*inTime, QStringLiteral("I"), CutTheme::markIn(p), editing == CutEditEdge::start);
    if (outTime) handle(*outTime, QStringLiteral("O"), CutTheme::markOut(p), editing == CutEditEdge::end);
}

} // namespace korvessa
