/*
 * Shows the nameplate and lets the user select, move, scale and nudge its parts. Each drawing
 * records the frame and the part rectangles in widget pixels, and hit tests, snapping and key
 * steps work from those records. A press stores the starting rectangle, tweak and person; each
 * move computes a new rectangle from that start, and commit turns it into a frame-relative tweak
 * and signals onChange. Release signals onGestureEnd with the person as it was before, if anything
 * changed, while a key step is a whole gesture by itself.
 */
#include "Korvessa/PeopleWindow/PlatePreview.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "KorvessaCore/Scene/Uuid.hpp"

namespace korvessa {

namespace {

// The three values compared for alignment on one axis: near edge, centre, far edge. Index 1 must
// stay the centre, because updateGuides tests for it.
std::array<double, 3> xs(const QRectF& r) { return {r.left(), r.center().x(), r.right()}; }
std::array<double, 3> ys(const QRectF& r) { return {r.top(), r.center().y(), r.bottom()}; }

// Corners from the bottom left, counter-clockwise as seen on screen.
std::array<QPointF, 4> corners(const QRectF& r) { return {r.bottomLeft(), r.bottomRight(), r.topRight(), r.topLeft()}; }

} // namespace

PlatePreview::PlatePreview(QWidget* parent) : QWidget(parent), person_(makeUUIDString()) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
}

void PlatePreview::setPerson(const Person& person) {
    person_ = person;
    update();
}

// A running drag holds rectangles measured in the old frame, so it is dropped together with the
// selection and guides.
void PlatePreview::setTall(bool tall) {
    if (tall == tall_) return;
    tall_ = tall;
    selected_.reset();
    drag_.reset();
    guideLines_.clear();
    guideMarks_.clear();
    update();
}

void PlatePreview::setGroup(NameplateGroup group) {
    if (group == group_) return;
    group_ = group;
    selected_.reset();
    update();
}

void PlatePreview::clearSelection() {
    selected_.reset();
    drag_.reset();
    // With the gesture's start gone, a later mouse release reports no finished gesture.
    gestureStart_.reset();
    guideLines_.clear();
    guideMarks_.clear();
    update();
}

std::string PlatePreview::idPrefix() const { return "nameplate.preview." + std::string(rawValue(group_)); }

// Placement is stored per part, group and orientation, so moving a part in one orientation leaves
// the other as it was.
std::string PlatePreview::tweakKey() const { return Person::tweakKey(selected_.value_or(""), group_, tall_); }

PartTweak PlatePreview::storedTweak() const {
    auto it = person_.tweaks.find(tweakKey());
    return it == person_.tweaks.end() ? PartTweak {} : it->second;
}

void PlatePreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Both records are renewed on every drawing; mouse and key handling between drawings relies on
    // the latest ones.
    frameRect_ = PlatePaint::fitted(QRectF(rect()), tall_);
    parts_ = PlatePaint::paint(painter, person_.resolved(group_, tall_), frameRect_, tall_, idPrefix());
    QPainterPath outline;
    outline.addRoundedRect(frameRect_.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.strokePath(outline, QPen(palette().color(QPalette::Mid), 1));
    drawGuides(painter);
    if (!selected_) return;
    const QRectF* part = PlatePaint::find(parts_, *selected_);
    // A selected part that this drawing did not produce gets no outline or handles, but stays
    // selected.
    if (!part) return;
    const QColor accent = palette().color(QPalette::Highlight);
    QPen dashed(accent, 1.5);
    dashed.setDashPattern({4 / 1.5, 3 / 1.5});  // Qt dashes count in pen widths
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(part->adjusted(-1, -1, 1, 1));
    painter.setPen(QPen(accent, 1.5));
    painter.setBrush(Qt::white);
    for (const auto& c : corners(*part)) painter.drawRoundedRect(QRectF(c.x() - handle / 2, c.y() - handle / 2, handle, handle), 2, 2);
}

// Among the parts under the point, grown by 3 pixels on each side, the smallest area wins, so a
// small part lying on a large one can still be picked. On equal areas the earlier part stays.
std::optional<std::string> PlatePreview::partAt(const QPointF& point) const {
    std::optional<std::string> best;
    double bestArea = std::numeric_limits<double>::infinity();
    for (const auto& [name, r] : parts_) {
        if (!r.adjusted(-3, -3, 3, 3).contains(point)) continue;
        double area = r.width() * r.height();
        if (area < bestArea) {
            bestArea = area;
            best = name;
        }
    }
    return best;
}

std::vector<QRectF> PlatePreview::references(const std::string& excluding) const {
    std::vector<QRectF> out;
    for (const auto& [name, r] : parts_)
        if (name != excluding) out.push_back(r);
    return out;
}

