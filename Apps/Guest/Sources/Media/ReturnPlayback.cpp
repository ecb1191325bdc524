/*
 * Buffers the host's return mix in a ring between the thread that receives it and the one that
 * plays it. play() appends interleaved stereo under the lock, while render() only tries the lock,
 * takes frames through produceLocked() and has endRender() smooth the edges. Playback waits until
 * a target amount is held, runs slightly fast when too much has gathered and jumps ahead when
 * there is far too much. Each break in the sound sets blendPending_, so the next block fades in
 * from the last sample played.
 */
#include "Media/ReturnPlayback.hpp"

#include "Media/AudioLog.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace korvessa {

ReturnPlayback::ReturnPlayback(Clock clock) : clock_(std::move(clock)) {
    lastReport_ = clock_();
    onReport_ = [](const std::string& line) { audioLog(line); };
}

void ReturnPlayback::play(const float* stereo, int frames) {
    if (frames <= 0 || !stereo) return;
    std::string report;
    {
        std::lock_guard guard(ringLock_);
        playedFrames_ += frames;
        const double now = clock_();
        if (now - lastReport_ >= reportEvery) {
            char text[200];
            // At 48 kHz stereo a millisecond is 96 samples but 48 frames: filled_ counts samples,
            // so 9600 reads as 100 ms, while caughtUp_ counts frames.
            std::snprintf(text, sizeof text,
                          "Korvessa Guest: return sound %d frames in %.0fs, %d dry spells, %d ms held, %d ms caught up, %d cut back",
                          playedFrames_, now - lastReport_, underruns_, filled_ / 96, caughtUp_ / 48, trims_);
            report = text;
            underruns_ = caughtUp_ = trims_ = playedFrames_ = 0;
            lastReport_ = now;
        }
        long remaining = 2L * frames;
        const float* from = stereo;
        while (remaining > 0) {
            // A full ring gives up its oldest samples, so a block larger than the ring still ends,
            // with its newest part kept.
            if (filled_ == ringSamples) {
                readAt_ = (readAt_ + overflowDrop) % ringSamples;
                filled_ -= overflowDrop;
                blendPending_ = true;
            }
            const int writeAt = (readAt_ + filled_) % ringSamples;
            // The least of the free room, what is left to copy and the stretch up to the ring's
            // end; a block that wraps takes another pass.
            const int piece = static_cast<int>(std::min<long>({ringSamples - filled_, remaining, ringSamples - writeAt}));
            std::memcpy(ring_.data() + writeAt, from, sizeof(float) * static_cast<std::size_t>(piece));
            filled_ += piece;
            remaining -= piece;
            from += piece;
        }
        // Too far behind to catch up gently: the read position jumps so that just the newest
        // targetSamples remain.
        if (filled_ > trimAbove) {
            readAt_ = (readAt_ + filled_ - targetSamples) % ringSamples;
            filled_ = targetSamples;
            readFraction_ = 0;
            blendPending_ = true;
            ++trims_;
        }
    }
    // The file is written after the lock is let go: the render side never waits on a disk.
    if (!report.empty() && onReport_) onReport_(report);
}

// Fills up to n frames and returns how many; the caller holds ringLock_. It gives 0 until the
// target amount has gathered, so that playback starts with a reserve.
int ReturnPlayback::produceLocked(float* left, float* right, int n) {
    if (!primed_) {
        if (filled_ < targetSamples) return 0;
        primed_ = true;
        blendPending_ = true;
    }
    const int excess = filled_ - targetSamples;
    int produced = 0;
    // Starts above catchUpAbove but, once a fraction is carried over, goes on until the excess is
    // gone; otherwise it would switch on and off around the limit.
    if (excess > catchUpAbove || (readFraction_ > 0 && excess >= 1)) {
        // An excess of 4800 samples (50 ms) gives 0.01 + 0.004, so 1.014 frames are read per frame
        // played. The cap of 2 % keeps the change in pitch small.
        const double step = 1.0 + std::min(excess / 96000.0 * 0.2 + 0.004, 0.02);
        double p = readFraction_;
        const int base = readAt_ / 2;
        constexpr int ringFrames = ringSamples / 2;
        for (; produced < n; ++produced) {
            const int i = static_cast<int>(p);
            // Interpolation needs frame i and the one after it, hence i + 2 whole frames in the
            // ring.
            if (filled_ < 2 * (i + 2)) break;
            const int f0 = (base + i) % ringFrames;
            const int f1 = (f0 + 1) % ringFrames;
            const float t = static_cast<float>(p - i);
            left[produced] = ring_[2 * f0] + (ring_[2 * f1] - ring_[2 * f0]) * t;
            right[produced] = ring_[2 * f0 + 1] + (ring_[2 * f1 + 1] - ring_[2 * f0 + 1]) * t;
            p += step;
        }
        // Limited to what is held, because the last step may have moved p past the end.
        const int consumed = std::min(filled_ / 2, static_cast<int>(p));
        readAt_ = (readAt_ + 2 * consumed) % ringSamples;
        filled_ -= 2 * consumed;
        // The part of a frame left over carries into the next call, so the blocks join without a
        // jump.
        readFraction_ = produced == n ? p - consumed : 0;
        caughtUp_ += std::max(consumed - produced, 0);
    } else {
        readFraction_ = 0;
        while (produced < n && filled_ >= 2) {
            left[produced] = ring_[readAt_];
            right[produced] = ring_[readAt_ + 1];
            readAt_ = (readAt_ + 2) % ringSamples;
            filled_ -= 2;
            ++produced;
        }
    }
    return produced;
}

