#include "GuestLink/Peer/LipSync.hpp"

#include <algorithm>

namespace korvessa::janus {

namespace {

// Pictures that stopped this long ago hold no sound back.
constexpr std::int64_t kPicturesGoneNs = 2'000'000'000;
// A report that puts the sound this far from its own time describes some other moment (a
// restarted sender): the streams are aligned by their transits instead.
constexpr std::int64_t kBelievableNs = 3'000'000'000;

std::int64_t ntpToNs(std::uint64_t ntp) {
    const auto seconds = static_cast<std::int64_t>(ntp >> 32);
    const auto fraction = static_cast<std::int64_t>((ntp & 0xFFFF'FFFFull) * 1'000'000'000ull >> 32);
    return seconds * 1'000'000'000 + fraction;
}

} // namespace

void LipSync::senderReport(std::uint32_t ssrc, std::uint64_t ntp, std::uint32_t rtpTime) {
    std::lock_guard lock(mutex_);
    Report* slot = nullptr;
    for (Report& report : reports_)
        if (report.valid && report.ssrc == ssrc)
            slot = &report;
    // A stream not seen before takes a free place, or else one that is not the pictures'.
    for (Report& report : reports_)
        if (!slot && !report.valid)
            slot = &report;
    for (Report& report : reports_)
        if (!slot && report.ssrc != pictureSsrc_)
            slot = &report;
    *slot = {ssrc, ntpToNs(ntp), rtpTime, true};
}

bool LipSync::wallOf(std::uint32_t ssrc, std::uint32_t timestamp, int rate, std::int64_t& wallNs) const {
    for (const Report& report : reports_)
        if (report.valid && report.ssrc == ssrc) {
            wallNs = report.wallNs + std::int64_t{static_cast<std::int32_t>(timestamp - report.rtpTime)} * 1'000'000'000 / rate;
            return true;
        }
    return false;
}

void LipSync::picture(std::uint32_t ssrc, std::uint32_t timestamp, std::int64_t due, std::int64_t delayNs, std::int64_t now) {
    std::lock_guard lock(mutex_);
    pictureSsrc_ = ssrc;
    pictureAt_ = now;
    pictureDelayNs_ = delayNs;
    std::int64_t wall = 0;
    pictureSynced_ = wallOf(ssrc, timestamp, kPictureRate, wall);
    if (pictureSynced_)
        pictureOffsetNs_ = due - wall;
}

std::int64_t LipSync::soundDue(std::uint32_t ssrc, std::uint32_t timestamp, std::int64_t due, std::int64_t delayNs, std::int64_t now) {
    std::lock_guard lock(mutex_);
    if (pictureAt_ == 0 || now - pictureAt_ > kPicturesGoneNs)
        return due;
    std::int64_t want = due + std::max<std::int64_t>(pictureDelayNs_ - delayNs, 0);
    std::int64_t wall = 0;
    if (pictureSynced_ && wallOf(ssrc, timestamp, kSoundRate, wall)) {
        const std::int64_t reported = wall + pictureOffsetNs_;
        if (reported - due < kBelievableNs && due - reported < kBelievableNs)
            want = reported;
    }
    return std::clamp(want, due, due + kMostHoldNs);
}

} // namespace korvessa::janus