// Shifts the rectangle without resizing it, each axis on its own. Every edge and centre is
// compared with those of the frame and the other parts, and the smallest distance within snapReach
// decides. If the left edge is 3 pixels from a target and the right edge 1 pixel, both in reach,
// the right edge wins and the shift is 1 pixel. Nothing in reach gives a shift of 0.
QRectF PlatePreview::snapped(const QRectF& rect, const std::string& excluding) const {
    std::vector<QRectF> refs {frameRect_};
    for (const auto& r : references(excluding)) refs.push_back(r);
    auto correction = [&](auto values) {
        double best = std::numeric_limits<double>::infinity(), shift = 0;
        for (double moved : values(rect))
            for (const auto& ref : refs)
                for (double target : values(ref)) {
                    double d = std::abs(target - moved);
                    if (d <= snapReach && d <= best) {
                        best = d;
                        shift = target - moved;
                    }
                }
        return shift;
    };
    return rect.translated(correction(xs), correction(ys));
}

void PlatePreview::updateGuides(const QRectF& rect, const std::string& excluding) {
    // Wider than zero, so that rounding does not hide a line; it is in pixels and applies after
    // snapping.
    constexpr double tolerance = 0.75;
    std::vector<QRectF> refs {frameRect_};
    for (const auto& r : references(excluding)) refs.push_back(r);
    std::vector<Guide> lines;
    std::vector<QPointF> marks;
    for (bool vertical : {true, false}) {
        auto along = vertical ? xs : ys;  // the coordinate that is compared
        auto across = vertical ? ys : xs; // the extent of the line
        const auto mine = along(rect);
        for (int i = 0; i < 3; ++i) {
            double at = mine[static_cast<std::size_t>(i)];
            // The line starts as long as the moved part and grows to span each reference that it
            // touches.
            double lo = across(rect)[0], hi = across(rect)[2];
            bool matched = false;
            for (const auto& ref : refs) {
                const auto theirs = along(ref);
                for (int j = 0; j < 3; ++j) {
                    if (std::abs(theirs[static_cast<std::size_t>(j)] - at) > tolerance) continue;
                    matched = true;
                    lo = std::min(lo, across(ref)[0]);
                    hi = std::max(hi, across(ref)[2]);
                    // Crosses mark only centre meeting centre, one on each of the two rectangles.
                    if (i == 1 && j == 1) {
                        double mineMid = across(rect)[1], theirMid = across(ref)[1];
                        marks.push_back(vertical ? QPointF(at, mineMid) : QPointF(mineMid, at));
                        marks.push_back(vertical ? QPointF(at, theirMid) : QPointF(theirMid, at));
                    }
                }
            }
            if (matched) lines.push_back({vertical, at, lo, hi});
        }
    }
    guideLines_ = std::move(lines);
    guideMarks_ = std::move(marks);
}

void PlatePreview::drawGuides(QPainter& painter) const {
    // Marks are added only along with a matched line, so no lines means no marks either.
    if (guideLines_.empty()) return;
    QPainterPath path;
    for (const auto& g : guideLines_) {
        path.moveTo(g.vertical ? QPointF(g.position, g.start) : QPointF(g.start, g.position));
        path.lineTo(g.vertical ? QPointF(g.position, g.end) : QPointF(g.end, g.position));
    }
    for (const auto& m : guideMarks_) {
        path.moveTo(m + QPointF(-4, -4));
        path.lineTo(m + QPointF(4, 4));
        path.moveTo(m + QPointF(-4, 4));
        path.lineTo(m + QPointF(4, -4));
    }
    QColor pink(255, 55, 95);
    pink.setAlphaF(0.95f);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.strokePath(path, QPen(pink, 1));
    painter.restore();
}

QRectF PlatePreview::keepInside(QRectF r) const {
    const QRectF& f = frameRect_;
    // The outer max keeps the upper limit from falling below the left edge, so a part wider than
    // the frame sits at the left.
    r.moveLeft(std::min(std::max(f.left(), f.right() - r.width()), std::max(r.left(), f.left())));
    // Measured from the frame's bottom, so a part higher than the frame sits on the bottom edge.
    double up = f.bottom() - r.bottom();
    // In a frame 100 high, a part 20 high may be 0 to 80 above the bottom: -5 becomes 0 and 90
    // becomes 80.
    up = std::min(std::max(0.0, f.height() - r.height()), std::max(up, 0.0));
    r.moveBottom(f.bottom() - up);
    return r;
}

// Stores the centre as fractions of the frame, with cy counted upwards from the bottom. For a
// frame with left 10 and width 400, a centre at x 110 gives cx 0.25. Callers check the frame width
// first, since it is a divisor here.
void PlatePreview::commit(const QRectF& r, double scale) {
    PartTweak t;
    t.cx = (r.center().x() - frameRect_.left()) / frameRect_.width();
    t.cy = (frameRect_.bottom() - r.center().y()) / frameRect_.height();
    t.scale = scale;
    person_.tweaks[tweakKey()] = t;
    update();
    onChange(person_);
}

