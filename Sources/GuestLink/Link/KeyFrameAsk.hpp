#pragma once
// One key-frame request in flight for a received picture: asked once a loss cannot be repaired
// or a picture came out damaged, and not again until a key frame arrives. Only a request that
// got no key frame for a long while (the request or the whole key frame lost on the way) is made
// again. Seconds on any steady clock; the caller holds its own lock.

namespace korvessa {

struct KeyFrameAsk {
    // Longer than a key frame takes over a slow path, repairs included.
    static constexpr double kGiveUpSeconds = 2.5;
    double askedAt = 0;  // 0: none in flight

    bool shouldAsk(double now) {
        if (askedAt > 0 && now - askedAt < kGiveUpSeconds)
            return false;
        askedAt = now;
        return true;
    }
    void arrived() { askedAt = 0; }
};

} // namespace korvessa
