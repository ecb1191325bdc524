/*
 * Turns a press, its moves and its release into calls on the timeline's model. changed() decides
 * from the press position whether the pointer holds an edge or draws a range, and once one of the
 * two is set the other stays empty until the release. released() takes that decision, clears it
 * and commits the result; with neither set it treats the gesture as a click or a late drag. Times
 * are snapped to frames before the model gets them.
 */
#include "KorvessaCut/TimelineGesture.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCut/TimelineModel.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

constexpr double stillThreshold = 2;  // holding still while the button is down
constexpr double clickThreshold = 3;  // a click rather than a drag at release
// In seconds, and a selection must be longer: one frame at 60 fps lasts about 0.017 and can be
// selected.
constexpr double shortestSelection = 0.01;
// Seconds of slack, so that a click on the selection's first or last frame still counts as inside
// despite rounding.
constexpr double selectionTolerance = 0.001;

} // namespace

std::optional<CutEditEdge> TimelineGesture::hit(double px, const TimelineLayout& layout) const {
    return TimelineGeometry::hitEdge(px, layout, TimelineGeometry::displayInTime(model_),
                                     TimelineGeometry::displayOutTime(model_));
}

// Both ends belong to a cut, so at a time shared by two cuts the first in the list wins. The
// pointer leads into the model's list.
const CutRange* TimelineGesture::cutContaining(double t) const {
    for (const auto& cut : model_.cuts())
        if (cut.start <= t && t <= cut.end) return &cut;
    return nullptr;
}

void TimelineGesture::seek(double t, bool withStatus) {
    std::optional<QString> status;
    if (withStatus) status = QString::fromStdString(L10n::t("cut.status.goto", CutRange::format(t).toStdString()));
    model_.seekPlayhead(t, false, status);
}

void TimelineGesture::changed(QPointF start, QPointF location, const TimelineLayout& layout) {
    if (layout.duration <= 0) return;
    const double t = model_.snapToFrame(layout.time(location.x()));
    const double dx = std::fabs(location.x() - start.x()), dy = std::fabs(location.y() - start.y());
    // Tests where the press began, not where the pointer is now, so a range drag passing over a
    // handle does not grab it.
    if (!draggingEdge_ && !rangeAnchor_) draggingEdge_ = hit(start.x(), layout);

    if (draggingEdge_) {
        // The press may be up to 10 px off the handle; without this wait a plain click would move
        // the edge to the pointer.
        if (dx < stillThreshold && dy < stillThreshold) return;
        // The edge is selected without toggling, since dragging a handle already being edited must
        // not release it.
        if (model_.editingEdge() != draggingEdge_) model_.selectTimelineEdge(*draggingEdge_, false);
        model_.scrubEditingEdge(t, false);
        return;
    }
    // A selected edge keeps a slightly larger dead zone before a selection starts.
    if (model_.editingEdge() && !rangeAnchor_ && dx < clickThreshold && dy < clickThreshold) return;
    if (dx < stillThreshold && dy < stillThreshold) {
        model_.scrubPreview(t);
        return;
    }
    if (!model_.hasClips()) return;
    // Kept as a time, not a pixel, so the fixed end stays on its frame if the layout's width
    // changes during the drag.
    if (!rangeAnchor_) rangeAnchor_ = model_.snapToFrame(layout.time(start.x()));
    // Dragging left works like dragging right: an anchor at 8 s and a pointer at 5 s select 5 to
    // 8.
    const double lo = std::min(t, *rangeAnchor_), hi = std::max(t, *rangeAnchor_);
    if (hi - lo > shortestSelection) model_.updateSelection(lo, hi);
}

void TimelineGesture::released(QPointF start, QPointF location, const TimelineLayout& layout) {
    if (layout.duration <= 0) return;
    const double t0 = model_.snapToFrame(layout.time(start.x()));
    const double t = model_.snapToFrame(layout.time(location.x()));
    // Both are cleared before any model call, so every return below leaves the gesture ready for
    // the next press.
    const auto edge = std::exchange(draggingEdge_, std::nullopt);
    const auto anchor = std::exchange(rangeAnchor_, std::nullopt);
    const double dx = std::fabs(location.x() - start.x()), dy = std::fabs(location.y() - start.y());

    if (anchor) {
        const double lo = std::min(t, *anchor), hi = std::max(t, *anchor);
        if (hi - lo > shortestSelection && model_.hasClips()) {
            model_.updateSelection(lo, hi);
            seek(hi, true);
        }
        return;
    }
    if (edge) {
        if (dx < clickThreshold && dy < clickThreshold) {
            // Toggling is asked for here: a click on the edge already being edited releases it.
            model_.selectTimelineEdge(*edge, true);
        } else {
            if (model_.editingEdge() != edge) model_.selectTimelineEdge(*edge, false);
            model_.scrubEditingEdge(t, true);
        }
        return;
    }
    const bool click = dx < clickThreshold;
    if (model_.editingEdge()) {
        if (click) {
            const CutRange* cut = cutContaining(t);
            // While an edge is being edited, a click inside a different cut switches to that cut,
            // unless a handle is within reach; the handle goes first.
            if (cut && cut->id != model_.selectedCutID() && !hit(location.x(), layout)) {
                const CutRange target = *cut;  // the model may change its list
                model_.stopEditingCut();
                model_.jumpToCut(target);
                return;
            }
            // The press can miss a handle that the release reaches: with In at x 100, pressing at
            // 89 is 11 away and releasing at 90 is 10.
            if (const auto picked = hit(location.x(), layout)) {
                model_.selectTimelineEdge(*picked, true);
                return;
            }
        }
        if (hit(start.x(), layout)) {
            model_.scrubEditingEdge(t, true);
            return;
        }
    }
    if (click) {
        // Tried in order: a handle, a cut, the In/Out selection, then bare track. A handle must
        // come first because it sits on the border of its cut, which would otherwise take the
        // click.
        if (const auto picked = hit(location.x(), layout)) {
            model_.selectTimelineEdge(*picked, true);
        } else if (const CutRange* cut = cutContaining(t)) {
            model_.jumpToCut(CutRange(*cut));
        } else if (const auto a = model_.selectStart(), b = model_.selectEnd(); a && b &&
                   std::min(*a, *b) - selectionTolerance <= t && t <= std::max(*a, *b) + selectionTolerance) {
            // The marks may stand in either order: with 9 and 4, a click at 6 sends the playhead
            // to 4.
            seek(std::min(*a, *b), true);
        } else {
            seek(t, false);
        }
        return;
    }
    // Reached by a drag that changed() gave no anchor, for instance when the release is the first
    // position far from the press.
    const double lo = std::min(t0, t), hi = std::max(t0, t);
    if (hi - lo > shortestSelection && model_.hasClips()) {
        model_.updateSelection(lo, hi);
        seek(hi, true);
    }
}

} // namespace korvessa
