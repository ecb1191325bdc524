#pragma once
// The timeline's arithmetic: time to x and back, range extents, ruler ticks and labels, the zoom
// bounds and label, and which edge handle a pointer x falls on. Pure functions.

#include "KorvessaCut/CutRange.hpp"

#include <QString>

#include <optional>
#include <vector>

namespace korvessa {

class TimelineModel;

struct TimelineLayout {
    double duration = 0;  // seconds, never negative
    double width = 0;     // full width of the scrollable track content

    TimelineLayout(double duration, double width);

    // Time to x, clamped to [0, duration]; 0 when there is no duration.
    double x(double seconds) const;
    // x to time, clamped to [0, duration]; 0 when there is no width.
    double time(double x) const;

    struct Span {
        double x;
        double width;  // at least 2
    };
    Span span(double from, double to) const;
};

namespace TimelineGeometry {

inline constexpr double rulerHeight = 18;
inline constexpr double trackHeight = 56;
inline constexpr double edgeHitRadius = 10;
inline constexpr double minZoom = 1;

// The content is as wide as the container (at least 200 points) times the zoom.
double contentWidth(double zoom, double containerWidth);
// The zoom at which one frame is about 10 points wide, held within [8, 400].
double zoomLimit(double frameRate, double duration, double viewportWidth);
QString zoomLabel(double zoom);

// Times of the labelled ruler ticks, at most 301.
std::vector<double> tickTimes(const TimelineLayout& layout);
QString shortTime(double seconds);
// Whether single-frame ticks are drawn: frames at least 7 points apart and at most 5999 of them.
bool showsFrameTicks(const TimelineLayout& layout, double frameRate);
// The x of each keyframe mark drawn: times outside the media skipped, marks closer than `minGap`
// to the previous drawn one skipped.
std::vector<double> keyframeMarks(const TimelineLayout& layout, const std::vector<double>& keyframes, double minGap);

// The In and Out shown on the timeline: the edited cut's edges while it is in the list, else the
// In and Out marks.
std::optional<double> displayInTime(const TimelineModel& model);
std::optional<double> displayOutTime(const TimelineModel& model);

// The handle within `edgeHitRadius` of `px`: the nearer, ties to the start edge.
std::optional<CutEditEdge> hitEdge(double px, const TimelineLayout& layout, std::optional<double> inTime,
                                   std::optional<double> outTime);

} // namespace TimelineGeometry

} // namespace korvessa
