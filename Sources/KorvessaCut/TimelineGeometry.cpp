/*
 * Maps media seconds to track pixels and back, and builds the ruler, the keyframe marks and the
 * handle test on that one mapping. A TimelineLayout fixes duration and width; the functions that
 * take it measure distances through x(), so tick spacing and mark density follow the zoom by
 * themselves. No state is kept between calls.
 */
#include "KorvessaCut/TimelineGeometry.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCut/TimelineModel.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvessa {

// A NaN, infinite or negative duration becomes 0, so the methods only need to test for a duration
// of 0 before they divide.
TimelineLayout::TimelineLayout(double duration_, double width_)
    : duration(std::isfinite(duration_) ? std::max(duration_, 0.0) : 0.0), width(width_) {}

double TimelineLayout::x(double seconds) const {
    if (duration <= 0) return 0;
    // NaN is caught first because clamp would let it through. With 100 s over 800 px, 25 s gives
    // 200 and 130 s gives 800.
    const double t = std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, duration);
    return width * t / duration;
}

double TimelineLayout::time(double px) const {
    if (width <= 0) return 0;
    const double clampedX = std::isnan(px) ? 0 : std::clamp(px, 0.0, width);
    // The outer clamp catches rounding in the product and quotient, which could land a hair past
    // the duration.
    return std::clamp(duration * clampedX / width, 0.0, duration);
}

TimelineLayout::Span TimelineLayout::span(double from, double to) const {
    if (duration <= 0) return {0, 2};
    const double x0 = x(std::min(from, to));
    const double x1 = x(std::max(from, to));
    // The floor keeps very short ranges visible: 0.1 s of 100 s over 800 px is 0.8 px wide and
    // becomes 2.
    return {x0, std::max(x1 - x0, 2.0)};
}

namespace TimelineGeometry {

double contentWidth(double zoom, double containerWidth) {
    return std::max(zoom, 1.0) * (containerWidth > 200 ? containerWidth : 200);
}

double zoomLimit(double frameRate, double duration, double viewportWidth) {
    // 30 fps and 60 s in a 900 px viewport give 30 * 60 * 10 / 900 = 20; an hour would give 1200
    // and is held at 400. Rates under 24 count as 24, media under a second as one second.
    const double limit = std::max(frameRate, 24.0) * std::max(duration, 1.0) * 10 / std::max(viewportWidth, 200.0);
    return std::clamp(limit, 8.0, 400.0);
}

QString zoomLabel(double zoom) {
    // Numbers as the studio's language writes them ("1,5×" in German).
    if (zoom <= 1.05) return QString::fromStdString(L10n::t("cut.zoom.factor.whole", 1.0));
    if (zoom < 10) return QString::fromStdString(L10n::t("cut.zoom.factor", zoom));
    return QString::fromStdString(L10n::t("cut.zoom.factor.whole", zoom));
}

std::vector<double> tickTimes(const TimelineLayout& layout) {
    const double d = layout.duration;
    if (d <= 0) return {};
    static constexpr std::array<double, 15> steps {0.1, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800};
    double step = 3600;
    for (double candidate : steps) {
        // Takes the first, so the finest, step whose labels stand at least 68 px apart. For 60 s
        // over 900 px, 2 s is 30 px and 5 s is 75 px, so ticks come every 5 s. If none fits, the
        // step stays at an hour.
        if (layout.x(candidate) - layout.x(0) >= 68) {
            step = candidate;
            break;
        }
    }
    std::vector<double> ticks;
    // Adding steps such as 0.1 gathers rounding error; the 0.001 of slack keeps a last tick that
    // lands just past the end, and min puts it back on the end.
    for (double sum = 0; sum <= d + 0.001 && ticks.size() < 301; sum += step) ticks.push_back(std::min(sum, d));
    return ticks;
}

QString shortTime(double t) {
    // Casting NaN or an infinity to an integer is undefined, so both are replaced by 0 first. 3725
    // gives "1:02:05" and 75 gives "1:15".
    const long long s = static_cast<long long>(std::trunc(std::isfinite(t) ? t : 0));
    if (s >= 3600) return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    if (t >= 60 || s % 3600 >= 60) return QString::asprintf("%lld:%02lld", (s % 3600) / 60, s % 60);
    // Seconds as the studio's language writes them ("5,0 s" in German).
    if (t < 10) return QString::fromStdString(L10n::t("cut.tick.tenths", t));
    return QString::fromStdString(L10n::t("cut.tick.seconds", s % 60));
}

bool showsFrameTicks(const TimelineLayout& layout, double frameRate) {
    // Rates of 1 or less draw no frame ticks, which also keeps the division below away from zero.
    if (frameRate <= 1 || layout.duration <= 0) return false;
    if (layout.x(1 / frameRate) - layout.x(0) < 7) return false;
    const double frames = std::floor(layout.duration * frameRate);
    return frames >= 1 && frames <= 5999;
}

std::vector<double> keyframeMarks(const TimelineLayout& layout, const std::vector<double>& keyframes, double minGap) {
    std::vector<double> xs;
    // Far enough left that a keyframe at x 0 is drawn for gaps up to 100.
    double last = -100;
    for (double k : keyframes) {
        // Written as a negation so that NaN is skipped too.
        if (!(k >= 0 && k <= layout.duration)) continue;
        const double x = layout.x(k);
        if (x - last < minGap) continue;
        xs.push_back(x);
        // Only a drawn mark moves the reference: with a gap of 4, keyframes at x 0, 3 and 6 draw 0
        // and 6.
        last = x;
    }
    return xs;
}

namespace {

// The pointer leads into the model's own list, so use it before anything changes the cuts. Null
// when no cut is selected or its id is no longer listed.
const CutRange* editedCut(const TimelineModel& model) {
    const auto id = model.selectedCutID();
    if (!id) return nullptr;
    for (const auto& cut : model.cuts())
        if (cut.id == *id) return &cut;
    return nullptr;
}

} // namespace

std::optional<double> displayInTime(const TimelineModel& model) {
    if (const CutRange* cut = editedCut(model)) return cut->start;
    return model.selectStart();
}

std::optional<double> displayOutTime(const TimelineModel& model) {
    if (const CutRange* cut = editedCut(model)) return cut->end;
    return model.selectEnd();
}

std::optional<CutEditEdge> hitEdge(double px, const TimelineLayout& layout, std::optional<double> inTime,
                                   std::optional<double> outTime) {
    // A distance is set only when its mark exists and lies within reach, so a comparison is needed
    // only where both handles are. With In at x 100 and Out at 112, a pointer at 107 is 7 and 5
    // away and takes the end.
    std::optional<double> inDistance, outDistance;
    if (inTime) {
        const double d = std::fabs(layout.x(*inTime) - px);
        if (d <= edgeHitRadius) inDistance = d;
    }
    if (outTime) {
        const double d = std::fabs(layout.x(*outTime) - px);
        if (d <= edgeHitRadius) outDistance = d;
    }
    if (inDistance && outDistance) return *inDistance <= *outDistance ? CutEditEdge::start : CutEditEdge::end;
    if (inDistance) return CutEditEdge::start;
    if (outDistance) return CutEditEdge::end;
    return std::nullopt;
}

} // namespace TimelineGeometry

} // namespace korvessa
