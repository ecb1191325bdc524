#include "Platform/HostClock.hpp"

#include <time.h>

#include <cmath>

namespace korvessa {

std::int64_t HostClock::nowNanos() {
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double HostClock::nowSeconds() { return static_cast<double>(nowNanos()) / 1e9; }

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
    if (!std::isfinite(seconds) || timescale <= 0) return invalid();
    return {static_cast<std::int64_t>(std::llround(seconds * timescale)), timescale};
}

MediaTime MediaTime::convertScale(std::int32_t newTimescale) const {
    if (!isValid() || newTimescale <= 0) return invalid();
    // 128-bit product: value * newTimescale overflows 64 bits for long times at 1e9.
    __int128 scaled = static_cast<__int128>(value) * newTimescale;
    __int128 half = timescale / 2;
    __int128 rounded = scaled >= 0 ? (scaled + half) / timescale : -((-scaled + half) / timescale);
    return {static_cast<std::int64_t>(rounded), newTimescale};
}

bool operator==(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid() || !b.isValid()) return a.isValid() == b.isValid();
    return static_cast<__int128>(a.value) * b.timescale == static_cast<__int128>(b.value) * a.timescale;
}

std::partial_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid() || !b.isValid()) return std::partial_ordering::unordered;
    __int128 l = static_cast<__int128>(a.value) * b.timescale;
    __int128 r = static_cast<__int128>(b.value) * a.timescale;
    return l < r ? std::partial_ordering::less : l > r ? std::partial_ordering::greater : std::partial_ordering::equivalent;
}

} // namespace korvessa
