#pragma once
// The one pointer gesture of the timeline's track: press and hold previews the frame under the
// pointer; a click moves the playhead, jumps to a cut or picks (or releases) an edge handle; a
// drag on a handle moves that edge live and commits it at release; a drag elsewhere draws a new
// In/Out selection and moves the playhead to its end. Modifiers and click counts play no part.

#include "KorvessaCut/CutRange.hpp"
#include "KorvessaCut/TimelineGeometry.hpp"

#include <QPointF>

#include <optional>

namespace korvessa {

class TimelineModel;

class TimelineGesture {
public:
    explicit TimelineGesture(TimelineModel& model) : model_(model) {}

    // Every move while the button is down (the press itself included), in track coordinates.
    void changed(QPointF startLocation, QPointF location, const TimelineLayout& layout);
    void released(QPointF startLocation, QPointF location, const TimelineLayout& layout);

    std::optional<CutEditEdge> draggingEdge() const { return draggingEdge_; }
    std::optional<double> rangeAnchor() const { return rangeAnchor_; }

private:
    std::optional<CutEditEdge> hit(double px, const TimelineLayout& layout) const;
    const CutRange* cutContaining(double t) const;
    void seek(double t, bool withStatus);

    TimelineModel& model_;
    std::optional<CutEditEdge> draggingEdge_;
    std::optional<double> rangeAnchor_;
};

} // namespace korvessa
