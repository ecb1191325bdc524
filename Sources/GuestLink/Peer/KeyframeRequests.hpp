#pragma once
// When a received video stream asks its sender for a key frame, decided where the order of its
// packets is known. Packets come out in order, so a loss told while a request's key frame has not
// come out yet lies before that key frame and is covered by it; a loss told after it came out, or
// a key frame that came broken, is asked for again at once, and so is a loss told once the key
// frame should have come (it may have been in what was lost, and then never comes out). A request
// whose key frame does not come within half as long again as they lately took seems lost on the
// way and is made again. Requests are at least 400 ms apart; one that comes sooner is held, not
// dropped. Nanoseconds on one steady clock; not thread-safe.

#include <algorithm>
#include <cstdint>

namespace korvessa::janus {

class KeyframeRequests {
public:
    static constexpr std::int64_t kSpacingNs = 400'000'000;
    static constexpr std::int64_t kFirstAnswerNs = 700'000'000;
    static constexpr std::int64_t kLeastWaitNs = 600'000'000, kMostWaitNs = 2'500'000'000;

    // Pictures wait for a key frame after what came out so far. Told before the packets after
    // the loss come out: a key frame among them still covers it.
    void need(std::int64_t now) {
        needed_ = true;
        if (!outstanding_ || now - lastSent_ > answerNs_)
            pending_ = true;
    }
    // A gap likely lost for good: a key frame asked for now, though nothing waits for it yet.
    void advise() {
        if (!outstanding_)
            pending_ = true;
    }
    // A whole key frame came out in order: whatever was lost before it is mended.
    void keyFrame(std::int64_t now) {
        if (outstanding_)
            answerNs_ = now - lastSent_;
        outstanding_ = needed_ = pending_ = false;
    }
    // A key frame came out right after a gap given up, so it may lack what was lost: its
    // request is answered, but pictures that waited still wait and another is asked for.
    void brokenKeyFrame(std::int64_t now) {
        if (outstanding_)
            answerNs_ = now - lastSent_;
        outstanding_ = false;
        if (needed_)
            pending_ = true;
    }
    // Whether to send a request now; called for every packet that comes, so one held goes with
    // the first packet after its time.
    bool due(std::int64_t now) {
        if (needed_ && outstanding_ && now - lastSent_ > waitNs())
            pending_ = true;
        if (!pending_ || (lastSent_ != 0 && now - lastSent_ < kSpacingNs))
            return false;
        pending_ = false;
        outstanding_ = true;
        lastSent_ = now;
        return true;
    }
    // How long a request is given before it is made again.
    std::int64_t waitNs() const { return std::clamp(answerNs_ + answerNs_ / 2, kLeastWaitNs, kMostWaitNs); }
    bool pending() const { return pending_; }

private:
    std::int64_t lastSent_ = 0;
    std::int64_t answerNs_ = kFirstAnswerNs;
    bool outstanding_ = false;  // sent, and its key frame not out yet
    bool needed_ = false;       // pictures wait for a key frame
    bool pending_ = false;      // to be sent once 400 ms have passed since the last
};

} // namespace korvessa::janus
