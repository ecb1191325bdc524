#pragma once
// One key-frame request in flight for a received picture: asked once a loss cannot be repaired,
// and not again until a key frame arrives. Made again only when it seems lost itself: a further
// loss given up once the key frame should have come (it may have been in what was lost), or
// nothing within twice the time key frames lately took. Seconds on any steady clock; the caller
// holds its own lock.

#include <algorithm>

namespace korvessa {

struct KeyFrameAsk {
    static constexpr double kLeastWait = 0.5, kMostWait = 2.5;
    // Until one has been answered: about a round trip on a slow path.
    static constexpr double kFirstAnswer = 0.3;
    double askedAt = 0;  // 0: none in flight
    double took = 0;     // how long the latest answered request took; 0: none yet

    double answerTime() const { return took > 0 ? took : kFirstAnswer; }
    // How long a request is given before it is made again without a further loss.
    double wait() const { return std::clamp(2 * answerTime(), kLeastWait, kMostWait); }
    // `loss`: a loss given up now (rather than a picture still waiting for its key frame).
    bool shouldAsk(double now, bool loss) {
        if (askedAt > 0 && now - askedAt < (loss ? answerTime() : wait()))
            return false;
        askedAt = now;
        return true;
    }
    void arrived(double now) {
        if (askedAt > 0)
            took = now - askedAt;
        askedAt = 0;
    }
};

} // namespace korvessa