void ReturnPlayback::render(float* left, float* right, int n) {
    if (n <= 0) return;
    if (!left || !right) {
        if (left) std::fill(left, left + n, 0.0f);
        if (right) std::fill(right, right + n, 0.0f);
        return;
    }
    // The playing thread must not be held up, so it gives up at once when the lock is taken.
    std::unique_lock guard(ringLock_, std::try_to_lock);
    if (!guard.owns_lock()) {
        // `play` is copying: this call plays nothing rather than wait for it.
        missed_.fetch_add(1, std::memory_order_relaxed);
        missedTotal_.fetch_add(1, std::memory_order_relaxed);
        endRender(left, right, n, 0, false);
        return;
    }
    // Blocks missed earlier count as dry spells and make playback fill up to the target again.
    // They are counted in an atomic because the lock was not held then.
    if (const int missed = missed_.exchange(0, std::memory_order_relaxed); missed > 0) {
        underruns_ += missed;
        primed_ = false;
        readFraction_ = 0;
        blendPending_ = true;
    }
    if (outputMuted.load(std::memory_order_relaxed)) {
        // Muted sound is still used up at playing speed, so unmuting resumes with current sound
        // and not with an old backlog.
        const int drop = std::min(filled_, 2 * n);
        readAt_ = (readAt_ + drop) % ringSamples;
        filled_ -= drop;
        primed_ = false;
        blendPending_ = true;
        guard.unlock();
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        lastLeft_ = lastRight_ = 0;
        return;
    }
    const int produced = produceLocked(left, right, n);
    if (produced < n) {
        primed_ = false;
        readFraction_ = 0;
        ++underruns_;
    }
    bool blend = false;
    // The flag stays set until there is at least one frame to fade in.
    if (produced >= 1 && blendPending_) {
        blendPending_ = false;
        blend = true;
    }
    // Released before the fades and onPlayed_, so that play() doesn't wait for them.
    guard.unlock();
    endRender(left, right, n, produced, blend);
}

void ReturnPlayback::endRender(float* left, float* right, int n, int produced, bool blend) {
    if (blend) {
        const int m = std::min(produced, fadeFrames);
        for (int k = 0; k < m; ++k) {
            // Rises to exactly 1 at the last faded frame: 0.25, 0.5, 0.75, 1 for m = 4.
            const float q = static_cast<float>(k + 1) / static_cast<float>(m);
            left[k] = left[k] * q + lastLeft_ * (1 - q);
            right[k] = right[k] * q + lastRight_ * (1 - q);
        }
    }
    if (produced < n) {
        // Sound that ran out part way is faded down over its own last frames, then followed by
        // silence.
        if (produced >= 1) {
            const int m = std::min(produced, fadeFrames);
            for (int k = 0; k < m; ++k) {
                const float g = 1 - static_cast<float>(k + 1) / static_cast<float>(m);
                left[produced - m + k] *= g;
                right[produced - m + k] *= g;
            }
            std::fill(left + produced, left + n, 0.0f);
            std::fill(right + produced, right + n, 0.0f);
        } else if (lastLeft_ != 0 || lastRight_ != 0) {
            // Nothing was produced, so the last sample played is faded to zero instead of being
            // cut off, which would click.
            const int m = std::min(n, fadeFrames);
            for (int k = 0; k < m; ++k) {
                const float g = 1 - static_cast<float>(k + 1) / static_cast<float>(m);
                left[k] = lastLeft_ * g;
                right[k] = lastRight_ * g;
            }
            std::fill(left + m, left + n, 0.0f);
            std::fill(right + m, right + n, 0.0f);
        } else {
            std::fill(left, left + n, 0.0f);
            std::fill(right, right + n, 0.0f);
        }
    }
    lastLeft_ = left[n - 1];
    lastRight_ = right[n - 1];
    // Gets the block as it is played, fades and silence included.
    if (onPlayed_) onPlayed_(left, right, n);
}

// Empties the ring but keeps the counters and the last samples; produceLocked() asks for a blend
// when playback fills up again.
void ReturnPlayback::reset() {
    std::lock_guard guard(ringLock_);
    readFraction_ = 0;
    readAt_ = 0;
    filled_ = 0;
    primed_ = false;
}

ReturnPlayback::State ReturnPlayback::state() {
    std::lock_guard guard(ringLock_);
    State s;
    s.readAt = readAt_;
    s.filled = filled_;
    s.primed = primed_;
    s.blendPending = blendPending_;
    s.underruns = underruns_;
    s.caughtUp = caughtUp_;
    s.trims = trims_;
    s.playedFrames = playedFrames_;
    s.readFraction = readFraction_;
    s.lastLeft = lastLeft_;
    s.lastRight = lastRight_;
    s.missedLocks = missedTotal_.load(std::memory_order_relaxed);
    return s;
}

} // namespace korvessa
