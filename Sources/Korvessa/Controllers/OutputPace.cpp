#include "Korvessa/Controllers/OutputPace.hpp"

#include <cmath>

namespace korvessa {
namespace {

// Long enough that one slow second does not raise it, short enough to clear soon after.
constexpr double kWindow = 5.0;
constexpr double kShortest = 2.5;
// Under this share kept the loss is plain to a viewer.
constexpr double kKeptShare = 0.95;

} // namespace

void OutputPace::note(double seconds, int kept, int dropped) {
    // Time going back is a new recording or stream.
    if (!readings_.empty() && (seconds < readings_.back().seconds || kept < readings_.back().kept)) readings_.clear();
    readings_.push_back({seconds, kept, dropped});
    while (readings_.size() > 2 && seconds - readings_[1].seconds >= kWindow) readings_.pop_front();
}

std::optional<OutputPace::Behind> OutputPace::behind() const {
    if (readings_.size() < 2) return std::nullopt;
    const Reading& first = readings_.front();
    const Reading& last = readings_.back();
    const double span = last.seconds - first.seconds;
    if (span < kShortest) return std::nullopt;
    const int kept = last.kept - first.kept;
    const int lost = last.dropped - first.dropped;
    if (lost <= 0 || kept + lost <= 0 || kept >= kKeptShare * (kept + lost)) return std::nullopt;
    return Behind {static_cast<int>(std::lround(kept / span)), static_cast<int>(std::lround((kept + lost) / span))};
}

} // namespace korvessa
