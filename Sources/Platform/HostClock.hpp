#pragma once
// The host media clock (CLOCK_MONOTONIC) and a rational media time.

#include <cstdint>
#include <compare>

namespace korvessa {

namespace HostClock {
std::int64_t nowNanos();
double nowSeconds();
} // namespace HostClock

// A time as value / timescale seconds (timescale 0 = invalid).
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;

    static constexpr MediaTime invalid() { return {}; }
    static MediaTime fromSeconds(double seconds, std::int32_t timescale = 1000000000);
    static MediaTime fromNanos(std::int64_t nanos) { return {nanos, 1000000000}; }
    static MediaTime hostNow() { return fromNanos(HostClock::nowNanos()); }

    bool isValid() const { return timescale > 0; }
    double seconds() const { return isValid() ? static_cast<double>(value) / timescale : 0.0; }
    MediaTime convertScale(std::int32_t newTimescale) const;

    friend bool operator==(const MediaTime& a, const MediaTime& b);
    friend std::partial_ordering operator<=>(const MediaTime& a, const MediaTime& b);
};

} // namespace korvessa
