#include "KorvessaCore/Remote/VideoRoutes.hpp"

namespace korvessa {

void VideoRoutes::setRoute(bool relay, std::vector<std::string> peers) {
    std::lock_guard guard(lock_);
    relay_ = relay;
    peers_ = std::move(peers);
}

void VideoRoutes::setEnds(Ends ends) {
    std::lock_guard guard(lock_);
    ends_ = std::move(ends);
}

bool VideoRoutes::relayWaiting() const {
    std::lock_guard guard(lock_);
    return relayWaiting_;
}

bool VideoRoutes::waiting(const std::string& phone) const {
    std::lock_guard guard(lock_);
    const auto found = waiting_.find(phone);
    return found != waiting_.end() && found->second;
}

VideoRoutes::Outcome VideoRoutes::deliver(const RemoteVideo& video, bool hevc, const Seal& seal, std::uint64_t backlog) {
    std::lock_guard guard(lock_);
    std::optional<std::string> sealed;
    bool sealTried = false;
    auto sealedOnce = [&]() -> const std::string* {
        if (!sealTried) {
            sealTried = true;
            if (seal) sealed = seal(video, hevc);
        }
        return sealed ? &*sealed : nullptr;
    };

    bool needKey = false, sentAny = false;
    for (const std::string& phone : peers_) {
        bool& waiting = waiting_[phone];
        if (waiting && !video.keyframe) continue;
        const bool wasWaiting = waiting;
        const std::uint64_t queued = ends_.directQueued ? ends_.directQueued(phone).value_or(0) : 0;
        if (!ends_.directSend || queued > backlog) {
            waiting = true;
            if (!wasWaiting) needKey = true;
            continue;
        }
        const std::string* bytes = sealedOnce();
        if (!bytes) return Outcome::skipped;
        // A failed send waits for the next regular key picture without asking for one.
        const bool sent = ends_.directSend(phone, *bytes);
        waiting = !sent;
        sentAny = sentAny || sent;
    }
    Outcome outcome = sentAny ? Outcome::delivered : Outcome::skipped;

    if (relay_ && ends_.relaySend && (!relayWaiting_ || video.keyframe)) {
        if (const std::string* bytes = sealedOnce()) {
            if (ends_.relaySend(*bytes)) {
                relayWaiting_ = false;
                return needKey ? Outcome::keyframeWanted : Outcome::delivered;
            }
            if (needKey || !relayWaiting_) {
                relayWaiting_ = true;
                return Outcome::keyframeWanted;
            }
            return outcome;
        }
    }
    return needKey ? Outcome::keyframeWanted : outcome;
}

} // namespace korvessa