void PlatePreview::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const QPointF p = event->position();
    // Handles of the selected part are tried before any other part, so a corner lying over a
    // neighbour still scales. The hit area reaches a full handle size each way, twice the drawn
    // square.
    if (selected_)
        if (const QRectF* part = PlatePaint::find(parts_, *selected_)) {
            const auto c = corners(*part);
            for (std::size_t i = 0; i < 4; ++i) {
                if (std::abs(c[i].x() - p.x()) <= handle && std::abs(c[i].y() - p.y()) <= handle) {
                    // Two places on in the corner order is the opposite corner, which serves as
                    // the fixed point: pressing bottom left (0) anchors top right (2).
                    drag_ = Scale {c[(i + 2) % 4], *part, storedTweak()};
                    gestureStart_ = person_;
                    return;
                }
            }
        }
    selected_ = partAt(p);
    update();
    const QRectF* part = selected_ ? PlatePaint::find(parts_, *selected_) : nullptr;
    if (part) {
        drag_ = Move {p, *part, storedTweak()};
        gestureStart_ = person_;
    } else {
        drag_.reset();
        gestureStart_.reset();
    }
}

void PlatePreview::mouseMoveEvent(QMouseEvent* event) {
    if (!selected_ || !drag_ || frameRect_.width() <= 1) return;
    const QPointF m = event->position();
    if (const auto* move = std::get_if<Move>(&*drag_)) {
        // Measured from the press, not from the previous move, so snapping and clamping do not
        // pile up during the drag.
        QRectF r = keepInside(move->rect.translated(m - move->down));
        if (event->modifiers() & Qt::ControlModifier) {
            guideLines_.clear();
            guideMarks_.clear();
        } else {
            // Clamped again, because a snap can push the part over the frame's edge.
            r = keepInside(snapped(r, *selected_));
            updateGuides(r, *selected_);
        }
        commit(r, move->tweak.scale);
        return;
    }
    const auto& s = std::get<Scale>(*drag_);
    const QPointF a = s.anchor;
    // Growth relative to the rectangle at the press; the 6 pixel floor keeps the part from
    // collapsing as the pointer nears the anchor.
    const double sx = std::max(std::abs(m.x() - a.x()), 6.0) / std::max(s.rect.width(), 1.0);
    const double sy = std::max(std::abs(m.y() - a.y()), 6.0) / std::max(s.rect.height(), 1.0);
    const double b = std::max(s.tweak.scale, 0.01);
    // The larger ratio drives both sides, keeping proportions: a 100 by 40 part dragged to 150 by
    // 50 gives 1.5 and 1.25, so it becomes 150 by 60. The limits hold the stored scale between 0.4
    // and 3; from a scale of 2, k may run from 0.2 to 1.5.
    const double k = std::min(std::max(std::max(sx, sy), 0.4 / b), 3 / b);
    const double w = k * s.rect.width(), h = k * s.rect.height();
    // The part extends from the anchor towards the pointer, so dragging past the anchor flips it
    // to the other side.
    QRectF r(m.x() >= a.x() ? a.x() : a.x() - w, m.y() >= a.y() ? a.y() : a.y() - h, w, h);
    guideLines_.clear();
    guideMarks_.clear();
    commit(keepInside(r), k * s.tweak.scale);
}

void PlatePreview::mouseReleaseEvent(QMouseEvent*) {
    drag_.reset();
    guideLines_.clear();
    guideMarks_.clear();
    update();
    auto before = std::move(gestureStart_);
    // A moved-from optional still counts as filled, so it is emptied explicitly before the signal
    // goes out.
    gestureStart_.reset();
    if (before && !(*before == person_)) onGestureEnd(*before);
}

void PlatePreview::nudge(double dx, double dy) {
    if (!selected_ || frameRect_.width() <= 1) return;
    const QRectF* part = PlatePaint::find(parts_, *selected_);
    if (!part) return;
    const Person before = person_;
    // Steps are in canvas units: on a canvas four times as wide as the frame, a step of 10 moves
    // 2.5 pixels. Positive dy means up, hence the minus sign below.
    const double f = frameRect_.width() / PlatePaint::canvas(tall_).width();
    QRectF r = keepInside(part->translated(dx * f, -dy * f));
    commit(r, storedTweak().scale);
    // The moved part's rectangle stands until the next drawing, so quick presses add up.
    for (auto& [name, rect] : parts_)
        if (name == *selected_) rect = r;
    if (!(before == person_)) onGestureEnd(before);
}

void PlatePreview::keyPressEvent(QKeyEvent* event) {
    if (selected_) {
        const double step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
        switch (event->key()) {
        case Qt::Key_Left: nudge(-step, 0); return;
        case Qt::Key_Right: nudge(step, 0); return;
        case Qt::Key_Down: nudge(0, -step); return;
        case Qt::Key_Up: nudge(0, step); return;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            // Deleting removes the stored placement, not the part. Without one, the key passes on
            // to QWidget like any unhandled key.
            if (auto it = person_.tweaks.find(tweakKey()); it != person_.tweaks.end()) {
                const Person before = person_;
                person_.tweaks.erase(it);
                update();
                onChange(person_);
                onGestureEnd(before);
                return;
            }
            break;
        default: break;
        }
    }
    QWidget::keyPressEvent(event);
}

} // namespace korvessa
