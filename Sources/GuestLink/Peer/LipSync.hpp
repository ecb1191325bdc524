#pragma once
// Keeps a received feed's sound with its picture. Both come from one sender, whose reports tie
// each stream's RTP clock to one wall clock: a picture of wall time T goes on at T plus the
// picture's offset, and the sound of T is held to the same offset. Until both streams have
// reported, the sound is held as much longer than it needs itself as the pictures are held
// (for their repairs and jitter). With no pictures flowing the sound keeps its own pace, and it
// is never held back for a picture that comes later than the sound would anyway.
// Any thread; times in ns on the steady clock.

#include <cstdint>
#include <mutex>

namespace korvessa::janus {

class LipSync {
public:
    static constexpr int kPictureRate = 90'000, kSoundRate = 48'000;
    // Sound is never held longer than this beyond its own time.
    static constexpr std::int64_t kMostHoldNs = 1'500'000'000;

    // The sender's wall clock (NTP, 32.32 fixed point) at RTP time `rtpTime` of stream `ssrc`.
    void senderReport(std::uint32_t ssrc, std::uint64_t ntp, std::uint32_t rtpTime);
    // A picture of stream `ssrc` with RTP time `timestamp` goes on at `due`, held `delayNs`
    // beyond the quickest transit of its stream.
    void picture(std::uint32_t ssrc, std::uint32_t timestamp, std::int64_t due, std::int64_t delayNs, std::int64_t now);
    // When a sound packet of stream `ssrc` with RTP time `timestamp` goes on, given that its own
    // pace would have it at `due`, held `delayNs` beyond its stream's quickest transit.
    std::int64_t soundDue(std::uint32_t ssrc, std::uint32_t timestamp, std::int64_t due, std::int64_t delayNs, std::int64_t now);

private:
    struct Report {
        std::uint32_t ssrc = 0;
        std::int64_t wallNs = 0;
        std::uint32_t rtpTime = 0;
        bool valid = false;
    };
    // The wall time of `timestamp` on `ssrc`'s clock, when that stream has reported.
    bool wallOf(std::uint32_t ssrc, std::uint32_t timestamp, int rate, std::int64_t& wallNs) const;

    mutable std::mutex mutex_;
    Report reports_[4];
    std::uint32_t pictureSsrc_ = 0;
    std::int64_t pictureAt_ = 0;
    std::int64_t pictureDelayNs_ = 0;
    // The picture's due time less its wall time (valid when pictureSynced_).
    std::int64_t pictureOffsetNs_ = 0;
    bool pictureSynced_ = false;
};

} // namespace korvessa::janus
