/*
 * Sums the sound blocks of several streams into one stereo output. push() queues a block, drops
 * streams gone quiet, mixes as many samples as the shortest queue holds and calls onMix before it
 * returns. reset() forgets queues and sequence numbers but keeps the rate.
 */
#include "KorvessaWeb/PageSoundMix.hpp"

#include <algorithm>

namespace korvessa {

void PageSoundMix::push(int stream, std::int64_t sequence, std::span<const float> stereo, double rate, double now) {
    if (stereo.size() < 2) return;
    if (rate != rate_) {
        streams_.clear();  // another rate: what waits cannot be summed with it
        rate_ = rate;
    }
    Stream& own = streams_[stream];
    if (sequence <= own.lastSequence) return;
    own.lastSequence = sequence;
    own.heardAt = now;
    own.pending.insert(own.pending.end(), stereo.begin(), stereo.end() - static_cast<std::ptrdiff_t>(stereo.size() % 2));
    // The oldest samples go first, and an even number of them, so left and right stay in place.
    if (own.pending.size() > maxFrames * 2) own.pending.erase(own.pending.begin(), own.pending.end() - maxFrames * 2);

    std::erase_if(streams_, [&](const auto& entry) { return now - entry.second.heardAt > staleSeconds && entry.first != stream; });
    // With 960 samples waiting in one stream and 480 in another, 480 are mixed and 480 stay
    // queued.
    std::size_t ready = own.pending.size();
    for (const auto& [id, s] : streams_) ready = std::min(ready, s.pending.size());
    if (ready == 0) return;
    mixed_.assign(ready, 0.0f);
    for (auto& [id, s] : streams_) {
        for (std::size_t i = 0; i < ready; ++i) mixed_[i] += s.pending[i];
        s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(ready));
    }
    if (onMix) onMix(mixed_, rate_);
}

void PageSoundMix::reset() { streams_.clear(); }

} // namespace korvessa
